/*
 * Picks one of two stored ASCII-art wordmarks by the available width and colours it line by line.
 * RawWordmarkForWidth returns the chosen constant as a string. RenderWordmark splits that string
 * on newlines and gives each line a bold style from a three-colour cycle. Neither art ends in a
 * newline, so the output has no trailing one either.
 */
#include "ui/brand/wordmark.hpp"

#include "tui/style.hpp"

namespace brinwex::brand {

namespace {

// "brinwex", six lines.
// clang-format off
constexpr std::string_view kLarge =
    R"art( _)art" "\n"
    R"art(| |           _)art" "\n"
    R"art(| |__   _ __ (_) _ __ __      __ ___ __  __)art" "\n"
    R"art(| '_ \ | '__|| || '_ \\ \ /\ / // _ \\ \/ /)art" "\n"
    R"art(| |_) || |   | || | | |\ V  V /|  __/ >  <)art" "\n"
    R"art(|_.__/ |_|   |_||_| |_| \_/\_/  \___|/_/\_\)art";

// "Bwex", five lines, for narrow places.
constexpr std::string_view kCompact =
    R"art( ____)art" "\n"
    R"art(| __ ))art" "\n"
    R"art(|  _ \ __ __ __ ___ __ __)art" "\n"
    R"art(| |_) |\ V  V // -_)\ \ /)art" "\n"
    R"art(|____/  \_/\_/ \___|/_\_\)art";
// clang-format on

}  // namespace

std::string RawWordmarkForWidth(int width) { return std::string(width >= kLargeMinWidth ? kLarge : kCompact); }

std::string RenderWordmark(int width, const theme::Tokens& tokens) {
  const std::string raw = RawWordmarkForWidth(width);
  const tui::Style styles[3] = {tokens.Mauve.Bold(), tokens.Mint.Bold(), tokens.Sky.Bold()};
  std::string out;
  std::size_t start = 0;
  for (int i = 0;; ++i) {
    const auto nl = raw.find('\n', start);
    // When no newline is left, nl is npos and substr takes the rest of the art as the last line.
    const std::string_view line = std::string_view(raw).substr(start, nl == std::string::npos ? nl : nl - start);
    // The styles repeat every three lines. For the five-line compact art the lines are drawn
    // Mauve, Mint, Sky, Mauve, Mint.
    out += styles[i % 3].Render(line);
    if (nl == std::string::npos) break;
    out.push_back('\n');
    start = nl + 1;
  }
  return out;
}

}  // namespace brinwex::brand
