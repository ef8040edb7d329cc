#include "core/base/files.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <random>
#include <vector>

namespace brinwex::base {

std::string ErrnoText(int err) {
  // The C library capitalises its texts; Go's (and ours) are lower-case.
  const char* text = std::strerror(err);
  std::string s = text ? text : "unknown error";
  if (!s.empty() && s[0] >= 'A' && s[0] <= 'Z' && !(s.size() > 1 && s[1] >= 'A' && s[1] <= 'Z')) s[0] = static_cast<char>(s[0] - 'A' + 'a');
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

errors::Result<std::string> ReadFile(const std::string& path, bool* missing) {
  if (missing) *missing = false;
  int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0 && missing && errno == ENOENT) {
    *missing = true;
    return std::string();
  }
  if (fd < 0) return SysErr("open " + path, errno);
  std::string out;
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      int e = errno;
      ::close(fd);
      return SysErr("read " + path, e);
    }
    if (n == 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  ::close(fd);
  return out;
}

errors::Error WriteFileAtomic(const std::string& path, std::string_view data, const AtomicWriteOptions& opts) {
  std::string dir = DirName(path);
  std::string prefix = opts.temp_prefix.empty() ? BaseName(path) + "." : opts.temp_prefix;
  std::string tmp;
  int fd = -1;
  for (int attempt = 0; attempt < 16 && fd < 0; attempt++) {
    tmp = JoinPath(dir, prefix + RandomHex(12) + opts.temp_suffix);
    fd = OpenNoFollow(tmp, O_WRONLY | O_CREAT | O_EXCL, opts.mode);
    if (fd < 0 && errno != EEXIST) return SysErr("create temp", errno);
  }
  if (fd < 0) return SysErr("create temp", EEXIST);
  auto fail = [&](const std::string& step, int err) {
    if (fd >= 0) ::close(fd);
    ::unlink(tmp.c_str());
    return SysErr(step, err);
  };
  if (::fchmod(fd, opts.mode) != 0) return fail("chmod temp", errno);
  const char* p = data.data();
  size_t left = data.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write temp", errno);
    }
    p += n;
    left -= static_cast<size_t>(n);
  }
  if (::fsync(fd) != 0) return fail("sync temp", errno);
  int cfd = fd;
  fd = -1;
  if (::close(cfd) != 0) return fail("close temp", errno);
  if (::rename(tmp.c_str(), path.c_str()) != 0) return fail("rename", errno);
  if (opts.sync_dir) {
    int dfd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      (void)::fsync(dfd);
      ::close(dfd);
    }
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
      if (!parts.empty() && parts.back() != "..") parts.pop_back();
      else if (!rooted) parts.push_back(part);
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
