#include "cli/logsink.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "core/base/files.hpp"
#include "core/base/unique_fd.hpp"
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
  base::UniqueFd owned(base::OpenNoFollow(path, O_WRONLY | O_APPEND | O_CREAT | O_NONBLOCK));
  if (!owned) return sink;
  struct stat st {};
  if (::fstat(owned.Get(), &st) != 0 || !S_ISREG(st.st_mode)) return sink;
  // From here the sink's close function owns it: the loggers hold only its
  // number, so it is closed when the command says its last line is written,
  // not when some copy of the sink goes away.
  const int fd = owned.Release();
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  sink.path = path;
  sink.writer = base::File::FromFd(fd);
  sink.close = [fd] { ::close(fd); };
  return sink;
}

}  // namespace brinwex::cli
