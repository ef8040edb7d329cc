#include "core/auth/auth.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/auth/save_hook.hpp"
#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/config/dir.hpp"
#include "core/errors/envelope.hpp"

namespace brinwex::auth {

namespace detail {
void (*beforeRename)(const std::string& tmpPath) = nullptr;
}  // namespace detail

namespace {

using errors::Error;

// "no such file or directory": the system's text, lower-case like ours.
std::string errnoText(int err) {
  std::string text = base::ErrnoText(err);
  if (!text.empty() && text[0] >= 'A' && text[0] <= 'Z' && !(text.size() > 1 && text[1] >= 'A' && text[1] <= 'Z'))
    text[0] = static_cast<char>(text[0] + 32);
  return text;
}

// "open /path: no such file or directory", as the os package words it.
Error pathError(const std::string& op, const std::string& path, int err) {
  return Error::New(op + " " + path + ": " + errnoText(err));
}

// The permission bits in the usual notation: "-rw-r--r--".
std::string modeText(mode_t mode) {
  std::string s = "-";
  const char* rwx = "rwx";
  for (int i = 8; i >= 0; i--) s += (mode & (1u << i)) ? rwx[(8 - i) % 3] : '-';
  return s;
}

class Fd {
 public:
  explicit Fd(int fd = -1) : fd_(fd) {}
  ~Fd() { reset(); }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  int get() const { return fd_; }
  void reset(int fd = -1) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = fd;
  }
  // Closes and reports the close's own failure (errno, or 0).
  int close() {
    int fd = fd_;
    fd_ = -1;
    return fd >= 0 && ::close(fd) != 0 ? errno : 0;
  }

 private:
  int fd_;
};

// Reads everything from fd; 0 or errno.
int readAll(int fd, std::string& out) {
  char buf[16384];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return 0;
    out.append(buf, static_cast<size_t>(n));
  }
}

// The mode check, on the descriptor already opened without following a
// link: no second look-up by path that a swapped-in link could redirect.
Error validateMode(const std::string& path, int fd, bool isLink) {
  if (isLink) return Error::New("auth.json must not be a symlink: " + base::Quote(path));
  struct stat st;
  if (::fstat(fd, &st) != 0) return Error::Wrap("stat " + base::Quote(path), pathError("stat", path, errno));
  if ((st.st_mode & 077) == 0) return {};
  if (::fchmod(fd, 0600) == 0) return {};
  Error cause = pathError("chmod", path, errno);
  return Error::New("permissions_too_permissive: " + base::Quote(path) + " has mode " + modeText(st.st_mode & 0777) +
                    ", want 0600 (chmod failed: " + cause.Text() + ")");
}

}  // namespace

bool File::IsExpired(std::chrono::system_clock::time_point now) const {
  if (Cognito.ExpiresAt.IsZero()) return false;
  return !types::Time::FromSystemClock(now).Before(Cognito.ExpiresAt);
}

bool IsExpired(const File* f, std::chrono::system_clock::time_point now) { return !f || f->IsExpired(now); }

errors::Result<std::string> AuthFile() {
  const char* dir = std::getenv("BRINWEX_CONFIG_DIR");
  if (dir && *dir) return base::JoinPath(dir, "auth.json");
  auto home = config::UserHomeDir();
  if (!home) return Error::Wrap("auth: home dir", home.error());
  return base::JoinPath(*home, "Library/Application Support/brinwex/auth.json");
}

errors::Result<File> Load(const std::string& path) {
  auto readErr = [&](const Error& cause) { return Error::Wrap("auth: read " + base::Quote(path), cause); };
  auto missing = [&] {
    return errors::NewError(errors::ErrAuthMissing, "auth: " + base::Quote(path) + " not present");
  };
  bool isLink = false;
  Fd fd(base::OpenNoFollow(path, O_RDONLY | O_NONBLOCK));
  if (fd.get() < 0) {
    int e = errno;
    if (e == ENOENT) return missing();
    if (e != ELOOP) return readErr(pathError("open", path, e));
    // A symbolic link: read through it as any reader would, so that a
    // missing or corrupt target reports as such, then refuse it below.
    isLink = true;
    fd.reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_CLOEXEC));
    if (fd.get() < 0) {
      e = errno;
      if (e == ENOENT) return missing();
      return readErr(pathError("open", path, e));
    }
  }
  std::string data;
  if (int e = readAll(fd.get(), data)) return readErr(pathError("read", path, e));

  auto f = Unmarshal(data);
  if (!f) {
    Error parse = Error::Wrap("parse " + base::Quote(path), f.error());
    return Error::FromEnvelope(errors::Wrap(errors::ErrAuthExpired, parse));
  }
  if (f->SchemaVersion != kSchemaVersion) {
    return errors::NewError(errors::ErrAuthExpired, "auth: schema_version " + std::to_string(f->SchemaVersion) +
                                                        ", want " + std::to_string(kSchemaVersion));
  }
  if (auto err = validateMode(path, fd.get(), isLink)) return Error::Wrap("auth", err);
  return std::move(*f);
}

Error Save(const std::string& path, const File* f) {
  if (!f) return Error::New("auth: Save with nil File");
  std::string dir = base::DirName(path);
  if (auto err = base::MkdirAll(dir, 0700)) return Error::Wrap("auth: mkdir " + base::Quote(dir), err);
  std::string data = Marshal(*f);

  // The temporary file is never a link, and is owner-only before the
  // first byte: a stale one with wider modes is tightened, not trusted.
  std::string tmp = path + ".tmp";
  Fd fd(base::OpenNoFollow(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0600));
  if (fd.get() < 0) return Error::Wrap("auth: open temp", pathError("open", tmp, errno));
  auto fail = [&](const std::string& step, const Error& cause) {
    fd.reset();
    ::unlink(tmp.c_str());
    return Error::Wrap("auth: " + step, cause);
  };
  if (::fchmod(fd.get(), 0600) != 0) return fail("open temp", pathError("chmod", tmp, errno));

  std::string_view left = data;
  while (!left.empty()) {
    ssize_t n = ::write(fd.get(), left.data(), left.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write temp", pathError("write", tmp, errno));
    }
    left.remove_prefix(static_cast<size_t>(n));
  }
  if (::fsync(fd.get()) != 0) return fail("sync temp", pathError("sync", tmp, errno));
  if (int e = fd.close()) return fail("close temp", pathError("close", tmp, e));
  if (detail::beforeRename) detail::beforeRename(tmp);
  if (::rename(tmp.c_str(), path.c_str()) != 0) {
    int e = errno;
    return fail("rename " + base::Quote(tmp) + " -> " + base::Quote(path),
                Error::New("rename " + tmp + " " + path + ": " + errnoText(e)));
  }
  return {};
}

Error Delete(const std::string& path) {
  if (::unlink(path.c_str()) == 0 || errno == ENOENT) return {};
  int e = errno;
  if (e == EISDIR || e == EPERM) {
    // A directory where the file should be: remove it as the os package
    // would when it is empty.
    if (::rmdir(path.c_str()) == 0) return {};
  }
  return Error::Wrap("auth: delete " + base::Quote(path), pathError("remove", path, e));
}

}  // namespace brinwex::auth
