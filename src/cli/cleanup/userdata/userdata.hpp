// The clean-up step that deletes brinwex's user data from the configuration
// directory: a fixed list of files, the "logs" and "cache" directories, and
// the directory itself when nothing else is left in it. Symbolic links are
// removed as links, and a directory that is a mount point (a file system
// mounted there, or a folder bound in from elsewhere) is neither entered
// nor removed but reported: the wipe never reaches outside the directory.
// Before each removal it asks whether the run was interrupted; once it was,
// it removes nothing more.
#pragma once

#include <functional>
#include <string>
#include <vector>

#include "cli/cleanup/options/options.hpp"
#include "cli/userfiles/userfiles.hpp"

namespace brinwex::cleanup::userdata {

struct WipeResult {
  std::vector<std::string> FilesRemoved;
  std::vector<std::string> FilesSkipped;
  std::vector<std::string> DirsRemoved;
  std::vector<std::string> Errors;
  bool ConfigDirRemoved = false;
  // The wipe stopped at an interrupt; Errors says where and what was
  // removed there.
  bool Interrupted = false;
};

// interrupted is asked before every removal (null: never interrupted).
WipeResult Wipe(const Options& opts, const userfiles::Resolver& resolver,
                const std::function<bool()>& interrupted = nullptr);

// Deletes path and everything below it without following any symbolic
// link (a link is unlinked, never entered). Returns the first failure;
// a missing path is no error.
errors::Error removeAllNoFollow(const std::string& path);

}  // namespace brinwex::cleanup::userdata
