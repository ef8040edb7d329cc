// The colour theme: the 33 named terminal styles every view, widget, the
// wordmark and the command line's coloured output draw with, built from the
// embedded design tokens; the theme registry (BRINWEX_THEME); and FillBg,
// which keeps the dark page background behind rendered blocks. Nothing here
// fails; unknown names fall back to the one theme or to "no colour".
#pragma once

#include <functional>
#include <mutex>
#include <string>
#include <string_view>

#include "core/base/env.hpp"
#include "tui/colour.hpp"
#include "tui/style.hpp"
#include "ui/theme/design_tokens.hpp"

namespace brinwex::theme {

// A plain value: copied freely, never changed after it is built. With
// NoColor every style drops its colours (see forTheme for what remains).
struct Tokens {
  tui::Style Base, Mantle, Crust;
  tui::Style Surface0, Surface1, Surface2;
  tui::Style Overlay0, Overlay1, Overlay2;  // Overlay0 is also faint
  tui::Style Text, Subtext0, Subtext1;
  tui::Style Lilac, Pink, Red, Maroon, Peach, Lemon, Mint, Teal;
  tui::Style Sky, Sapphire, Blue, Lavender;
  tui::Style Mauve;       // = Lilac
  tui::Style Green;       // = Mint (not the palette's "green")
  tui::Style Yellow;      // = Lemon
  tui::Style Foreground;  // = Text
  tui::Style Background;  // foreground "base"
  tui::Style Accent;      // "lilac", bold
  tui::Style Error;       // "red" (bold alone without colour)
  tui::Style Warning;     // background "lemon", foreground "crust"
  tui::Style Dim;         // "overlay0", faint

  // NO_COLOR was non-empty when the tokens were built.
  bool NoColor = false;

  // The colour of a palette name, "" when the palette has no such name.
  // Ignores NoColor.
  std::string Hex(std::string_view name) const;
  // The style of a semantic key ("level.error"): its palette colour as
  // foreground; a plain style for an unknown key or reference, and under
  // NoColor.
  tui::Style Semantic(std::string_view key) const;

 private:
  friend Tokens forTheme(std::string_view name, bool noColor);
  // Shared with the decoded document (which lives for the whole process).
  const Palette* palette_ = nullptr;
  const SemanticMap* semantic_ = nullptr;
};

class Theme {
 public:
  virtual ~Theme() = default;
  virtual std::string Name() const = 0;
  // The theme's tokens, reading NO_COLOR from env now.
  virtual ::brinwex::theme::Tokens Tokens(const base::Env& env) const = 0;
  ::brinwex::theme::Tokens Tokens() const { return Tokens(base::Env::Process()); }
};

// The only theme.
class TokyoNightStorm final : public Theme {
 public:
  std::string Name() const override { return "tokyo-night-storm"; }
  using Theme::Tokens;
  ::brinwex::theme::Tokens Tokens(const base::Env& env) const override;
};

// The theme BRINWEX_THEME selects (always TokyoNightStorm). A deprecated or
// unknown value prints one warning on standard error, at most once per
// process for each of the two kinds.
const Theme& Resolve(const base::Env& env = base::Env::Process());

// Fresh tokens of "tokyo-night-storm", reading NO_COLOR now.
Tokens Default(const base::Env& env = base::Env::Process());

// The tokens of a theme (the tokyo-night-storm palette for a name the
// document does not hold). forTheme(name) reads NO_COLOR from the
// environment (non-empty: no colour); the two-argument form is given it.
Tokens forTheme(std::string_view name, const base::Env& env = base::Env::Process());
Tokens forTheme(std::string_view name, bool noColor);

// s with the page background re-applied after every reset sequence
// ESC "[0m" (nothing added at the start or the end). The background is the
// theme's "base" colour, written for the default colour profile: 24-bit
// ("\x1b[48;2;10;12;16m") for true colour and whenever colours are off
// (NO_COLOR does not turn the page background off), the nearest 256 or 16
// colour otherwise. Computed once per process and profile.
std::string FillBg(std::string_view s);

// The page-background escape of a theme's "base" colour for a profile; empty
// when the theme or colour is missing or malformed.
std::string buildBgSeq(std::string_view themeName, tui::ColorProfile profile);
// The escape FillBg uses for the current default profile.
const std::string& loadBgANSISeq();

// Once-guards of Resolve's two warnings. Resolve uses one process-wide set;
// tests bring their own.
struct ResolveWarnings {
  std::once_flag deprecated;
  std::once_flag unknown;
};

// Resolve's selection with its inputs given: the raw BRINWEX_THEME value,
// the guards, and where a warning goes.
const Theme& resolveWith(std::string_view envValue, ResolveWarnings& warnings,
                         const std::function<void(const std::string&)>& warn);

}  // namespace brinwex::theme
