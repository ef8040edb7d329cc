#include "tui/colour.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cstdlib>
#include <limits>

#include "core/base/text.hpp"

namespace brinwex::tui {

namespace {

constexpr std::array<int, 6> kCubeLevels{0, 95, 135, 175, 215, 255};

constexpr std::array<RGB, 16> kBasic{{
    {0, 0, 0},
    {205, 0, 0},
    {0, 205, 0},
    {205, 205, 0},
    {0, 0, 238},
    {205, 0, 205},
    {0, 205, 205},
    {229, 229, 229},
    {127, 127, 127},
    {255, 0, 0},
    {0, 255, 0},
    {255, 255, 0},
    {92, 92, 255},
    {255, 0, 255},
    {0, 255, 255},
    {255, 255, 255},
}};

int dist2(RGB a, RGB b) {
  const int dr = int(a.r) - int(b.r), dg = int(a.g) - int(b.g), db = int(a.b) - int(b.b);
  return dr * dr + dg * dg + db * db;
}

// Index 0-5 of the cube level nearest to v.
int nearestCube(int v) {
  int best = 0;
  for (int i = 1; i < 6; ++i) {
    if (std::abs(kCubeLevels[i] - v) < std::abs(kCubeLevels[best] - v)) best = i;
  }
  return best;
}

}  // namespace

std::string_view ProfileName(ColorProfile p) {
  switch (p) {
    case ColorProfile::TrueColor: return "truecolor";
    case ColorProfile::ANSI256: return "ansi256";
    case ColorProfile::ANSI16: return "ansi16";
    case ColorProfile::NoColor: return "nocolor";
    case ColorProfile::Ascii: return "ascii";
  }
  return "ascii";
}

std::optional<RGB> ParseHex(std::string_view hex) {
  if (hex.size() != 7 || hex[0] != '#') return std::nullopt;
  int v[6];
  for (int i = 0; i < 6; ++i) {
    v[i] = base::HexDigit(hex[1 + i]);
    if (v[i] < 0) return std::nullopt;
  }
  return RGB{std::uint8_t(v[0] * 16 + v[1]), std::uint8_t(v[2] * 16 + v[3]), std::uint8_t(v[4] * 16 + v[5])};
}

RGB ANSI256ToRGB(int index) {
  if (index < 0) index = 0;
  if (index > 255) index = 255;
  if (index < 16) return kBasic[index];
  if (index < 232) {
    const int i = index - 16;
    return RGB{std::uint8_t(kCubeLevels[i / 36]), std::uint8_t(kCubeLevels[(i / 6) % 6]),
               std::uint8_t(kCubeLevels[i % 6])};
  }
  const auto g = std::uint8_t(8 + 10 * (index - 232));
  return RGB{g, g, g};
}

int ToANSI256(RGB c) {
  // Squared distance separates by channel, so the nearest cube colour is the
  // nearest level per channel; along the grey ramp the distance is convex
  // with its minimum at the channel mean. Comparing the two finds the nearest
  // of all 240 entries without a search.
  const int cr = nearestCube(c.r), cg = nearestCube(c.g), cb = nearestCube(c.b);
  const int cube = 16 + 36 * cr + 6 * cg + cb;
  const int mean = (int(c.r) + int(c.g) + int(c.b)) / 3;
  int gi = (mean - 8 + 5) / 10;
  if (gi < 0) gi = 0;
  if (gi > 23) gi = 23;
  int grey = 232 + gi;
  // The mean is rounded down; the neighbour above may be nearer.
  if (gi < 23 && dist2(c, ANSI256ToRGB(grey + 1)) < dist2(c, ANSI256ToRGB(grey))) ++grey;
  return dist2(c, ANSI256ToRGB(grey)) < dist2(c, ANSI256ToRGB(cube)) ? grey : cube;
}

int ToANSI16(RGB c) {
  // Plain RGB distance sends most pastel colours to grey, so greys are
  // matched by lightness and colours by hue, bright when the colour is.
  const int mx = std::max({int(c.r), int(c.g), int(c.b)});
  const int mn = std::min({int(c.r), int(c.g), int(c.b)});
  const int chroma = mx - mn;
  if (chroma < 40) {
    const int light = (mx + mn) / 2;
    if (light < 64) return 0;
    if (light < 170) return 8;
    if (light < 240) return 7;
    return 15;
  }
  double hue;
  if (mx == c.r) {
    hue = 60.0 * double(int(c.g) - int(c.b)) / chroma;
  } else if (mx == c.g) {
    hue = 120.0 + 60.0 * double(int(c.b) - int(c.r)) / chroma;
  } else {
    hue = 240.0 + 60.0 * double(int(c.r) - int(c.g)) / chroma;
  }
  if (hue < 0) hue += 360.0;
  // Sectors of 60 degrees centred on red, yellow, green, cyan, blue, magenta.
  static constexpr int kByHue[6] = {1, 3, 2, 6, 4, 5};
  const int sector = int((hue + 30.0) / 60.0) % 6;
  return kByHue[sector] + (mx >= 200 ? 8 : 0);
}

namespace {

void appendInt(std::string& out, int v) {
  char buf[12];
  const auto r = std::to_chars(buf, buf + sizeof buf, v);
  out.append(buf, r.ptr);
}

}  // namespace

void AppendColorSGR(std::string& out, RGB c, ColorProfile p, bool background) {
  switch (p) {
    case ColorProfile::TrueColor:
      out.append(background ? "48;2;" : "38;2;");
      appendInt(out, c.r);
      out.push_back(';');
      appendInt(out, c.g);
      out.push_back(';');
      appendInt(out, c.b);
      return;
    case ColorProfile::ANSI256:
      out.append(background ? "48;5;" : "38;5;");
      appendInt(out, ToANSI256(c));
      return;
    case ColorProfile::ANSI16: {
      const int i = ToANSI16(c);
      const int base = i < 8 ? (background ? 40 : 30) : (background ? 100 : 90);
      appendInt(out, base + (i % 8));
      return;
    }
    case ColorProfile::NoColor:
    case ColorProfile::Ascii: return;
  }
}

std::string ColorSGR(RGB c, ColorProfile p, bool background) {
  std::string out;
  AppendColorSGR(out, c, p, background);
  return out;
}

ColorProfile DetectProfile(bool isTerminal, const base::Env& env) {
  if (!isTerminal) return ColorProfile::Ascii;
  if (!env.Get("NO_COLOR").empty()) return ColorProfile::NoColor;
  const std::string term = env.Get("TERM");
  if (term == "dumb") return ColorProfile::Ascii;
  const std::string colorterm = env.Get("COLORTERM");
  if (colorterm == "truecolor" || colorterm == "24bit") return ColorProfile::TrueColor;
  if (term == "xterm-kitty" || term == "xterm-ghostty" || term == "wezterm" ||
      term.find("direct") != std::string::npos) {
    return ColorProfile::TrueColor;
  }
  if (term.find("256color") != std::string::npos) return ColorProfile::ANSI256;
  return ColorProfile::ANSI16;
}

}  // namespace brinwex::tui
