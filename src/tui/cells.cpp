#include "tui/cells.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstring>

#include "tui/width.hpp"

namespace brinwex::tui::cells {
namespace {

constexpr std::uint32_t kKindMask = 0xffu << 24;
constexpr std::uint32_t kValueMask = 0xffffffu;

// The SGR parameters nums[0, n) of an "ESC [ ... m" sequence applied to
// pen; false for anything not modelled here (private markers, blinking fast,
// double underline, fonts, ...).
bool ApplySGR(const int* nums, int n, Pen& pen) {
  // A colour given as "38;5;n" or "38;2;r;g;b" starting at nums[i].
  auto extended = [&](int& i, Colour& out) {
    if (i + 1 >= n) return false;
    if (nums[i + 1] == 5) {
      if (i + 2 >= n || nums[i + 2] > 255) return false;
      out = kIndexed | Colour(nums[i + 2]);
      i += 2;
      return true;
    }
    if (nums[i + 1] == 2) {
      if (i + 4 >= n || nums[i + 2] > 255 || nums[i + 3] > 255 || nums[i + 4] > 255) return false;
      out = kRGB | Colour(nums[i + 2]) << 16 | Colour(nums[i + 3]) << 8 | Colour(nums[i + 4]);
      i += 4;
      return true;
    }
    return false;
  };
  for (int i = 0; i < n; ++i) {
    const int p = nums[i];
    switch (p) {
      case 0: pen = Pen{}; break;
      case 1: pen.attrs |= kBold; break;
      case 2: pen.attrs |= kFaint; break;
      case 3: pen.attrs |= kItalic; break;
      case 4: pen.attrs |= kUnderline; break;
      case 5: pen.attrs |= kBlink; break;
      case 7: pen.attrs |= kReverse; break;
      case 8: pen.attrs |= kConceal; break;
      case 9: pen.attrs |= kStrike; break;
      case 22: pen.attrs &= ~(kBold | kFaint); break;
      case 23: pen.attrs &= ~kItalic; break;
      case 24: pen.attrs &= ~kUnderline; break;
      case 25: pen.attrs &= ~kBlink; break;
      case 27: pen.attrs &= ~kReverse; break;
      case 28: pen.attrs &= ~kConceal; break;
      case 29: pen.attrs &= ~kStrike; break;
      case 38:
        if (!extended(i, pen.fg)) return false;
        break;
      case 39: pen.fg = 0; break;
      case 48:
        if (!extended(i, pen.bg)) return false;
        break;
      case 49: pen.bg = 0; break;
      default:
        if (p >= 30 && p <= 37) {
          pen.fg = kBasic | Colour(p - 30);
        } else if (p >= 40 && p <= 47) {
          pen.bg = kBasic | Colour(p - 40);
        } else if (p >= 90 && p <= 97) {
          pen.fg = kBasic | Colour(p - 90 + 8);
        } else if (p >= 100 && p <= 107) {
          pen.bg = kBasic | Colour(p - 100 + 8);
        } else {
          return false;
        }
    }
  }
  return true;
}

// The decimal digits of 0-255, as the parameters use them.
struct Decimal {
  char d[4];
  std::uint8_t n;
};
constexpr std::array<Decimal, 256> MakeDecimals() {
  std::array<Decimal, 256> t{};
  for (unsigned v = 0; v < 256; ++v) {
    Decimal& x = t[v];
    if (v >= 100) x.d[x.n++] = char('0' + v / 100);
    if (v >= 10) x.d[x.n++] = char('0' + v / 10 % 10);
    x.d[x.n++] = char('0' + v % 10);
  }
  return t;
}
constexpr std::array<Decimal, 256> kDecimals = MakeDecimals();

// SGR parameters being built, on the stack: the longest change of pen
// takes under 80 bytes, the buffer has room for more.
// The parameters follow "ESC [" in d, so that the whole sequence is
// appended at once.
struct Params {
  Params() {
    d[0] = '\x1b';
    d[1] = '[';
  }
  char d[128];
  char* p = d + 2;
  bool empty() const { return p == d + 2; }
  std::size_t size() const { return std::size_t(p - d) - 2; }
  void clear() { p = d + 2; }
  void push(char c) { *p++ = c; }
};

void Num(Params& out, unsigned v) {
  if (v < 256) {
    const Decimal& x = kDecimals[v];
    std::memcpy(out.p, x.d, 4);
    out.p += x.n;
    return;
  }
  char buf[12];
  int n = 0;
  do {
    buf[n++] = char('0' + v % 10);
    v /= 10;
  } while (v);
  while (n) out.push(buf[--n]);
}

void Param(Params& out, unsigned v) {
  if (!out.empty()) out.push(';');
  Num(out, v);
}

// The parameters that set colour c as foreground (base 30) or background (base 40).
void ColourParams(Params& out, Colour c, unsigned base) {
  const Colour kind = c & kKindMask, v = c & kValueMask;
  if (c == 0) {
    Param(out, base + 9);
  } else if (kind == kBasic) {
    Param(out, v < 8 ? base + v : base + 60 + (v - 8));
  } else if (kind == kIndexed) {
    Param(out, base + 8);
    Param(out, 5);
    Param(out, v);
  } else {
    if (!out.empty()) out.push(';');
    std::memcpy(out.p, base == 30 ? "38;2;" : "48;2;", 5);
    out.p += 5;
    Num(out, v >> 16);
    out.push(';');
    Num(out, (v >> 8) & 0xff);
    out.push(';');
    Num(out, v & 0xff);
  }
}

struct AttrCode {
  std::uint16_t attr;
  unsigned on, off;
};
constexpr AttrCode kAttrCodes[] = {
    {kBold, 1, 22},      {kFaint, 2, 22},   {kItalic, 3, 23},  {kUnderline, 4, 24},
    {kBlink, 5, 25},     {kReverse, 7, 27}, {kConceal, 8, 28}, {kStrike, 9, 29},
};

// The decimal digits of v.
std::size_t Digits(unsigned v) {
  if (v < 256) return kDecimals[v].n;
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// The length of what ColourParams appends for a colour other than the
// default, less its separator.
std::size_t ColourParamsSize(Colour c, unsigned base) {
  const Colour kind = c & kKindMask, v = c & kValueMask;
  if (kind == kBasic) return Digits(v < 8 ? base + v : base + 60 + (v - 8));
  if (kind == kIndexed) return 5 + Digits(v);
  return 7 + Digits(v >> 16) + Digits((v >> 8) & 0xff) + Digits(v & 0xff);
}

// The length of the parameters of a reset followed by all of `to`: "0"
// and AllParams (nothing for the default pen).
std::size_t FullSize(const Pen& to) {
  if (to == Pen{}) return 0;
  std::size_t n = 1 + 2 * std::size_t(std::popcount(unsigned(to.attrs & 0xff)));
  if (to.fg) n += 1 + ColourParamsSize(to.fg, 30);
  if (to.bg) n += 1 + ColourParamsSize(to.bg, 40);
  return n;
}

void AllParams(Params& out, const Pen& to) {
  for (const AttrCode& a : kAttrCodes) {
    if (to.attrs & a.attr) Param(out, a.on);
  }
  if (to.fg) ColourParams(out, to.fg, 30);
  if (to.bg) ColourParams(out, to.bg, 40);
}

// True for the three bytes at s[i] when they encode a code point one cell
// wide that never joins what follows it: box drawing, block elements,
// geometric shapes (U+2500-U+25FF) and braille (U+2800-U+28FF), less the
// two wide squares U+25FD and U+25FE. A frame holds them by the hundred;
// the scanner gives them the same single cell.
bool SimpleNarrow(std::string_view s, std::size_t i) {
  if (i + 2 >= s.size() || static_cast<unsigned char>(s[i]) != 0xe2) return false;
  const unsigned char b = static_cast<unsigned char>(s[i + 1]);
  const unsigned char c = static_cast<unsigned char>(s[i + 2]);
  if (b == 0x97 && (c == 0xbd || c == 0xbe)) return false;
  return ((b >= 0x94 && b <= 0x97) || (b >= 0xa0 && b <= 0xa3)) && (c & 0xc0) == 0x80;
}

// True for the three bytes at s[i] when they encode a CJK unified
// ideograph (U+4E00-U+9FFF): two cells wide, and nothing before it joins
// it.
bool SimpleWide(std::string_view s, std::size_t i) {
  if (i + 2 >= s.size()) return false;
  const unsigned char a = static_cast<unsigned char>(s[i]);
  const unsigned char b = static_cast<unsigned char>(s[i + 1]);
  const unsigned char c = static_cast<unsigned char>(s[i + 2]);
  return a >= 0xe4 && a <= 0xe9 && (a != 0xe4 || b >= 0xb8) && (b & 0xc0) == 0x80 && (c & 0xc0) == 0x80;
}

// Whether the character at s[i] (if any) starts a new cell whatever came
// before it: ASCII, an escape, or one of the characters above.
bool Breaks(std::string_view s, std::size_t i) {
  return i >= s.size() || static_cast<unsigned char>(s[i]) < 0x80 || SimpleNarrow(s, i) || SimpleWide(s, i);
}

// Reads "38;2;r;g;b" or "48;2;r;g;b" and the final "m" from s[i] into
// pen: the index after the "m", or 0 (pen unchanged) when s[i] starts
// anything else, a number of more than three digits or over 255 among it.
std::size_t ReadTrueColour(std::string_view s, std::size_t i, Pen& pen) {
  const std::size_t n = s.size();
  if (n - i < 11 || (s[i] != '3' && s[i] != '4') || s[i + 1] != '8' || s[i + 2] != ';' || s[i + 3] != '2' ||
      s[i + 4] != ';') {
    return 0;
  }
  std::size_t j = i + 5;
  unsigned v[3];
  for (int k = 0; k < 3; ++k) {
    unsigned x = 0;
    const std::size_t start = j;
    while (j < n && j - start < 3) {
      const unsigned d = static_cast<unsigned char>(s[j]) - unsigned('0');
      if (d > 9) break;
      x = x * 10 + d;
      ++j;
    }
    if (j == start || j == n || s[j] != (k < 2 ? ';' : 'm') || x > 255) return 0;
    v[k] = x;
    ++j;
  }
  (s[i] == '3' ? pen.fg : pen.bg) = kRGB | Colour(v[0]) << 16 | Colour(v[1]) << 8 | Colour(v[2]);
  return j;
}

}  // namespace

void Row::AppendBlanks(std::size_t n, const Pen& pen) {
  if (n == 0) return;
  // Every blank shares one space of the text.
  std::uint32_t off;
  if (!text.empty() && text.back() == ' ') {
    off = std::uint32_t(text.size() - 1);
  } else {
    off = std::uint32_t(text.size());
    text.push_back(' ');
  }
  cells.insert(cells.end(), n, Cell{off, 1, 1, pen});
}

bool ReadRow(std::string_view line, int max_cells, Row& row) {
  row.Clear();
  row.cells.reserve(max_cells > 0 ? std::size_t(max_cells) : line.size());
  row.text.reserve(line.size());
  Pen pen;
  int col = 0;
  const std::size_t n = line.size();
  std::size_t i = 0;
  while (i < n) {
    const unsigned char c = static_cast<unsigned char>(line[i]);
    // Printable ASCII not followed by anything that could join it: one
    // cell, without the general scanner (most of every line).
    if (c >= 0x20 && c < 0x7f) {
      // The run of such bytes, less its last when a non-ASCII byte follows.
      std::size_t j = i + 1;
      while (j < n && static_cast<unsigned char>(line[j]) >= 0x20 && static_cast<unsigned char>(line[j]) < 0x7f) ++j;
      if (!Breaks(line, j)) --j;
      if (max_cells > 0 && col + int(j - i) > max_cells) j = i + std::size_t(std::max(0, max_cells - col));
      if (j > i) {
        const std::uint32_t off = std::uint32_t(row.text.size());
        row.text.append(line.data() + i, j - i);
        for (std::uint32_t k = 0; k < std::uint32_t(j - i); ++k) row.cells.push_back(Cell{off + k, 1, 1, pen});
        col += int(j - i);
        i = j;
        if (max_cells > 0 && col >= max_cells) break;
        continue;
      }
      if (max_cells > 0 && col >= max_cells) break;
    }
    // A box-drawing (or like) character that nothing joins: one cell.
    if (c == 0xe2 && SimpleNarrow(line, i) && Breaks(line, i + 3)) {
      if (max_cells > 0 && col >= max_cells) break;
      row.cells.push_back(Cell{std::uint32_t(row.text.size()), 3, 1, pen});
      row.text.append(line.data() + i, 3);
      ++col;
      i += 3;
      continue;
    }
    // A CJK ideograph that nothing joins: two cells, the second drawn by
    // the first.
    if (c >= 0xe4 && c <= 0xe9 && SimpleWide(line, i) && Breaks(line, i + 3)) {
      if (max_cells > 0 && col + 2 > max_cells) break;
      row.cells.push_back(Cell{std::uint32_t(row.text.size()), 3, 2, pen});
      row.cells.push_back(Cell{0, 0, 0, pen});
      row.text.append(line.data() + i, 3);
      col += 2;
      i += 3;
      continue;
    }
    if (c == 0x1b && i + 1 < n && line[i + 1] == '[') {
      // A true colour alone ("38;2;r;g;b" or "48;2;r;g;b"), the sequence
      // a theme writes most: read without the general list of numbers.
      if (const std::size_t j = ReadTrueColour(line, i + 2, pen); j != 0) {
        i = j;
        continue;
      }
      // Its numbers, read as the bytes go by: up to 32, an empty one is 0.
      // Any byte but a digit, ";" or the final "m" makes a sequence not
      // modelled here (sub-parameters, private markers, other finals).
      int nums[32];
      int count = 0, cur = 0;
      std::size_t j = i + 2;
      for (;; ++j) {
        if (j == n) return false;
        const unsigned d = static_cast<unsigned char>(line[j]) - unsigned('0');
        if (d <= 9) {
          cur = cur * 10 + int(d);
          if (cur > 100000) return false;
        } else if (line[j] == ';') {
          if (count == 32) return false;
          nums[count++] = cur;
          cur = 0;
        } else {
          break;
        }
      }
      if (line[j] != 'm' || count == 32) return false;
      nums[count++] = cur;
      if (count == 1 && cur == 0) {
        pen = Pen{};
      } else if (!ApplySGR(nums, count, pen)) {
        return false;
      }
      i = j + 1;
      continue;
    }
    Scanner sc(line.substr(i));
    Piece p;
    if (!sc.Next(p)) break;
    i += p.text.size();
    if (p.escape) return false;  // not SGR: OSC, DCS, a lone ESC, ...
    const unsigned char c0 = static_cast<unsigned char>(p.text[0]);
    if (c0 < 0x20 || c0 == 0x7f) return false;
    if (p.width <= 0) {
      // A mark with nothing to join: kept only where a cell precedes it
      // (its text is then the last of the row's text).
      if (row.cells.empty()) return false;
      std::size_t lead = row.cells.size() - 1;
      while (lead > 0 && row.cells[lead].len == 0) --lead;
      Cell& cell = row.cells[lead];
      if (cell.off + cell.len != row.text.size() || cell.len + p.text.size() > 0xffff) return false;
      row.text += p.text;
      cell.len = std::uint16_t(cell.len + p.text.size());
      continue;
    }
    if (max_cells > 0 && col + p.width > max_cells) break;
    if (p.text.size() > 0xffff || p.width > 255) return false;
    row.cells.push_back(Cell{std::uint32_t(row.text.size()), std::uint16_t(p.text.size()), std::uint8_t(p.width), pen});
    row.text += p.text;
    for (int k = 1; k < p.width; ++k) row.cells.push_back(Cell{0, 0, 0, pen});
    col += p.width;
  }
  return true;
}

void AppendPen(std::string& out, const Pen& from, bool from_known, const Pen& to) {
  if (from_known && from == to) return;
  Params delta;
  bool useDelta = false;
  if (from_known) {
    bool ended_intensity = false;
    const std::uint16_t dropped = from.attrs & ~to.attrs;
    std::uint16_t added = to.attrs & ~from.attrs;
    for (const AttrCode& a : kAttrCodes) {
      if (!dropped) break;
      if (!(dropped & a.attr)) continue;
      if (a.off == 22) {
        // 22 ends bold and faint together: whichever `to` keeps comes back.
        if (!ended_intensity) Param(delta, 22);
        ended_intensity = true;
        added |= to.attrs & (kBold | kFaint);
      } else {
        Param(delta, a.off);
      }
    }
    for (const AttrCode& a : kAttrCodes) {
      if (!added) break;
      if (added & a.attr) Param(delta, a.on);
    }
    if (from.fg != to.fg) ColourParams(delta, to.fg, 30);
    if (from.bg != to.bg) ColourParams(delta, to.bg, 40);
    // Against a reset and everything of `to` ("ESC [ m" is the reset
    // alone). With nothing ended (no attribute dropped, no colour back to
    // the default) the changes are some of the parameters that form
    // writes after its "0": always the shorter.
    const bool only_sets = dropped == 0 && (to.fg != 0 || from.fg == 0) && (to.bg != 0 || from.bg == 0);
    useDelta = only_sets || delta.size() <= FullSize(to);
  }
  if (!useDelta) {
    delta.clear();
    if (!(to == Pen{})) {
      delta.push('0');
      AllParams(delta, to);
    }
  }
  delta.push('m');
  out.append(delta.d, std::size_t(delta.p - delta.d));
}

}  // namespace brinwex::tui::cells
