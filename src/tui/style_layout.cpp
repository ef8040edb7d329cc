/*
 * Lays out rendered text blocks (lines joined by "\n") by display cells rather than bytes. measure
 * splits a block into lines with their widths, and split turns a count of free cells into before
 * and after amounts for a Position; the join and place functions are built on these two. The
 * string helpers pad, cut, centre or fit text using StringWidth and Truncate. Place widens the
 * block first and then adds rows, so the added blank rows take the widened block's width.
 */
#include "tui/style_layout.hpp"

#include <algorithm>

#include "tui/width.hpp"

namespace brinwex::tui {

namespace {

// lines are views into the measured text, so that text must outlive the Measured; widths[i]
// belongs to lines[i], and width is their maximum.
struct Measured {
  std::vector<std::string_view> lines;
  std::vector<int> widths;
  int width = 0;
};

// An empty string gives one empty line of width 0, and a trailing "\n" gives a final empty line:
// "ab\n" yields {"ab", ""} with widths {2, 0}.
Measured measure(std::string_view s) {
  Measured b;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = s.find('\n', start);
    // With no newline left, the length passed is npos, so substr takes the rest of the string.
    const auto line = s.substr(start, nl == std::string_view::npos ? nl : nl - start);
    b.lines.push_back(line);
    b.widths.push_back(StringWidth(line));
    b.width = std::max(b.width, b.widths.back());
    if (nl == std::string_view::npos) break;
    start = nl + 1;
  }
  return b;
}

// Free cells split by position: {before, after}.
std::pair<int, int> split(int gap, Position pos) {
  switch (pos) {
    case Position::Start: return {0, gap};
    case Position::End: return {gap, 0};
    // A gap of 5 gives {2, 3}, so the odd cell goes after the block.
    case Position::Center: return {gap / 2, gap - gap / 2};
  }
  // Any other value of pos falls back to Start's split.
  return {0, gap};
}

void spaces(std::string& out, int n) {
  if (n > 0) out.append(std::size_t(n), ' ');
}

constexpr std::string_view kEllipsis = "…";

// The longest prefix of s whose width plus one is at most w, then "…";
// w >= 1.
std::string cutWithEllipsis(std::string_view s, int w) {
  if (w <= 1) return std::string(kEllipsis);
  return Truncate(s, w, kEllipsis);
}

std::string joinH(const std::vector<std::string_view>& in, Position pos) {
  if (in.empty()) return "";
  std::vector<Measured> blocks;
  blocks.reserve(in.size());
  std::size_t rows = 0, bytes = 0;
  for (auto s : in) {
    blocks.push_back(measure(s));
    rows = std::max(rows, blocks.back().lines.size());
    bytes += s.size();
  }
  std::string out;
  // The extra 16 bytes per row only estimate the padding and newlines to come; it is a capacity
  // hint, not a limit.
  out.reserve(bytes + rows * 16);
  for (std::size_t r = 0; r < rows; ++r) {
    if (r > 0) out.push_back('\n');
    for (const Measured& b : blocks) {
      // A block's free rows are rows minus its line count, and before is how many blank rows
      // precede it. With 4 rows, a one-line block and Center, split(3) gives {1, 2}: row 1 shows
      // the line, and rows 0, 2 and 3 are spaces.
      const auto [before, after] = split(int(rows - b.lines.size()), pos);
      (void)after;
      const long idx = long(r) - before;
      if (idx < 0 || idx >= long(b.lines.size())) {
        spaces(out, b.width);
        continue;
      }
      out.append(b.lines[std::size_t(idx)]);
      // Padding each line to its block's own width makes the next block start at the same column
      // on every row.
      spaces(out, b.width - b.widths[std::size_t(idx)]);
    }
  }
  return out;
}

// Empty input gives "". Unlike joinH, blocks are not made rectangular first; each line is aligned
// against the widest line of all blocks. With width 5 and Center, a 2-cell line gets 1 space
// before it and 2 after.
std::string joinV(const std::vector<std::string_view>& in, Position pos) {
  std::vector<Measured> blocks;
  int width = 0;
  for (auto s : in) {
    blocks.push_back(measure(s));
    width = std::max(width, blocks.back().width);
  }
  std::string out;
  bool first = true;
  for (const Measured& b : blocks) {
    for (std::size_t i = 0; i < b.lines.size(); ++i) {
      // first spans all blocks, so a "\n" also separates the last line of one block from the first
      // line of the next.
      if (!first) out.push_back('\n');
      first = false;
      const auto [before, after] = split(width - b.widths[i], pos);
      spaces(out, before);
      out.append(b.lines[i]);
      spaces(out, after);
    }
  }
  return out;
}

}  // namespace

std::string JoinHorizontal(const std::vector<std::string>& blocks, Position pos) {
  return joinH(std::vector<std::string_view>(blocks.begin(), blocks.end()), pos);
}
std::string JoinHorizontal(Position pos, std::initializer_list<std::string_view> blocks) {
  return joinH(std::vector<std::string_view>(blocks), pos);
}
std::string JoinVertical(const std::vector<std::string>& blocks, Position pos) {
  return joinV(std::vector<std::string_view>(blocks.begin(), blocks.end()), pos);
}
std::string JoinVertical(Position pos, std::initializer_list<std::string_view> blocks) {
  return joinV(std::vector<std::string_view>(blocks), pos);
}

std::string PlaceHorizontal(int width, Position pos, std::string_view block) {
  const Measured b = measure(block);
  // The lines of a block that already fills the width are not even padded to one another.
  if (width <= b.width) return std::string(block);
  std::string out;
  out.reserve(block.size() + b.lines.size() * std::size_t(width - b.width + 1));
  for (std::size_t i = 0; i < b.lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    // The block is made rectangular first, then the free cells are split.
    const auto [before, after] = split(width - b.width, pos);
    spaces(out, before);
    out.append(b.lines[i]);
    spaces(out, b.width - b.widths[i] + after);
  }
  return out;
}

std::string PlaceVertical(int height, Position pos, std::string_view block) {
  const Measured b = measure(block);
  const int rows = int(b.lines.size());
  if (height <= rows) return std::string(block);
  const auto [above, below] = split(height - rows, pos);
  // Blank rows are as wide as the widest line; the block's own lines are left as they are.
  const std::string blank(std::size_t(b.width), ' ');
  std::string out;
  out.reserve(block.size() + std::size_t(height - rows) * (blank.size() + 1));
  for (int i = 0; i < above; ++i) {
    out.append(blank);
    out.push_back('\n');
  }
  out.append(block);
  for (int i = 0; i < below; ++i) {
    out.push_back('\n');
    out.append(blank);
  }
  return out;
}

std::string Place(int width, int height, Position hpos, Position vpos, std::string_view block) {
  return PlaceVertical(height, vpos, PlaceHorizontal(width, hpos, block));
}

std::string spaces(int n) { return std::string(std::size_t(std::max(n, 0)), ' '); }

std::string padRight(std::string_view s, int w) {
  const int sw = StringWidth(s);
  if (sw == w) return std::string(s);
  if (sw < w) return std::string(s) + spaces(w - sw);
  return cutWithEllipsis(s, w);
}

std::string truncateValue(std::string_view s, int w) {
  // Unlike padRight, a w of 0 or less returns s unchanged rather than an ellipsis.
  if (w <= 0 || StringWidth(s) <= w) return std::string(s);
  return cutWithEllipsis(s, w);
}

std::string centerString(std::string_view s, int w) {
  const int sw = StringWidth(s);
  if (sw >= w) return std::string(s);
  // With w 7 and a 2-cell s, left is 2 and right is 3.
  const int left = (w - sw) / 2;
  return spaces(left) + std::string(s) + spaces(w - sw - left);
}

std::string centerLine(std::string_view s, int w) {
  const int sw = StringWidth(s);
  if (sw >= w) return std::string(s);
  // Nothing is added after s, so the result is sw + (w - sw) / 2 cells wide.
  return spaces((w - sw) / 2) + std::string(s);
}

std::string centerBlock(std::string_view s, int w) {
  const std::vector<std::string> lines = splitLines(s);
  int widest = 0;
  for (const auto& l : lines) widest = std::max(widest, StringWidth(l));
  if (widest >= w) return std::string(s);
  const std::string pad = spaces((w - widest) / 2);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += pad;
    out += lines[i];
  }
  return out;
}

// block is taken by value so each line's text can be moved into out; the stored widths are
// trusted, not measured again, and each grows by pad.
void centerLines(Block block, int w, Block& out) {
  int widest = 0;
  for (const Line& l : block.Lines()) widest = std::max(widest, l.width);
  const int pad = widest >= w ? 0 : (w - widest) / 2;
  for (Line& l : block.Lines()) {
    if (pad > 0) l.text.insert(0, std::size_t(pad), ' ');
    out.Push(std::move(l.text), l.width + pad);
  }
}

std::string fitBlock(std::string_view text, int width, int height) {
  // Sizes below 1 are raised to 1, so the result always has at least one cell.
  const int w = std::max(width, 1);
  const int h = std::max(height, 1);
  const std::vector<std::string> lines = splitLines(text);
  std::vector<std::string> out;
  out.reserve(std::size_t(h));
  for (int i = 0; i < h; ++i) {
    std::string line = i < int(lines.size()) ? lines[std::size_t(i)] : std::string();
    // The two-argument Truncate adds no ellipsis.
    if (StringWidth(line) > w) line = Truncate(line, w);
    // A wide character that would cross the edge leaves one cell to fill.
    line += spaces(w - StringWidth(line));
    out.push_back(std::move(line));
  }
  return joinLines(out);
}

// Splits the same way as measure but returns owning copies: "a\n" gives {"a", ""}.
std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

// The inverse of splitLines; an empty vector gives "", as does {""}.
std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace brinwex::tui
