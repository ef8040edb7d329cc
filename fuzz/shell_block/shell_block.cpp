// The managed block in shell start-up files: setup's upsert and clean-up's
// remover on any text. The first byte picks the shell; the rest is the
// file. Upserting twice changes nothing more than once, and removing after
// an upsert gives back the text as it was (less any blocks it already
// held; a last line without its line feed gains one). Stray fences of the
// text may pair up once the block between them is gone, so the remover's
// output is compared with its output on the text itself.
#include <cstdint>
#include <string>

#include "../check.hpp"
#include "cli/cleanup/rcedit/rcedit.hpp"
#include "cli/harness/block.hpp"

using namespace brinwex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  static const char* const kShells[] = {"zsh", "bash", "fish", "powershell"};
  const std::string shell = kShells[data[0] % 4];
  const std::string text(fuzz::Text(data + 1, size - 1));
  const harness::Flavour f = harness::normaliseFlavour(shell);
  const std::string block = harness::BuildBlock(shell, 7878, {harness::KindClaudeCode, harness::KindCodex});

  const std::string once = harness::upsertBlock(text, f, block);
  FUZZ_CHECK(harness::upsertBlock(once, f, block) == once);
  FUZZ_CHECK(!harness::findBlocks(once, f).empty());

  const std::string removed = cleanup::rcedit::removeBlocks(once, shell);
  if (harness::findBlocks(text, f).empty()) {
    std::string want = text;
    if (!want.empty() && want.back() != '\n') want += '\n';
    FUZZ_CHECK(removed == want);
  } else {
    FUZZ_CHECK(removed == cleanup::rcedit::removeBlocks(text, shell));
  }
  return 0;
}
