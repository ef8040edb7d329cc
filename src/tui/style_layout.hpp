// Layout helpers on rendered blocks (strings of lines joined by "\n"): joining
// blocks side by side or one above the other, placing a block in a larger
// area, and padding, cutting, centring and fitting text to a number of
// cells. All measure in display cells (tui/width.hpp; escape sequences count
// none) and fill with plain spaces; none fails. "Cut" keeps a prefix of
// whole characters.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "tui/block.hpp"

namespace brinwex::tui {

// Where a block sits in free space: Start is left or top, End right or
// bottom. Center splits the free cells in two, an odd cell going to the
// right or to the bottom.
enum class Position { Start, Center, End };
inline constexpr Position Top = Position::Start;
inline constexpr Position Left = Position::Start;
inline constexpr Position Center = Position::Center;
inline constexpr Position Bottom = Position::End;
inline constexpr Position Right = Position::End;

// Blocks side by side. Each block is first made rectangular (its lines
// filled with spaces to its widest line); shorter blocks get rows of spaces
// where pos says (Top: below, so blocks are top-aligned).
std::string JoinHorizontal(const std::vector<std::string>& blocks, Position pos = Top);
std::string JoinHorizontal(Position pos, std::initializer_list<std::string_view> blocks);

// Blocks one above the other, narrower lines filled with spaces to the widest
// line on the side pos says (Left: spaces on the right).
std::string JoinVertical(const std::vector<std::string>& blocks, Position pos = Left);
std::string JoinVertical(Position pos, std::initializer_list<std::string_view> blocks);

// The block in an area width cells wide: every line filled to the block's
// width and then placed by pos. A block as wide as the area or wider is
// returned unchanged.
std::string PlaceHorizontal(int width, Position pos, std::string_view block);
// The block in an area height rows high: rows of spaces (block width) above
// and below by pos. A block as high as the area or higher is unchanged.
std::string PlaceVertical(int height, Position pos, std::string_view block);
// Both: horizontally, then vertically; in each direction only when the area
// is larger than the block.
std::string Place(int width, int height, Position hpos, Position vpos, std::string_view block);

// s filled with spaces to exactly w cells; a wider s is cut to w - 1 cells
// and ends in "…" ("…" alone when w <= 1). The cut result may be one cell
// short of w when a wide character does not fit.
std::string padRight(std::string_view s, int w);
// n spaces ("" for n <= 0).
std::string spaces(int n);

// s cut to at most w cells with a final "…"; unchanged when w <= 0 or s
// fits. Never pads.
std::string truncateValue(std::string_view s, int w);

// s centred in w cells, the odd free cell on the right; s itself when it is
// w cells wide or wider.
std::string centerString(std::string_view s, int w);
// The left half of the free cells in front of s, nothing after it.
std::string centerLine(std::string_view s, int w);
// Every line of the block moved right by half the free cells of its widest
// line, so the block keeps its left edge; unchanged when that line fills w.
std::string centerBlock(std::string_view s, int w);
// The same for lines whose widths are known, added to out.
void centerLines(Block block, int w, Block& out);

// text as exactly max(height, 1) lines of exactly max(width, 1) cells:
// missing lines are empty, wider lines are cut (escapes kept, no marker),
// narrower ones filled with spaces.
std::string fitBlock(std::string_view text, int width, int height);

// Splits at "\n" (an empty text is one empty line).
std::vector<std::string> splitLines(std::string_view s);
// Joins with "\n".
std::string joinLines(const std::vector<std::string>& lines);

}  // namespace brinwex::tui
