// Terminal styles: a Style is a value describing colours, attributes, box
// geometry and a border; Render draws text with it. Every widget and view
// of the dashboard and the command line's coloured output draw through it.
// Nothing here fails: an invalid colour is no colour, a negative size none.
//
// Rendering is one fixed pipeline, always in this order:
//   1. wrap    - with Width set, each line is word-wrapped (ANSI-aware) to the
//                room inside the padding; words longer than the room are
//                broken; a style opened inside the text is closed at the end
//                of each wrapped line and opened again on the next.
//   2. style   - each non-empty line gets the style's SGR sequence in front
//                and ESC "[0m" at its end.
//   3. padding - spaces left and right, empty rows above and below.
//   4. fill    - every line is filled with spaces to the widest line (or the
//                set Width); Height adds empty rows at the bottom. Padding and
//                fill carry the background colour when one is set.
//   5. border  - the rounded border, in its own colour when one is set.
//   6. truncate- MaxWidth cuts each line, MaxHeight drops the last lines.
// Tabs become four spaces and "\r\n" becomes "\n" before step 1.
//
// How colours are written depends on a ColorProfile: Style::Render uses the
// process-wide default (DefaultProfile, detected on first use from standard
// output and the environment), StyleRenderer lets a caller pick one
// explicitly, and ScopedProfile forces the default for the life of a scope
// (tests).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <type_traits>

#include "tui/colour.hpp"

namespace brinwex::tui {

// One colour as given ("#rrggbb") and parsed; invalid when unset or not of
// that form. Kept inline (no allocation) so that styles copy cheaply.
struct Color {
  bool valid = false;
  RGB rgb;
  // The text given, when it was a valid colour; empty otherwise.
  std::string_view Hex() const { return std::string_view(hex_, valid ? 7 : 0); }
  static Color FromHex(std::string_view hex);
  bool operator==(const Color& o) const { return Hex() == o.Hex(); }

 private:
  char hex_[7] = {};
};

class Style {
 public:
  // The properties a style can set; IsSet() tells which ones were set, so a
  // property set to its zero value ("Bold(false)") is told from one never set.
  enum Property : std::uint32_t {
    kForeground = 1u << 0,
    kBackground = 1u << 1,
    kBold = 1u << 2,
    kFaint = 1u << 3,
    kItalic = 1u << 4,
    kPaddingTop = 1u << 5,
    kPaddingRight = 1u << 6,
    kPaddingBottom = 1u << 7,
    kPaddingLeft = 1u << 8,
    kWidth = 1u << 9,
    kHeight = 1u << 10,
    kBorder = 1u << 11,
    kBorderForeground = 1u << 12,
    kMaxWidth = 1u << 13,
    kMaxHeight = 1u << 14,
  };

  Style() = default;

  // Setters return a changed copy; the style itself never changes.
  // Colours are "#rrggbb"; the empty string (or an invalid colour) sets
  // "no colour".
  Style Foreground(std::string_view hex) const;
  Style Background(std::string_view hex) const;
  Style Bold(bool v = true) const;
  Style Faint(bool v = true) const;
  Style Italic(bool v = true) const;
  // CSS order: all; vertical, horizontal; top, right, bottom, left.
  Style Padding(int all) const;
  Style Padding(int vertical, int horizontal) const;
  Style Padding(int top, int right, int bottom, int left) const;
  Style PaddingTop(int n) const;
  Style PaddingRight(int n) const;
  Style PaddingBottom(int n) const;
  Style PaddingLeft(int n) const;
  // Width of the block inside the border, padding included; 0 = as wide as
  // the widest line.
  Style Width(int cells) const;
  // Minimum height inside the border, padding included; shorter blocks get
  // empty rows at the bottom. 0 = no minimum.
  Style Height(int rows) const;
  // The rounded border ("╭─╮│╰╯"), on or off, and its colour.
  Style RoundedBorder(bool v = true) const;
  Style BorderForeground(std::string_view hex) const;
  // The last step of the pipeline: cut every line to this many cells, keep
  // at most this many lines. 0 = no limit.
  Style MaxWidth(int cells) const;
  Style MaxHeight(int rows) const;

  // Clears a property as if it had never been set.
  Style Unset(Property p) const;

  bool IsSet(Property p) const { return (set_ & p) != 0; }
  std::string_view GetForeground() const { return fg_.Hex(); }
  bool GetBold() const { return bold_; }

  // Draws text through the pipeline above with the default profile.
  std::string Render(std::string_view text) const;
  // The same with a given profile.
  std::string Render(std::string_view text, ColorProfile profile) const;

  // The SGR sequence ("\x1b[1;38;2;...m") that starts text of this style in
  // the profile; empty when the style draws nothing there.
  std::string Prefix(ColorProfile profile) const;

  bool operator==(const Style& o) const;

 private:
  friend class StyleRenderer;
  Color fg_, bg_, border_fg_;
  bool bold_ = false, faint_ = false, italic_ = false, border_ = false;
  int pad_top_ = 0, pad_right_ = 0, pad_bottom_ = 0, pad_left_ = 0;
  int width_ = 0, height_ = 0, max_width_ = 0, max_height_ = 0;
  std::uint32_t set_ = 0;
};

// Draws styles for one colour profile.
class StyleRenderer {
 public:
  explicit StyleRenderer(ColorProfile profile) : profile_(profile) {}
  ColorProfile Profile() const { return profile_; }
  std::string Render(const Style& style, std::string_view text) const;

 private:
  ColorProfile profile_;
};

// The process-wide profile. Until set, it is detected once, on first use,
// from standard output (a terminal or not) and the environment
// (DetectProfile). Safe from any thread.
ColorProfile DefaultProfile();
void SetDefaultProfile(ColorProfile profile);

// Forces the default profile for its lifetime and restores the one before.
class ScopedProfile {
 public:
  explicit ScopedProfile(ColorProfile profile);
  ~ScopedProfile();
  ScopedProfile(const ScopedProfile&) = delete;
  ScopedProfile& operator=(const ScopedProfile&) = delete;

 private:
  ColorProfile saved_;
};

static_assert(std::is_trivially_copyable_v<Style>, "styles are copied freely");

// The reset sequence that ends every styled line.
inline constexpr std::string_view kReset = "\x1b[0m";

// Word-wraps each line of text to width cells (step 1 of the pipeline):
// words move to the next line whole when they fit there, longer words are
// broken, the spaces at a break are dropped, and a style opened in the text
// is closed before each break and reopened after it. width < 1 counts as 1.
std::string Wrap(std::string_view text, int width);

}  // namespace brinwex::tui
