// File helpers for files that matter: atomic replacement (temporary file in
// the same directory, fsync, rename, fsync of the directory) and opens that
// refuse to follow a symbolic link. Failures come back as errors with the
// step named ("write temp: ...").
#pragma once

#include <sys/types.h>

#include <functional>
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace brinwex::base {

struct AtomicWriteOptions {
  // Mode of the new file, set on the temporary file's descriptor before the
  // first byte is written.
  mode_t mode = 0600;
  // When the target already exists as a regular file, its permission bits
  // are kept instead of mode (a user's own shell start-up file).
  bool keep_target_mode = false;
  // A fixed temporary path ("auth.json.tmp"): opened without following a
  // link, truncated, tightened to mode; one a killed run left is reused.
  // Empty: a fresh name "<dir>/<prefix><random hex><suffix>" created
  // exclusively; an empty prefix means "<base name>.".
  std::string temp_path;
  std::string temp_prefix;
  std::string temp_suffix = ".tmp";
  size_t temp_random_hex = 12;
  // With fresh names: temporary files of exactly this pattern that a killed
  // earlier run left (ours, regular, no writer holding them, untouched for a
  // few seconds) are removed first, so they never pile up.
  bool remove_stale_temps = true;
  // Runs with the temporary path once the file is written, synced, closed
  // and has its mode, right before the rename. An error it returns ends the
  // write there, as a failed step would.
  std::function<errors::Error(const std::string& temp_path)> before_rename;
  // fsync the directory after the rename.
  bool sync_dir = true;
};

// Replaces path with data atomically: temporary file in the same directory,
// write, fsync (F_FULLFSYNC where the platform has it), close, rename, fsync
// of the directory. The temporary file is never a link; on any failure it is
// removed and path is left as it was. Errors name the step: "create temp:
// ...", "open temp: ...", "write temp: ...", "sync temp: ...", "close temp:
// ...", "rename \"<temp>\" -> \"<path>\": ...".
errors::Error WriteFileAtomic(const std::string& path, std::string_view data, const AtomicWriteOptions& opts = {});

// Flushes fd's data to stable storage: F_FULLFSYNC on macOS (plain fsync
// there leaves it in the drive's cache), fsync elsewhere. 0 or errno.
int SyncFd(int fd);

// Creates dir and its missing parents with mode (like mkdir -p).
errors::Error MkdirAll(const std::string& dir, mode_t mode);

// How ReadFile treats what it finds at the path.
struct ReadOptions {
  // Larger files are refused as "too large" without reading them whole.
  size_t max_bytes = size_t{1} << 20;
  // Follow a symbolic link in the last component, as a plain open would.
  // Without it a link fails the open with ELOOP.
  bool follow_links = true;
};

// Reads a whole regular file without ever blocking on it: the open does
// not wait for a writer (a FIFO), anything but a regular file is refused
// ("read <path>: is a directory", "read <path>: not a regular file") and so
// is one above the cap ("read <path>: too large (over 1 MiB)"). With
// `missing` given, a file that does not exist is no error: *missing is set
// and the result is empty.
errors::Result<std::string> ReadFile(const std::string& path, const ReadOptions& opts = {}, bool* missing = nullptr);
// The same checks and read on a descriptor the caller opened (non-blocking).
errors::Result<std::string> ReadOpenFile(int fd, const std::string& path, size_t max_bytes);

// Opens path with flags plus O_NOFOLLOW|O_CLOEXEC; -1 and errno on failure
// (ELOOP when path is a symbolic link).
int OpenNoFollow(const std::string& path, int flags, mode_t mode = 0600);

// A random lower-case hexadecimal string of n characters.
std::string RandomHex(size_t n);

// Path helpers: join with "/" and clean (Go's filepath.Join / Clean).
std::string JoinPath(std::string_view a, std::string_view b);
std::string CleanPath(std::string_view p);
std::string DirName(std::string_view p);
std::string BaseName(std::string_view p);

// The error text of errno as Go's os package spells the common ones
// ("no such file or directory").
std::string ErrnoText(int err);

}  // namespace brinwex::base
