/*
 * Strips the managed blocks that harness::findBlocks locates and joins the kept text back
 * together. The file is rewritten only when something was removed and the run is not a dry run.
 */
#include "cli/cleanup/rcedit/rcedit.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "cli/harness/block.hpp"
#include "cli/harness/rcfile.hpp"
#include "core/base/files.hpp"

namespace brinwex::cleanup::rcedit {

std::string removeBlocks(const std::string& text, const std::string& shell) {
  auto spans = harness::findBlocks(text, harness::normaliseFlavour(shell));
  std::string out;
  size_t at = 0;
  for (const auto& s : spans) {
    size_t start = s.start;
    // The separating empty line before the block: the kept text ends in
    // "\n\n" (or is a single "\n" at the very start).
    if (start > at && text[start - 1] == '\n' && (start == 1 || text[start - 2] == '\n')) {
      // Example: in "a\n\n<block>" the block starts at 3; text[2] and text[1] are both '\n', so
      // start becomes 2 and the kept text is "a\n".
      start -= 1;
    }
    out.append(text, at, start - at);
    at = s.end;
  }
  out.append(text, at, std::string::npos);
  return out;
}

errors::Result<bool> Remove(const std::string& path, const std::string& shell, bool dryRun,
                            harness::StartupWrite* how) {
  struct stat st;
  if (::stat(path.c_str(), &st) != 0) {
    if (errno == ENOENT) return false;
    return errors::Error::New("stat " + path + ": " + base::ErrnoText(errno));
  }
  auto text = harness::ReadStartupFile(path);
  if (!text) return text.error();
  std::string updated = removeBlocks(*text, shell);
  // Equal text means no block was found, so the file is never written.
  if (updated == *text) return false;
  if (dryRun) return true;
  if (auto err = harness::WriteStartupFile(path, updated, how)) return err;
  return true;
}

}  // namespace brinwex::cleanup::rcedit
