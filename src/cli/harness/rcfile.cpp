/*
 * Reads and writes shell start-up files. WriteStartupFile first resolves symbolic links with
 * resolveLinkTarget and refuses anything but a writable regular file. It then asks inPlaceReason
 * whether a rename would lose something: if not, the text is replaced atomically, else keepCopy
 * saves the old text before writeInPlace rewrites the same inode. The copy is made before the
 * in-place write, so a failed write leaves the old text recoverable, and the StartupWrite filled
 * on success tells the caller which path was taken.
 */
#include "cli/harness/rcfile.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "core/base/files.hpp"
#include "core/base/unique_fd.hpp"
#include "core/config/paths.hpp"

namespace brinwex::harness {

namespace {

errors::Error sysErr(const std::string& what, int err) {
  return errors::Error::New(what + ": " + base::ErrnoText(err));
}

bool sameFile(const struct stat& a, const struct stat& b) { return a.st_dev == b.st_dev && a.st_ino == b.st_ino; }

// stat follows links, so a start-up file linked to /dev/null matches here.
bool isDevNull(const struct stat& st) {
  struct stat null;
  return S_ISCHR(st.st_mode) && ::stat("/dev/null", &null) == 0 && sameFile(st, null);
}

bool dirWritable(const std::string& dir) {
  // The effective ids decide, as they do for creating the temporary file.
  return ::faccessat(AT_FDCWD, dir.c_str(), W_OK, AT_EACCESS) == 0;
}

// Keeps a copy of old, the text of target, before target is rewritten in
// place; returns where.
errors::Result<std::string> keepCopy(const std::string& target, const struct stat& st, std::string_view old,
                                     bool besideTarget) {
  base::AtomicWriteOptions opts;
  std::string path;
  if (besideTarget) {
    path = target + ".brinwex-backup";
    opts.mode = st.st_mode & 0777;  // as private as the file itself
  } else {
    std::string name = base::BaseName(target);
    while (!name.empty() && name[0] == '.') name.erase(0, 1);
    path = base::JoinPath(config::TempDir(), "brinwex-backup-" + name + "-" + base::RandomHex(8));
    opts.mode = 0600;
  }
  if (auto err = base::WriteFileAtomic(path, old, opts)) return errors::Error::Wrap("keep a copy of " + target, err);
  return path;
}

// Rewrites the file in place: its inode, links, owner and mode stay. The
// new text is written from the start and the file then cut to its length.
errors::Error writeInPlace(const std::string& target, const struct stat& before, std::string_view text) {
  // Opened without truncation, so the old text stays until the new text is fully written; the
  // final cut removes any tail.
  base::UniqueFd owned(base::OpenNoFollow(target, O_WRONLY));
  if (!owned) return sysErr("open " + target, errno);
  const int fd = owned.Get();
  struct stat now;
  if (::fstat(fd, &now) != 0) return sysErr("stat " + target, errno);
  // The stat taken before the copy must still name this file; if the path was replaced meanwhile,
  // writing would change a different file.
  if (!sameFile(now, before)) return errors::Error::New("write " + target + ": replaced while being written");
  size_t done = 0;
  while (done < text.size()) {
    ssize_t n = ::pwrite(fd, text.data() + done, text.size() - done, static_cast<off_t>(done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return sysErr("write " + target, errno);
    }
    done += static_cast<size_t>(n);
  }
  // Needed when the new text is shorter: with 100 old bytes and 60 new ones, bytes 60 to 99 would
  // otherwise remain.
  if (::ftruncate(fd, static_cast<off_t>(text.size())) != 0) return sysErr("truncate " + target, errno);
  if (::fsync(fd) != 0) return sysErr("sync " + target, errno);
  if (const int e = owned.Close()) return sysErr("close " + target, e);
  return {};
}

}  // namespace

std::string StartupWrite::Note() const {
  if (in_place_reason.empty()) return "";
  return "Note: " + target + " was rewritten in place because " + in_place_reason + "; a copy of its old text is in " +
         backup + ".";
}

errors::Result<std::string> resolveLinkTarget(const std::string& path) {
  std::string p = path;
  // At most 40 links are followed; a longer chain or a loop ends with ELOOP.
  for (int hops = 0; hops < 40; hops++) {
    struct stat st;
    if (::lstat(p.c_str(), &st) != 0) {
      if (errno == ENOENT) return p;
      return sysErr("lstat " + p, errno);
    }
    if (!S_ISLNK(st.st_mode)) return p;
    // The buffer is the link length from lstat (255 when it reports 0) plus one; a result that
    // fills it may be cut short and is refused.
    std::vector<char> buf(static_cast<size_t>(st.st_size > 0 ? st.st_size : 255) + 1);
    ssize_t n = ::readlink(p.c_str(), buf.data(), buf.size());
    if (n < 0) return sysErr("readlink " + p, errno);
    if (static_cast<size_t>(n) >= buf.size()) return sysErr("readlink " + p, ENAMETOOLONG);
    std::string target(buf.data(), static_cast<size_t>(n));
    // A relative target resolves against the link's directory: /home/u/.zshrc pointing to
    // dotfiles/zshrc gives /home/u/dotfiles/zshrc.
    p = (!target.empty() && target[0] == '/') ? base::CleanPath(target) : base::JoinPath(base::DirName(p), target);
  }
  return sysErr("resolve " + path, ELOOP);
}

errors::Result<std::string> ReadStartupFile(const std::string& path) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0 && errno == ENOENT) return std::string();
  if (isDevNull(st)) return std::string();
  return base::ReadFile(path, {.max_bytes = kMaxStartupFileBytes});
}

std::string inPlaceReason(const struct stat& st, bool dirWritable) {
  // Hard links are checked first, so a file with 2 links in a read-only directory is reported as
  // "it has 2 hard links".
  if (st.st_nlink > 1) return "it has " + std::to_string(st.st_nlink) + " hard links";
  if (!dirWritable) return "its directory is not writable";
  return "";
}

errors::Error WriteStartupFile(const std::string& path, std::string_view text, StartupWrite* how) {
  auto resolved = resolveLinkTarget(path);
  if (!resolved) return resolved.error();
  const std::string& target = *resolved;
  StartupWrite result;
  result.target = target;

  base::AtomicWriteOptions opts;
  opts.mode = 0644;
  // 0644 applies only to a new file; an existing target keeps its permission bits.
  opts.keep_target_mode = true;
  struct stat st;
  bool existed = ::stat(target.c_str(), &st) == 0;
  if (existed) {
    if (isDevNull(st)) return errors::Error::New("it leads to /dev/null, which keeps nothing written to it");
    if (!S_ISREG(st.st_mode)) return errors::Error::New("write " + target + ": not a regular file");
    // A file its owner made read-only stays unwritten, as an in-place write
    // would; the rename below would otherwise replace it regardless.
    if (::faccessat(AT_FDCWD, target.c_str(), W_OK, AT_EACCESS) != 0) return sysErr("open " + target, errno);
    // Directory writability decides both whether to rewrite in place and where keepCopy puts the
    // old text.
    bool writableDir = dirWritable(base::DirName(target));
    result.in_place_reason = inPlaceReason(st, writableDir);
    if (!result.in_place_reason.empty()) {
      auto old = base::ReadFile(target, {.max_bytes = kMaxStartupFileBytes});
      if (!old) return old.error();
      auto backup = keepCopy(target, st, *old, writableDir);
      if (!backup) return backup.error();
      result.backup = *backup;
      if (auto err = writeInPlace(target, st, text)) {
        return errors::Error::Wrapping(err.Text() + " (its old text is in " + result.backup + ")", err);
      }
      if (how) *how = result;
      return {};
    }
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
  // how is filled only on success; on this path in_place_reason and backup are empty.
  if (how) *how = result;
  return {};
}

}  // namespace brinwex::harness
