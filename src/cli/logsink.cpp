#include "cli/logsink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/base/files.hpp"
#include "core/config/paths.hpp"

namespace brinwex::cli {

LogSink openTUILogSink() {
  LogSink sink;
  const auto dir = config::ResolveConfigDir();
  if (dir.refused) return sink;
  if (base::MkdirAll(dir.path, 0700)) return sink;
  std::string path = base::JoinPath(dir.path, "brinwex-tui.log");
  // Never through a symbolic link: the link's target is not our log.
  int fd = base::OpenNoFollow(path, O_WRONLY | O_APPEND | O_CREAT);
  if (fd < 0) return sink;
  sink.path = path;
  sink.writer = base::File::FromFd(fd);
  sink.close = [fd] { ::close(fd); };
  return sink;
}

}  // namespace brinwex::cli
