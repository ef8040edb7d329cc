// What one clean-up run is asked to do and what it reports: the options
// that `brinwex uninstall` builds and the summary it writes as JSON. Shared
// by the clean-up run and its steps.
#pragma once

#include <string>
#include <vector>

#include "core/errors/error.hpp"
#include "core/logging/logger.hpp"

namespace brinwex::cleanup {

struct Options {
  bool KeepData = false;
  bool KeepPackage = false;  // carried; no step acts on it
  bool DryRun = false;
  bool Verbose = false;  // carried; no step acts on it
  bool UnloadService = false;
  std::string ConfigDirOverride;
  logging::Logger Logger;  // carried; no step writes records through it
};

struct Summary {
  int64_t rcBlocksRemoved = 0;
  bool serviceFileRemoved = false;
  int64_t serviceUnloadSucceeded = 0;
  int64_t serviceUnloadFailedAllowed = 0;
  bool serviceUnloadSkipped = false;
  int64_t userDataFilesRemoved = 0;
  int64_t userDataFilesSkipped = 0;
  bool cleanupDataRequested = false;
  bool dryRun = false;
  std::vector<std::string> errors;
  // Things the user should know that are not failures (a start-up file
  // rewritten in place, and where its old text was kept). Not part of the
  // JSON summary.
  std::vector<std::string> notes;
  // In a dry run, each thing the run would do, in order ("would remove
  // ..."). Not part of the JSON summary.
  std::vector<std::string> actions;
  // An interrupt stopped the run before every step was done; the steps
  // left out are named in errors. Not part of the JSON summary.
  bool interrupted = false;

  // The summary as indented JSON (two spaces, no trailing newline).
  std::string ToJSON() const;
  // Writes ToJSON to path: a temporary sibling "<path>.tmp.<random>" is
  // created exclusively (never through a link) with mode 0600, synced and
  // renamed over path.
  errors::Error WriteJSON(const std::string& path) const;
};

}  // namespace brinwex::cleanup
