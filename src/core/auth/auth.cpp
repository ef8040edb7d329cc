#include "core/auth/auth.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <ctime>

#include "core/auth/save_hook.hpp"
#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/base/unique_fd.hpp"
#include "core/config/paths.hpp"
#include "core/errors/envelope.hpp"

namespace brinwex::auth {

namespace detail {
void (*beforeRename)(const std::string& tmpPath) = nullptr;
}  // namespace detail

namespace {

using errors::Error;

// "open /path: no such file or directory", as the os package words it.
Error pathError(const std::string& op, const std::string& path, int err) {
  return Error::New(op + " " + path + ": " + base::ErrnoText(err));
}

// The permission bits in the usual notation: "-rw-r--r--".
std::string modeText(mode_t mode) {
  std::string s = "-";
  const char* rwx = "rwx";
  for (int i = 8; i >= 0; i--) s += (mode & (1u << i)) ? rwx[(8 - i) % 3] : '-';
  return s;
}

// auth.json holds a few tokens; anything near this size is not one.
constexpr size_t kMaxAuthFileBytes = size_t{1} << 20;

// A temporary file untouched for this long belongs to no running writer.
constexpr time_t kStaleTempSeconds = 5;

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

// Earlier versions wrote through the fixed name "auth.json.tmp"; one a
// killed writer left behind (tokens inside) is removed once it is a few
// seconds old. Only a regular file of ours: a link there is left alone.
void removeStaleFixedTemp(const std::string& tmp) {
  struct stat st;
  if (::lstat(tmp.c_str(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) return;
  if (::time(nullptr) - st.st_mtime < kStaleTempSeconds) return;
  (void)::unlink(tmp.c_str());
}

}  // namespace

bool File::IsExpired(std::chrono::system_clock::time_point now) const {
  if (Cognito.ExpiresAt.IsZero()) return false;
  return !types::Time::FromSystemClock(now).Before(Cognito.ExpiresAt);
}

bool IsExpired(const File* f, std::chrono::system_clock::time_point now) { return !f || f->IsExpired(now); }

errors::Result<std::string> AuthFile(const base::Env& env) {
  if (std::string dir = env.Get("BRINWEX_CONFIG_DIR"); !dir.empty()) return base::JoinPath(dir, "auth.json");
  auto home = config::UserHomeDir(env);
  if (!home) return Error::Wrap("auth: home dir", home.error());
  return base::JoinPath(*home, "Library/Application Support/brinwex/auth.json");
}

errors::Result<File> Load(const std::string& path) {
  auto readErr = [&](const Error& cause) { return Error::Wrap("auth: read " + base::Quote(path), cause); };
  auto missing = [&] {
    return errors::NewError(errors::ErrAuthMissing, "auth: " + base::Quote(path) + " not present");
  };
  bool isLink = false;
  base::UniqueFd fd(base::OpenNoFollow(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
  if (!fd) {
    int e = errno;
    if (e == ENOENT) return missing();
    if (e != ELOOP) return readErr(pathError("open", path, e));
    // A symbolic link: read through it as any reader would, so that a
    // missing or corrupt target reports as such, then refuse it below.
    isLink = true;
    fd.Reset(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (!fd) {
      e = errno;
      if (e == ENOENT) return missing();
      return readErr(pathError("open", path, e));
    }
  }
  auto data = base::ReadOpenFile(fd.Get(), path, kMaxAuthFileBytes);
  if (!data) return readErr(data.error());

  auto f = Unmarshal(*data);
  if (!f) {
    Error parse = Error::Wrap("parse " + base::Quote(path), f.error());
    return Error::FromEnvelope(errors::Wrap(errors::ErrAuthExpired, parse));
  }
  if (f->SchemaVersion != kSchemaVersion) {
    return errors::NewError(errors::ErrAuthExpired, "auth: schema_version " + std::to_string(f->SchemaVersion) +
                                                        ", want " + std::to_string(kSchemaVersion));
  }
  if (auto err = validateMode(path, fd.Get(), isLink)) return Error::Wrap("auth", err);
  return std::move(*f);
}

Error Save(const std::string& path, const File* f) {
  if (!f) return Error::New("auth: Save with nil File");
  std::string dir = base::DirName(path);
  if (auto err = base::MkdirAll(dir, 0700)) return Error::Wrap("auth: mkdir " + base::Quote(dir), err);
  std::string data = Marshal(*f);

  removeStaleFixedTemp(path + ".tmp");
  // Each writer has a temporary file of its own ("auth.json.<hex>.tmp",
  // created exclusively, never a link, owner-only before the first byte),
  // so two sign-ins at once never write into one file; the last rename
  // wins. Ones that killed writers left are cleared first.
  base::AtomicWriteOptions opts;
  opts.mode = 0600;
  if (detail::beforeRename) {
    opts.before_rename = [](const std::string& tmp) {
      detail::beforeRename(tmp);
      return Error();
    };
  }
  return Error::Wrap("auth", base::WriteFileAtomic(path, data, opts));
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
