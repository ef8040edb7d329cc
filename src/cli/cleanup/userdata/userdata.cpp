#include "cli/cleanup/userdata/userdata.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "core/base/files.hpp"
#include "core/base/unique_fd.hpp"

namespace brinwex::cleanup::userdata {

namespace {

errors::Error sysErr(int err) { return errors::Error::New(base::ErrnoText(err)); }

// Empties the directory open at owned, descending only into real
// directories opened with O_NOFOLLOW relative to their parent, so a link
// swapped in meanwhile is never followed.
errors::Error emptyDir(base::UniqueFd owned) {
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
    if (::unlinkat(dfd, name.c_str(), 0) == 0 || errno == ENOENT) continue;
    if (errno != EISDIR && errno != EPERM) {
      if (!first) first = sysErr(errno);
      continue;
    }
    base::UniqueFd child(::openat(dfd, name.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    if (!child) {
      if (!first) first = sysErr(errno);
      continue;
    }
    if (auto err = emptyDir(std::move(child)); err && !first) first = err;
    if (::unlinkat(dfd, name.c_str(), AT_REMOVEDIR) != 0 && errno != ENOENT && !first) first = sysErr(errno);
  }
  ::closedir(dir);
  return first;
}

}  // namespace

errors::Error removeAllNoFollow(const std::string& path) {
  struct stat st;
  if (::lstat(path.c_str(), &st) != 0) return errno == ENOENT ? errors::Error() : sysErr(errno);
  if (!S_ISDIR(st.st_mode)) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) return sysErr(errno);
    return {};
  }
  base::UniqueFd dfd(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
  if (!dfd) return sysErr(errno);
  errors::Error first = emptyDir(std::move(dfd));
  if (::rmdir(path.c_str()) != 0 && errno != ENOENT && !first) first = sysErr(errno);
  return first;
}

WipeResult Wipe(const Options& opts, const userfiles::Resolver& resolver) {
  WipeResult out;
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
    if (auto err = removeAllNoFollow(path))
      out.Errors.push_back("rmrf " + path + ": " + err.Text());
    else
      out.DirsRemoved.push_back(path);
  }
  if (!opts.DryRun && ::rmdir(resolver.ConfigDir().c_str()) == 0) out.ConfigDirRemoved = true;
  return out;
}

}  // namespace brinwex::cleanup::userdata
