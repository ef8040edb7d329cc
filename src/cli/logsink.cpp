#include "cli/logsink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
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
  // Never through a symbolic link: the link's target is not our log. The
  // open does not wait for a reader (a FIFO under the log's name would
  // hold the command up for good), and only a regular file is written to.
  int fd = base::OpenNoFollow(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK);
  if (fd < 0) return sink;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return sink;
  }
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  sink.path = path;
  sink.writer = base::File::FromFd(fd);
  sink.close = [fd] { ::close(fd); };
  return sink;
}

}  // namespace brinwex::cli
