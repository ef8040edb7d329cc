// The clean-up step that deletes brinwex's user data from the configuration
// directory: a fixed list of files, the "logs" and "cache" directories, and
// the directory itself when nothing else is left in it. Symbolic links are
// removed as links: the wipe never reaches outside the directory.
#pragma once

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
};

WipeResult Wipe(const Options& opts, const userfiles::Resolver& resolver);

// Deletes path and everything below it without following any symbolic
// link (a link is unlinked, never entered). Returns the first failure;
// a missing path is no error.
errors::Error removeAllNoFollow(const std::string& path);

}  // namespace brinwex::cleanup::userdata
