#include "tui/width.hpp"

#include <utf8proc.h>

namespace brinwex::tui {

namespace {

constexpr unsigned char kEscByte = 0x1b;

bool isFinalCSI(unsigned char c) { return c >= 0x40 && c <= 0x7e; }

// Length of the escape sequence that starts at s[i] (an ESC).
std::size_t escapeLength(std::string_view s, std::size_t i) {
  const std::size_t n = s.size();
  if (i + 1 >= n) return n - i;
  const unsigned char kind = static_cast<unsigned char>(s[i + 1]);
  std::size_t j = i + 2;
  if (kind == '[') {
    while (j < n && !isFinalCSI(static_cast<unsigned char>(s[j]))) ++j;
    return (j < n ? j + 1 : n) - i;
  }
  if (kind == ']' || kind == 'P' || kind == 'X' || kind == '^' || kind == '_') {
    while (j < n) {
      const unsigned char c = static_cast<unsigned char>(s[j]);
      if (c == 0x07 && kind == ']') return j + 1 - i;
      if (c == kEscByte && j + 1 < n && s[j + 1] == '\\') return j + 2 - i;
      ++j;
    }
    return n - i;
  }
  return 2;
}

// Cells a code point takes as terminals count them (glibc's wcwidth, which
// tmux uses): combining and enclosing marks none, spacing marks (the
// vowel signs of Thai, Bengali, Tamil, Khmer, ...) a cell of their own, the
// medial and final jamo of a decomposed Hangul syllable none, the rest as
// utf8proc's East Asian width says (format characters such as the
// zero-width joiner and the variation selectors: none).
int codepointWidth(utf8proc_int32_t cp) {
  if (cp >= 0x1160 && cp <= 0x11ff) return 0;  // Hangul jungseong and jongseong
  if (cp >= 0xd7b0 && cp <= 0xd7ff) return 0;  // their extension
  if (cp >= 0x4dc0 && cp <= 0x4dff) return 2;  // Yijing hexagrams: wide as their CJK neighbours
  const int w = utf8proc_charwidth(cp);
  switch (utf8proc_category(cp)) {
    case UTF8PROC_CATEGORY_MN:
    case UTF8PROC_CATEGORY_ME: return 0;
    case UTF8PROC_CATEGORY_MC: return w >= 2 ? 2 : 1;
    default: break;
  }
  if (w <= 0) return 0;
  return w > 2 ? 2 : w;
}

constexpr utf8proc_int32_t kZeroWidthJoiner = 0x200d;

// True for the three bytes at s[i] when they encode a code point that is
// one cell wide and never joins what follows it: box drawing, block
// elements, geometric shapes (U+2500-U+25FF) and braille (U+2800-U+28FF),
// less the two wide squares U+25FD and U+25FE (emoji presentation). The
// dashboard draws these by the hundred in every frame.
bool simpleWide1(std::string_view s, std::size_t i) {
  if (i + 2 >= s.size() || static_cast<unsigned char>(s[i]) != 0xe2) return false;
  const unsigned char b = static_cast<unsigned char>(s[i + 1]);
  const unsigned char c = static_cast<unsigned char>(s[i + 2]);
  if (b == 0x97 && (c == 0xbd || c == 0xbe)) return false;
  return ((b >= 0x94 && b <= 0x97) || (b >= 0xa0 && b <= 0xa3)) && (c & 0xc0) == 0x80;
}

// True when a cluster that ends before s[i] cannot be extended by s[i].
bool certainBreak(std::string_view s, std::size_t i) {
  if (i >= s.size()) return true;
  const unsigned char c = static_cast<unsigned char>(s[i]);
  return c < 0x80 || simpleWide1(s, i);
}

}  // namespace

bool Scanner::Next(Piece& out) {
  const std::size_t n = s_.size();
  if (pos_ >= n) return false;
  const std::size_t start = pos_;
  const unsigned char c = static_cast<unsigned char>(s_[pos_]);
  if (c == kEscByte) {
    pos_ += escapeLength(s_, pos_);
    out = Piece{s_.substr(start, pos_ - start), 0, true};
    return true;
  }
  if (c < 0x80) {
    // ASCII: one byte is a whole cluster unless a combining mark (or any
    // other non-ASCII code point that may join it) follows; "\r\n" is one
    // cluster too, but both halves count no cells either way.
    const bool next_ascii = pos_ + 1 >= n || static_cast<unsigned char>(s_[pos_ + 1]) < 0x80;
    if (next_ascii || c < 0x20 || c == 0x7f) {
      ++pos_;
      out = Piece{s_.substr(start, 1), (c < 0x20 || c == 0x7f) ? 0 : 1, false};
      return true;
    }
  }
  if (simpleWide1(s_, pos_) && certainBreak(s_, pos_ + 3)) {
    pos_ += 3;
    out = Piece{s_.substr(start, 3), 1, false};
    return true;
  }
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(s_.data());
  utf8proc_int32_t cp = 0;
  utf8proc_ssize_t len = utf8proc_iterate(bytes + pos_, utf8proc_ssize_t(n - pos_), &cp);
  if (len <= 0) {
    // Not UTF-8: one byte, one cell (the terminal draws a replacement).
    ++pos_;
    out = Piece{s_.substr(start, 1), 1, false};
    return true;
  }
  pos_ += std::size_t(len);
  // The cluster takes the cells of its code points added up, as a terminal
  // advances for each of them: a spacing mark moves the cursor, a
  // combining mark or variation selector does not, two regional indicators
  // (a flag) take one cell each, and a code point after a zero-width joiner
  // is drawn into the cell of what precedes the joiner.
  int width = codepointWidth(cp);
  utf8proc_int32_t state = 0;
  utf8proc_int32_t prev = cp;
  while (pos_ < n && static_cast<unsigned char>(s_[pos_]) != kEscByte) {
    utf8proc_int32_t next = 0;
    len = utf8proc_iterate(bytes + pos_, utf8proc_ssize_t(n - pos_), &next);
    if (len <= 0) break;
    if (utf8proc_grapheme_break_stateful(prev, next, &state)) break;
    if (prev != kZeroWidthJoiner) width += codepointWidth(next);
    prev = next;
    pos_ += std::size_t(len);
  }
  out = Piece{s_.substr(start, pos_ - start), width, false};
  return true;
}

int StringWidth(std::string_view text) {
  // Printable ASCII and escape sequences without the general scanner: they
  // are most of every line drawn.
  int w = 0;
  const std::size_t n = text.size();
  std::size_t i = 0;
  const auto printable = [&](std::size_t k) {
    const unsigned char c = static_cast<unsigned char>(text[k]);
    return c >= 0x20 && c < 0x7f;
  };
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(text[i]);
    if (printable(i)) {
      // A run of printable ASCII, a cell each; only its last byte may join
      // what follows the run.
      std::size_t end = i + 1;
      while (end < n && printable(end)) ++end;
      const std::size_t whole = certainBreak(text, end) ? end : end - 1;
      w += int(whole - i);
      i = whole;
      if (i == end) continue;
    } else if (c == kEscByte) {
      i += escapeLength(text, i);
      continue;
    } else if (c < 0x20 || c == 0x7f) {
      ++i;
      continue;
    } else if (simpleWide1(text, i) && certainBreak(text, i + 3)) {
      ++w;
      i += 3;
      continue;
    }
    Scanner sc(text.substr(i));
    Piece p;
    sc.Next(p);
    w += p.width;
    i += p.text.size();
  }
  return w;
}

int Width(std::string_view text) {
  int best = 0;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    const int w = StringWidth(text.substr(start, nl == std::string_view::npos ? nl : nl - start));
    if (w > best) best = w;
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return best;
}

int Height(std::string_view text) {
  int lines = 1;
  for (char c : text) {
    if (c == '\n') ++lines;
  }
  return lines;
}

std::string Strip(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  Scanner sc(text);
  Piece p;
  while (sc.Next(p)) {
    if (!p.escape) out.append(p.text);
  }
  return out;
}

namespace {

void truncateLine(std::string_view line, int width, std::string_view tail, int tail_width, std::string& out) {
  if (StringWidth(line) <= width) {
    out.append(line);
    return;
  }
  const int limit = width - tail_width;
  int used = 0;
  bool cut = false;
  Scanner sc(line);
  Piece p;
  while (sc.Next(p)) {
    if (p.escape) {
      out.append(p.text);
      continue;
    }
    if (cut) continue;
    if (used + p.width > limit) {
      cut = true;
      out.append(tail);
      continue;
    }
    used += p.width;
    out.append(p.text);
  }
}

}  // namespace

std::string Truncate(std::string_view text, int width, std::string_view tail) {
  std::string out;
  out.reserve(text.size() + tail.size());
  if (width < 0) width = 0;
  std::string cut_tail;
  int tail_width = StringWidth(tail);
  if (tail_width > width) {
    cut_tail = Truncate(tail, width);
    tail = cut_tail;
    tail_width = StringWidth(tail);
  }
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = text.find('\n', start);
    truncateLine(text.substr(start, nl == std::string_view::npos ? nl : nl - start), width, tail, tail_width, out);
    if (nl == std::string_view::npos) break;
    out.push_back('\n');
    start = nl + 1;
  }
  return out;
}

}  // namespace brinwex::tui
