#include "core/base/files.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>
#include <random>
#include <vector>

#include "core/base/text.hpp"
#include "core/base/unique_fd.hpp"

namespace brinwex::base {

std::string ErrnoText(int err) {
  // The C library capitalises its texts; Go's (and ours) are lower-case.
  const char* text = std::strerror(err);
  std::string s = text ? text : "unknown error";
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z'))
    s[0] = static_cast<char>(s[0] - 'A' + 'a');
  return s;
}

namespace {
errors::Error SysErr(const std::string& step, int err) { return errors::Error::New(step + ": " + ErrnoText(err)); }
}  // namespace

std::string RandomHex(size_t n) {
  static const char* digits = "0123456789abcdef";
  std::string out;
  out.reserve(n);
  std::random_device rd;
  for (size_t i = 0; i < n; i++) out.push_back(digits[rd() % 16]);
  return out;
}

int OpenNoFollow(const std::string& path, int flags, mode_t mode) {
  for (;;) {
    int fd = ::open(path.c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd >= 0 || errno != EINTR) return fd;
  }
}

errors::Error MkdirAll(const std::string& dir, mode_t mode) {
  if (dir.empty()) return {};
  struct stat st;
  if (::stat(dir.c_str(), &st) == 0) {
    if (S_ISDIR(st.st_mode)) return {};
    return errors::Error::New("mkdir " + dir + ": not a directory");
  }
  std::string parent = DirName(dir);
  if (parent != dir && parent != "." && parent != "/") {
    if (auto err = MkdirAll(parent, mode)) return err;
  }
  if (::mkdir(dir.c_str(), mode) != 0 && errno != EEXIST) return SysErr("mkdir " + dir, errno);
  return {};
}

namespace {

// "1 MiB", "64 KiB" or "100 bytes": the cap as a reader of the message
// thinks of it.
std::string SizeText(size_t n) {
  if (n >= (size_t{1} << 20) && n % (size_t{1} << 20) == 0) return std::to_string(n >> 20) + " MiB";
  if (n >= 1024 && n % 1024 == 0) return std::to_string(n >> 10) + " KiB";
  return std::to_string(n) + " bytes";
}

errors::Error NotRegular(const std::string& path, mode_t mode) {
  if (S_ISDIR(mode)) return errors::Error::New("read " + path + ": is a directory");
  return errors::Error::New("read " + path + ": not a regular file");
}

errors::Error TooLarge(const std::string& path, size_t max) {
  return errors::Error::New("read " + path + ": too large (over " + SizeText(max) + ")");
}

}  // namespace

errors::Result<std::string> ReadOpenFile(int fd, const std::string& path, size_t max_bytes) {
  struct stat st;
  if (::fstat(fd, &st) != 0) return SysErr("stat " + path, errno);
  if (!S_ISREG(st.st_mode)) return NotRegular(path, st.st_mode);
  if (st.st_size > 0 && static_cast<uintmax_t>(st.st_size) > max_bytes) return TooLarge(path, max_bytes);
  // The size is only a hint (the file can grow, /proc reports 0): the cap
  // holds on the bytes actually read.
  std::string out;
  if (st.st_size > 0) out.reserve(static_cast<size_t>(st.st_size));
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      return SysErr("read " + path, errno);
    }
    if (n == 0) break;
    if (out.size() + static_cast<size_t>(n) > max_bytes) return TooLarge(path, max_bytes);
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

errors::Result<std::string> ReadFile(const std::string& path, const ReadOptions& opts, bool* missing) {
  if (missing) *missing = false;
  int flags = O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (opts.follow_links ? 0 : O_NOFOLLOW);
  UniqueFd fd;
  for (;;) {
    fd.Reset(::open(path.c_str(), flags));
    if (fd || errno != EINTR) break;
  }
  if (!fd) {
    int e = errno;
    if (e == ENOENT && missing) {
      *missing = true;
      return std::string();
    }
    // A socket cannot be opened at all; say what is there.
    struct stat st;
    if (e == ENXIO && ::stat(path.c_str(), &st) == 0) return NotRegular(path, st.st_mode);
    return SysErr("open " + path, e);
  }
  return ReadOpenFile(fd.Get(), path, opts.max_bytes);
}

int SyncFd(int fd) {
#ifdef F_FULLFSYNC
  // Not every file system supports it (network volumes): fall back.
  if (::fcntl(fd, F_FULLFSYNC) == 0) return 0;
#endif
  return ::fsync(fd) == 0 ? 0 : errno;
}

namespace {

// On a file system without locks, only age tells a killed writer's
// temporary file from a running one's: younger ones are left alone there.
constexpr int kStaleTempSeconds = 5;

bool IsHex(std::string_view s) {
  for (char c : s) {
    if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f'))) return false;
  }
  return true;
}

// Removes "<dir>/<prefix><n hex><suffix>" files an earlier run of ours left
// when it was killed between creating and renaming its temporary file: only
// regular files we own that no running writer holds (writers hold an flock
// on their temporary file from its creation to the rename; the lock dies
// with its process), however young. Where the file system has no locks,
// only files untouched for a few seconds go.
void RemoveStaleTemps(const std::string& dir, const std::string& prefix, size_t n, const std::string& suffix) {
  DIR* d = ::opendir(dir.empty() ? "." : dir.c_str());
  if (!d) return;
  time_t now = ::time(nullptr);
  while (struct dirent* ent = ::readdir(d)) {
    std::string_view name = ent->d_name;
    if (name.size() != prefix.size() + n + suffix.size()) continue;
    if (name.substr(0, prefix.size()) != prefix || name.substr(name.size() - suffix.size()) != suffix) continue;
    if (!IsHex(name.substr(prefix.size(), n))) continue;
    std::string path = JoinPath(dir, name);
    UniqueFd fd(OpenNoFollow(path, O_RDONLY | O_NONBLOCK | O_NOCTTY));
    if (!fd) continue;
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid()) continue;
    if (::flock(fd.Get(), LOCK_EX | LOCK_NB) != 0) {
      if (errno == EWOULDBLOCK || errno == EINTR || now - st.st_mtime < kStaleTempSeconds) continue;
    }
    // Still the file we checked (not replaced since the open)?
    struct stat now_st;
    if (::lstat(path.c_str(), &now_st) != 0 || now_st.st_dev != st.st_dev || now_st.st_ino != st.st_ino) continue;
    (void)::unlink(path.c_str());
  }
  ::closedir(d);
}

}  // namespace

errors::Error WriteFileAtomic(const std::string& path, std::string_view data, const AtomicWriteOptions& opts) {
  std::string dir = DirName(path);
  mode_t mode = opts.mode;
  if (opts.keep_target_mode) {
    struct stat st;
    if (::stat(path.c_str(), &st) == 0 && S_ISREG(st.st_mode)) mode = st.st_mode & 07777;
  }

  std::string tmp;
  UniqueFd fd;
  if (!opts.temp_path.empty()) {
    tmp = opts.temp_path;
    fd.Reset(OpenNoFollow(tmp, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK | O_NOCTTY, mode));
    if (!fd) return SysErr("open temp", errno);
    struct stat st;
    if (::fstat(fd.Get(), &st) != 0) return SysErr("open temp", errno);
    // Never truncate-and-rename something that is not a plain file of ours.
    if (!S_ISREG(st.st_mode)) return errors::Error::New("open temp: " + tmp + ": not a regular file");
  } else {
    std::string prefix = opts.temp_prefix.empty() ? BaseName(path) + "." : opts.temp_prefix;
    if (opts.remove_stale_temps) RemoveStaleTemps(dir, prefix, opts.temp_random_hex, opts.temp_suffix);
    for (int attempt = 0; attempt < 16 && !fd; attempt++) {
      tmp = JoinPath(dir, prefix + RandomHex(opts.temp_random_hex) + opts.temp_suffix);
      fd.Reset(OpenNoFollow(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOCTTY, mode));
      if (!fd) {
        if (errno != EEXIST) return SysErr("create temp", errno);
        continue;
      }
      // Held until the rename, so that another writer's sweep leaves this
      // file alone. A sweep holds the lock only for a moment: wait for it,
      // and start again with a new name when it removed the file between
      // its creation and our lock. Not every file system has locks; there
      // the sweep falls back to its age test.
      int r;
      do {
        r = ::flock(fd.Get(), LOCK_EX);
      } while (r != 0 && errno == EINTR);
      struct stat mine, at_path;
      if (r == 0 && (::fstat(fd.Get(), &mine) != 0 || ::lstat(tmp.c_str(), &at_path) != 0 ||
                     mine.st_dev != at_path.st_dev || mine.st_ino != at_path.st_ino)) {
        fd.Reset();
      }
    }
    if (!fd) return SysErr("create temp", EEXIST);
  }
  // The lock lives on the open file; this second descriptor keeps it (and
  // the file's identity) past the close that the order of steps requires.
  UniqueFd lock(opts.temp_path.empty() ? ::fcntl(fd.Get(), F_DUPFD_CLOEXEC, 0) : -1);

  auto fail = [&](const std::string& step, errors::Error cause) {
    fd.Reset();
    ::unlink(tmp.c_str());
    return errors::Error::Wrap(step, std::move(cause));
  };
  auto failErrno = [&](const std::string& step, int err) { return fail(step, errors::Error::New(ErrnoText(err))); };

  if (::fchmod(fd.Get(), mode) != 0) return failErrno("chmod temp", errno);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd.Get(), p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return failErrno("write temp", errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (int e = SyncFd(fd.Get())) return failErrno("sync temp", e);
  if (int e = fd.Close()) return failErrno("close temp", e);
  std::string renameStep = "rename " + Quote(tmp) + " -> " + Quote(path);
  if (opts.before_rename) {
    if (auto err = opts.before_rename(tmp)) return fail(renameStep, std::move(err));
  }
  if (::rename(tmp.c_str(), path.c_str()) != 0) return failErrno(renameStep, errno);
  if (opts.sync_dir) {
    UniqueFd dfd(::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // Best effort: the rename itself has happened and is what callers see.
    if (dfd) (void)SyncFd(dfd.Get());
  }
  return {};
}

std::string CleanPath(std::string_view p) {
  if (p.empty()) return ".";
  bool rooted = p[0] == '/';
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view part = p.substr(i, j - i);
    if (part.empty() || part == ".") {
      // skip
    } else if (part == "..") {
      if (!parts.empty() && parts.back() != "..")
        parts.pop_back();
      else if (!rooted)
        parts.push_back(part);
    } else {
      parts.push_back(part);
    }
    i = j + 1;
  }
  std::string out = rooted ? "/" : "";
  for (size_t k = 0; k < parts.size(); k++) {
    if (k) out += "/";
    out += parts[k];
  }
  if (out.empty()) return ".";
  return out;
}

std::string JoinPath(std::string_view a, std::string_view b) {
  if (a.empty()) return b.empty() ? "" : CleanPath(b);
  if (b.empty()) return CleanPath(a);
  std::string s(a);
  s += "/";
  s += b;
  return CleanPath(s);
}

std::string DirName(std::string_view p) {
  auto pos = p.rfind('/');
  if (pos == std::string_view::npos) return ".";
  return CleanPath(p.substr(0, pos + 1));
}

std::string BaseName(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  auto pos = p.rfind('/');
  if (pos == std::string_view::npos) return std::string(p);
  return std::string(p.substr(pos + 1));
}

}  // namespace brinwex::base
