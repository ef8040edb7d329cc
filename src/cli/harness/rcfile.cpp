#include "cli/harness/rcfile.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <vector>

#include "core/base/files.hpp"

namespace brinwex::harness {

namespace {
errors::Error sysErr(const std::string& what, int err) { return errors::Error::New(what + ": " + base::ErrnoText(err)); }
}  // namespace

errors::Result<std::string> resolveLinkTarget(const std::string& path) {
  std::string p = path;
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p;
      return sysErr("lstat " + p, errno);
    }
    if (!S_ISLNK(st.st_mode)) return p;
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return sysErr("readlink " + p, errno);
    if (static_cast<size_t>(n) >= buf.size()) return sysErr("readlink " + p, ENAMETOOLONG);
    std::string target(buf.data(), static_cast<size_t>(n));
    p = (!target.empty() && target[0] == '/') ? base::CleanPath(target) : base::JoinPath(base::DirName(p), target);
  }
  return sysErr("resolve " + path, ELOOP);
}

errors::Error WriteStartupFile(const std::string& path, std::string_view text) {
  auto resolved = resolveLinkTarget(path);
  if (!resolved) return resolved.error();
  const std::string& target = *resolved;

  base::AtomicWriteOptions opts;
  opts.mode = 0644;
  opts.keep_target_mode = true;
  struct stat st;
  bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed) {
    if (!S_ISREG(st.st_mode)) return errors::Error::New("write " + target + ": not a regular file");
    // A file its owner made read-only stays unwritten, as an in-place write
    // would; the rename below would otherwise replace it regardless.
    if (::access(target.c_str(), W_OK) != 0) return sysErr("open " + target, errno);
  } else if (errno != ENOENT) {
    return sysErr("stat " + target, errno);
  } else if (auto err = base::MkdirAll(base::DirName(target), 0755)) {
    return err;
  }
  if (auto err = base::WriteFileAtomic(target, text, opts)) return err;
  // The rename gave the file a new inode owned by us; hand it back to its
  // owner when we are someone else (root through sudo). Best effort.
  if (existed && (st.st_uid != ::geteuid() || st.st_gid != ::getegid())) {
    (void)::chown(target.c_str(), st.st_uid, st.st_gid);
  }
  return {};
}

}  // namespace brinwex::harness
