/*
 * Puts the managed block into start-up file text: upsertBlock computes the new text without
 * touching any file, and Upsert reads the file, compares and writes only on a change.
 */
#include "cli/harness/block.hpp"
#include "cli/harness/rcfile.hpp"
#include "core/base/files.hpp"

namespace brinwex::harness {

std::string upsertBlock(const std::string& text, Flavour f, const std::string& block) {
  std::string updated;
  auto spans = findBlocks(text, f);
  if (spans.empty()) {
    updated = text;
    // One newline already ends the text, so one more makes the empty line; without it two are
    // needed; an empty file gets none.
    if (!text.empty()) updated += text.back() == '\n' ? "\n" : "\n\n";
    updated += block + "\n";
  } else {
    size_t at = 0;
    for (const auto& s : spans) {
      // Each found block is replaced by its own copy of block, keeping the text between and after
      // them.
      updated.append(text, at, s.start - at);
      updated += block + "\n";
      at = s.end;
    }
    updated.append(text, at, std::string::npos);
  }
  return updated;
}

errors::Result<bool> Upsert(const std::string& path, const std::string& flavour, const std::string& block, bool dryRun,
                            StartupWrite* how) {
  auto old = ReadStartupFile(path);
  if (!old) return old.error();
  const std::string& text = *old;
  const std::string updated = upsertBlock(text, normaliseFlavour(flavour), block);
  if (updated == text) return false;
  if (dryRun) return true;
  if (auto err = WriteStartupFile(path, updated, how)) return err;
  return true;
}

}  // namespace brinwex::harness
