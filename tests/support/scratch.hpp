// Where tests make their scratch files and folders: under $TMPDIR, the
// private folder that scripts/test gives each run and checks for leftovers
// afterwards (/tmp only when TMPDIR is unset), so that what a test that
// aborts leaves behind is found there. Declared in the global namespace:
// tests in brinwex's namespaces name GoogleTest's as plain `testing`, which a
// brinwex::testing seen from here would hide.
#pragma once

#include <stdlib.h>

#include <string>

// The folder scratch files go in.
inline std::string ScratchRoot() {
  const char* dir = ::getenv("TMPDIR");
  return dir && *dir ? dir : "/tmp";
}

// ScratchRoot()/name, which the caller makes (a template for mkstemp, a
// path that must not exist).
inline std::string ScratchPath(const std::string& name) { return ScratchRoot() + "/" + name; }

// A new folder ScratchRoot()/<prefix>-XXXXXX (mkdtemp, mode 0700): its
// path, or "" when it cannot be made.
inline std::string MakeScratchDir(const std::string& prefix) {
  std::string path = ScratchPath(prefix + "-XXXXXX");
  return ::mkdtemp(path.data()) ? path : std::string();
}
