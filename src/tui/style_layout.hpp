// Layout helpers on rendered blocks (strings of lines joined by "\n"): joining
// blocks side by side or one above the other, and placing a block in a larger
// area. All measure in display cells (tui/width.hpp) and fill with plain
// spaces; none fails.
#pragma once

#include <string>
#include <string_view>
#include <vector>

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

}  // namespace brinwex::tui
