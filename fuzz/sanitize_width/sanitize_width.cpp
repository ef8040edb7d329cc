// tui::Sanitize and the width functions. Sanitized text never holds a byte
// that could steer a terminal (C0, DEL, a C1 control, a byte that is not
// UTF-8); a cut line is never wider than its limit; cutting twice changes
// nothing more.
#include <cstdint>
#include <string>

#include "../check.hpp"
#include "tui/sanitize.hpp"
#include "tui/width.hpp"

using namespace brinwex;

namespace {

// True when s is well-formed UTF-8 without C0, DEL or C1 controls (a line
// feed only when allowed).
bool safeForTerminal(std::string_view s, bool newlines) {
  if (!fuzz::ValidUTF8(s)) return false;
  for (std::size_t i = 0; i < s.size(); i++) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if ((c < 0x20 && !(newlines && c == '\n')) || c == 0x7f) return false;
    // U+0080-U+009F are 0xC2 0x80-0x9F.
    if (c == 0xc2 && i + 1 < s.size() && static_cast<unsigned char>(s[i + 1]) <= 0x9f) return false;
  }
  return true;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const int width = data[0] % 48;
  const std::string_view text = fuzz::Text(data + 1, size - 1);

  const std::string flat = tui::Sanitize(text);
  FUZZ_CHECK(safeForTerminal(flat, false));
  FUZZ_CHECK(tui::Sanitize(flat) == flat);
  const std::string lines = tui::Sanitize(text, {.keep_newlines = true});
  FUZZ_CHECK(safeForTerminal(lines, true));

  // Widths of any text (escape sequences included) and of cut text.
  FUZZ_CHECK(tui::StringWidth(text) >= 0);
  FUZZ_CHECK(tui::Height(text) >= 1);
  const std::string cut = tui::Truncate(text, width);
  FUZZ_CHECK(tui::Width(cut) <= width);
  FUZZ_CHECK(tui::Height(cut) == tui::Height(text));
  FUZZ_CHECK(tui::Truncate(cut, width) == cut);
  const std::string tailed = tui::Truncate(text, width, "…");
  FUZZ_CHECK(tui::Width(tailed) <= width);
  FUZZ_CHECK(tui::Width(tui::Truncate(flat, width)) <= width);
  return 0;
}
