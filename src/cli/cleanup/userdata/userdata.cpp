#include "cli/cleanup/userdata/userdata.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/files.hpp"
#include "core/base/platform.hpp"
#include "core/base/unique_fd.hpp"

namespace brinwex::cleanup::userdata {

namespace {

errors::Error sysErr(int err) { return errors::Error::New(base::ErrnoText(err)); }

// Counts the entries removed and asks before each removal whether to stop;
// once told to, it stays stopped.
struct Progress {
  const std::function<bool()>& interrupted;
  int64_t removed = 0;
  bool stopped = false;

  bool stop() {
    if (!stopped && interrupted && interrupted()) stopped = true;
    return stopped;
  }
};

// No error when the directory open at fd lies on the same mount as its
// parent, open at parentFd; when it is the root of another (a file system
// mounted there, or a folder bound in from elsewhere), the error rmdir
// gives for a mount point. Linux tells a mount root itself: a folder bound
// from the same file system keeps its device number. Elsewhere (macOS has
// no bind mounts) a mount root has a device of its own.
errors::Error sameMount(int parentFd, int fd) {
#if defined(BRINWEX_OS_LINUX) && defined(STATX_ATTR_MOUNT_ROOT)
  struct statx sx;
  if (::statx(fd, "", AT_EMPTY_PATH, 0, &sx) == 0 && (sx.stx_attributes_mask & STATX_ATTR_MOUNT_ROOT) != 0)
    return (sx.stx_attributes & STATX_ATTR_MOUNT_ROOT) != 0 ? sysErr(EBUSY) : errors::Error();
#endif
  struct stat dir, parent;
  if (::fstat(fd, &dir) != 0 || ::fstat(parentFd, &parent) != 0) return sysErr(errno);
  return dir.st_dev != parent.st_dev ? sysErr(EBUSY) : errors::Error();
}

// Empties the directory open at owned, descending only into real
// directories opened with O_NOFOLLOW relative to their parent, so a link
// swapped in meanwhile is never followed, and never into a mount point, so
// nothing outside the tree is touched.
errors::Error emptyDir(base::UniqueFd owned, Progress& progress) {
  const int dfd = owned.Get();
  DIR* dir = ::fdopendir(dfd);
  if (!dir) return sysErr(errno);
  (void)owned.Release();  // the stream owns it now
  errors::Error first;
  std::vector<std::string> names;
  while (struct dirent* ent = ::readdir(dir)) {
    std::string name = ent->d_name;
    if (name != "." && name != "..") names.push_back(name);
  }
  for (const auto& name : names) {
    if (progress.stop()) break;
    if (::unlinkat(dfd, name.c_str(), 0) == 0) {
      progress.removed++;
      continue;
    }
    if (errno == ENOENT) continue;
    if (errno != EISDIR && errno != EPERM) {
      if (!first) first = sysErr(errno);
      continue;
    }
    base::UniqueFd child(::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) {
      if (!first) first = sysErr(errno);
      continue;
    }
    if (auto err = sameMount(dfd, child.Get())) {
      if (!first) first = err;
      continue;
    }
    if (auto err = emptyDir(std::move(child), progress); err && !first) first = err;
    if (progress.stop()) break;
    if (::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) == 0)
      progress.removed++;
    else if (errno != ENOENT && !first)
      first = sysErr(errno);
  }
  ::closedir(dir);
  return first;
}

errors::Error removeAll(const std::string& path, Progress& progress) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? errors::Error() : sysErr(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (progress.stop()) return {};
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sysErr(errno);
    return {};
  }
  base::UniqueFd parent(::open(base::DirName(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!parent) return sysErr(errno);
  base::UniqueFd dfd(
      ::openat(parent.Get(), base::BaseName(path).c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dfd) return sysErr(errno);
  if (auto err = sameMount(parent.Get(), dfd.Get())) return err;
  errors::Error first = emptyDir(std::move(dfd), progress);
  if (progress.stop()) return first;
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT && !first) first = sysErr(errno);
  return first;
}

}  // namespace

errors::Error removeAllNoFollow(const std::string& path) {
  const std::function<bool()> never;
  Progress progress{never};
  return removeAll(path, progress);
}

WipeResult Wipe(const Options& opts, const userfiles::Resolver& resolver, const std::function<bool()>& interrupted) {
  WipeResult out;
  Progress progress{interrupted};
  auto stopped = [&](const std::string& text) {
    out.Interrupted = true;
    out.Errors.push_back("interrupted: " + text + "; the rest of the user data was kept");
  };
  for (const auto& path : resolver.UserDataFileTargets()) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno == ENOENT)
        out.FilesSkipped.push_back(path);
      else
        out.Errors.push_back("stat " + path + ": " + base::ErrnoText(errno));
      continue;
    }
    if (opts.DryRun) {
      out.FilesRemoved.push_back(path);
      continue;
    }
    if (progress.stop()) {
      stopped("the wipe stopped before " + path);
      return out;
    }
    // A directory in a file's place stays: unlink refuses it and that is reported.
    if (::unlink(path.c_str()) == 0)
      out.FilesRemoved.push_back(path);
    else
      out.Errors.push_back("remove " + path + ": " + base::ErrnoText(errno));
  }
  for (const auto& path : resolver.UserDataDirTargets()) {
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0) {
      if (errno != ENOENT) out.Errors.push_back("stat " + path + ": " + base::ErrnoText(errno));
      continue;
    }
    if (opts.DryRun) {
      out.DirsRemoved.push_back(path);
      continue;
    }
    progress.removed = 0;
    errors::Error err = removeAll(path, progress);
    if (err) out.Errors.push_back("rmrf " + path + ": " + err.Text());
    if (progress.stopped) {
      stopped("the wipe stopped in " + path + " after removing " + std::to_string(progress.removed) + " entries there");
      return out;
    }
    if (!err) out.DirsRemoved.push_back(path);
  }
  if (!opts.DryRun && ::rmdir(resolver.ConfigDir().c_str()) == 0) out.ConfigDirRemoved = true;
  return out;
}

}  // namespace brinwex::cleanup::userdata
