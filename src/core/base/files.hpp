// File helpers for files that matter: atomic replacement (temporary file in
// the same directory, fsync, rename, fsync of the directory) and opens that
// refuse to follow a symbolic link. Failures come back as errors with the
// step named ("write temp: ...").
#pragma once

#include <sys/types.h>

#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace brinwex::base {

struct AtomicWriteOptions {
  // Mode of the new file, set on the temporary file's descriptor before the
  // first byte is written.
  mode_t mode = 0600;
  // Temporary name: "<dir>/<prefix><random><suffix>"; empty prefix means
  // "<base name>." and the default suffix is ".tmp".
  std::string temp_prefix;
  std::string temp_suffix = ".tmp";
  // fsync the directory after the rename.
  bool sync_dir = true;
};

// Replaces path with data atomically. The temporary file is created
// exclusively and without following links; on any failure it is removed
// and path is left as it was.
errors::Error WriteFileAtomic(const std::string& path, std::string_view data,
                              const AtomicWriteOptions& opts = {});

// Creates dir and its missing parents with mode (like mkdir -p).
errors::Error MkdirAll(const std::string& dir, mode_t mode);

// Reads a whole file. With `missing` given, a file that does not exist is
// no error: *missing is set and the result is empty.
errors::Result<std::string> ReadFile(const std::string& path, bool* missing = nullptr);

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
