// Colour profiles and colour conversion for the styling library: which
// colours the terminal can show (true colour, 256, 16, none) and how a
// "#rrggbb" colour becomes an SGR parameter list in each. Pure functions;
// nothing here fails: an unparsable colour is simply no colour.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/env.hpp"

namespace brinwex::tui {

// What the output can show, richest first.
//   TrueColor: 24-bit colour ("38;2;r;g;b").
//   ANSI256:   the xterm 256-colour palette ("38;5;n"), nearest colour.
//   ANSI16:    the 16 basic colours (30-37, 90-97), nearest colour.
//   NoColor:   no colours, but bold, faint and italic are still drawn
//              (NO_COLOR is set on a terminal).
//   Ascii:     no escape sequences at all (the output is not a terminal).
enum class ColorProfile { TrueColor, ANSI256, ANSI16, NoColor, Ascii };

// A name for logs and test output: "truecolor", "ansi256", "ansi16",
// "nocolor", "ascii".
std::string_view ProfileName(ColorProfile p);

struct RGB {
  std::uint8_t r = 0, g = 0, b = 0;
  bool operator==(const RGB&) const = default;
};

// "#rrggbb" (either case) to its components; anything else gives nullopt.
std::optional<RGB> ParseHex(std::string_view hex);

// Nearest entry of the xterm 256-colour palette (indices 16-255: the 6x6x6
// cube and the grey ramp; the first 16 depend on the terminal's own theme and
// are never chosen), by squared distance in RGB.
int ToANSI256(RGB c);
// One of the 16 basic colours (0-7 normal, 8-15 bright): greys (little
// chroma) by lightness to black, bright black, white or bright white;
// colours by hue to the nearest of red, yellow, green, cyan, blue, magenta,
// the bright one when the brightest channel reaches 200.
int ToANSI16(RGB c);
// The RGB value of an xterm palette index 0-255.
RGB ANSI256ToRGB(int index);

// The SGR parameters of c as a foreground (or background) colour in profile
// p, without the leading CSI and the final "m": "38;2;10;12;16",
// "48;5;233", "97". Empty for NoColor and Ascii.
std::string ColorSGR(RGB c, ColorProfile p, bool background);
// The same appended to out (no allocation beyond out's own growth).
void AppendColorSGR(std::string& out, RGB c, ColorProfile p, bool background);

// What the environment says about an output: not a terminal gives Ascii;
// NO_COLOR non-empty gives NoColor; COLORTERM "truecolor" or "24bit" (or a
// terminal known for true colour in TERM) gives TrueColor; TERM naming
// "256color" gives ANSI256; TERM "dumb" gives Ascii; anything else ANSI16.
ColorProfile DetectProfile(bool isTerminal, const base::Env& env = base::Env::Process());

}  // namespace brinwex::tui
