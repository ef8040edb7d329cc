// Atomic replacement of config.toml: a temporary file beside it, fsync,
// close, chmod 0644, rename, fsync of the directory. Every failure removes
// the temporary file and leaves the old file as it was.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/config/config.hpp"
#include "core/config/save_seam.hpp"

namespace brinwex::config {

namespace seam {
std::function<errors::Error(const std::string&)> beforeRename;
}  // namespace seam

namespace {

errors::Error Errno(int e) { return errors::Error::New(base::ErrnoText(e)); }

}  // namespace

errors::Error Save(const std::string& path, const Snapshot& snap) {
  std::string dir = base::DirName(path);
  if (auto err = base::MkdirAll(dir, 0700)) return errors::Error::Wrap("config: mkdir " + base::Quote(dir), err);

  auto data = snap.MarshalTOML();
  if (!data) {
    // MarshalTOML names its own step.
    return data.error();
  }

  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
    tmp = base::JoinPath(dir, std::string(FileName) + "." + base::RandomHex(16) + ".tmp");
    fd = base::OpenNoFollow(tmp, O_WRONLY | O_CREAT | O_EXCL, 0600);
    if (fd < 0 && errno != EEXIST) return errors::Error::Wrap("config: create temp", Errno(errno));
  }
  if (fd < 0) return errors::Error::Wrap("config: create temp", Errno(EEXIST));

  auto fail = [&](const std::string& step, errors::Error cause) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return errors::Error::Wrap(step, std::move(cause));
  };

  const char* p = data->data();
  size_t left = data->size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("config: write temp", Errno(errno));
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("config: sync temp", Errno(errno));
  int closing = fd;
  fd = -1;
  if (::close(closing) != 0) return fail("config: close temp", Errno(errno));
  if (::chmod(tmp.c_str(), 0644) != 0) return fail("config: chmod temp", Errno(errno));
  if (seam::beforeRename) {
    if (auto err = seam::beforeRename(tmp)) return fail("config: rename " + base::Quote(tmp) + " -> " + base::Quote(path), err);
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    return fail("config: rename " + base::Quote(tmp) + " -> " + base::Quote(path), Errno(errno));
  }

  int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_CLOEXEC);
  if (dfd >= 0) {
    (void)::fsync(dfd);
    ::close(dfd);
  }
  return {};
}

}  // namespace brinwex::config
