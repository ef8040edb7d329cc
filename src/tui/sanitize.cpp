/*
 * Copies the text into a new string, passing printable ASCII straight through and decoding
 * everything else one code point at a time. Valid printable UTF-8 is copied byte for byte, while
 * controls, bytes that do not decode and bidirectional controls become visible replacements.
 */
#include "tui/sanitize.hpp"

#include <utf8proc.h>

#include "core/base/text.hpp"

namespace brinwex::tui {

namespace {

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// Writes one code point as UTF-8; four bytes hold the longest encoding, and utf8proc_encode_char
// reports how many it used.
void appendUTF8(std::string& out, utf8proc_int32_t cp) {
  utf8proc_uint8_t buf[4];
  const auto n = utf8proc_encode_char(cp, buf);
  out.append(reinterpret_cast<const char*>(buf), std::size_t(n));
}

// Unicode's Bidi_Control characters: the marks ALM, LRM and RLM, the
// embeddings and overrides LRE, RLE, PDF, LRO, RLO and the isolates LRI,
// RLI, FSI, PDI.
bool isBidiControl(utf8proc_int32_t cp) {
  return cp == 0x061c || cp == 0x200e || cp == 0x200f || (cp >= 0x202a && cp <= 0x202e) ||
         (cp >= 0x2066 && cp <= 0x2069);
}

}  // namespace

std::string Sanitize(std::string_view text, SanitizeOptions options) {
  std::string out;
  out.reserve(text.size());
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(text.data());
  const std::size_t n = text.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = bytes[i];
    if (c >= 0x20 && c < 0x7f) {
      out.push_back(char(c));
      ++i;
      continue;
    }
    if (c < 0x80) {
      ++i;
      if (c == '\t') {
        out.append("    ");
      } else if (options.keep_newlines && c == '\n') {
        out.push_back('\n');
      } else if (options.keep_newlines && c == '\r' && i < n && bytes[i] == '\n') {
        // "\r\n": the line break alone.
      } else if (c == 0x7f) {
        appendUTF8(out, 0x2421);
      } else {
        // Any other C0 control maps to its control picture by offset, so ESC (0x1B) becomes
        // U+241B.
        appendUTF8(out, 0x2400 + c);
      }
      continue;
    }
    utf8proc_int32_t cp = 0;
    const auto len = utf8proc_iterate(bytes + i, utf8proc_ssize_t(n - i), &cp);
    // A negative result means no valid sequence starts here, so one replacement is written and
    // decoding resumes at the very next byte.
    if (len <= 0) {
      out.append(kReplacement);
      ++i;
      continue;
    }
    if (cp >= 0x80 && cp <= 0x9f) {
      out.append(kReplacement);
    } else if (isBidiControl(cp)) {
      out.append(base::EscapeRune(char32_t(cp)));
    } else {
      out.append(text.substr(i, std::size_t(len)));
    }
    i += std::size_t(len);
  }
  return out;
}

}  // namespace brinwex::tui
