#include "cli/logsink.hpp"

#include <fcntl.h>
#include <unistd.h>

#include "core/base/files.hpp"
#include "core/config/paths.hpp"

namespace brinwex::cli {

LogSink openTUILogSink() {
  LogSink sink;
  std::string dir = config::ResolveConfigDir();
  if (base::MkdirAll(dir, 0700)) return sink;
  std::string path = base::JoinPath(dir, "brinwex-tui.log");
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
  if (fd < 0) return sink;
  sink.path = path;
  sink.writer = base::File::FromFd(fd);
  sink.close = [fd] { ::close(fd); };
  return sink;
}

}  // namespace brinwex::cli
