/*
 * Turns the decoded design tokens into terminal styles, picks the theme for BRINWEX_THEME and
 * re-applies the page background after reset sequences. forTheme resolves a palette, falling back
 * to tokyo-night-storm and then to an empty palette. It fills each Tokens style with that
 * palette's colour unless colour is off, and keeps pointers into the process-lifetime document for
 * Hex and Semantic. resolveWith normalises the environment value and always returns the one static
 * TokyoNightStorm, warning at most once per guard. FillBg takes its escape from loadBgANSISeq,
 * which builds one escape per colour profile and caches it.
 */
#include "ui/theme/theme.hpp"

#include <utf8proc.h>

#include <array>
#include <cstdio>
#include <cstdlib>
#include <vector>

#include "core/base/text.hpp"

namespace brinwex::theme {

namespace {

constexpr std::string_view kDefaultTheme = "tokyo-night-storm";

const Palette& paletteFor(std::string_view name) {
  const auto& doc = detail::designTokensFile();
  if (auto it = doc.Themes.find(name); it != doc.Themes.end()) return it->second;
  if (auto it = doc.Themes.find(kDefaultTheme); it != doc.Themes.end()) return it->second;
  // A static empty palette keeps the returned reference valid; every lookup in it gives "".
  static const Palette empty;
  return empty;
}

std::string lookup(const Palette* p, std::string_view name) {
  if (p == nullptr) return "";
  auto it = p->find(name);
  return it == p->end() ? "" : it->second;
}

// NO_COLOR set to the empty string counts as unset.
bool noColorFrom(const base::Env& env) { return !env.Get("NO_COLOR").empty(); }

// Two hex digits to a byte, e.g. "0c" gives 0*16+12 = 12. Any digit HexDigit rejects makes the
// result -1.
int hexByte(std::string_view two) {
  int v = 0;
  for (char c : two) {
    const int d = base::HexDigit(c);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// White space as Unicode defines it (Go's unicode.IsSpace).
bool isSpace(utf8proc_int32_t c) {
  switch (c) {
    case '\t':
    case '\n':
    case '\v':
    case '\f':
    case '\r':
    case ' ':
    case 0x85:
    case 0xA0: return true;
    default: break;
  }
  return c == 0x1680 || (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
         c == 0x3000;
}

// The value without white space at either end, in lower case, letter by
// letter for every script; a byte that is not UTF-8 becomes U+FFFD.
std::string trimLower(std::string_view in) {
  struct Rune {
    utf8proc_int32_t cp;  // -1: not UTF-8
  };
  // Code points are collected first so white space can be trimmed from both ends before lowering.
  std::vector<Rune> runes;
  const auto* bytes = reinterpret_cast<const utf8proc_uint8_t*>(in.data());
  for (std::size_t i = 0; i < in.size();) {
    utf8proc_int32_t cp = 0;
    const auto len = utf8proc_iterate(bytes + i, utf8proc_ssize_t(in.size() - i), &cp);
    // An invalid or truncated sequence uses up one byte and is marked -1, and the next byte starts
    // a new sequence. For example "\xffStorm" gives -1, S, t, o, r, m.
    if (len <= 0) {
      runes.push_back({-1});
      ++i;
    } else {
      runes.push_back({cp});
      i += std::size_t(len);
    }
  }
  std::size_t b = 0, e = runes.size();
  while (b < e && isSpace(runes[b].cp)) ++b;
  while (e > b && isSpace(runes[e - 1].cp)) --e;
  std::string out;
  for (std::size_t i = b; i < e; ++i) {
    const utf8proc_int32_t cp = runes[i].cp < 0 ? 0xFFFD : utf8proc_tolower(runes[i].cp);
    utf8proc_uint8_t buf[4];
    // utf8proc_encode_char returns how many of the four bytes it wrote (1 to 4).
    out.append(reinterpret_cast<const char*>(buf), std::size_t(utf8proc_encode_char(cp, buf)));
  }
  return out;
}

}  // namespace

std::string Tokens::Hex(std::string_view name) const { return lookup(palette_, name); }

// Only the part of the reference after its first dot is used, looked up in this Tokens' own
// palette; the theme name before the dot is not checked. For example "level.error" gives
// "tokyo-night-storm.red", then "red", then foreground "#e06d6d". NoColor is tested last, but
// every path still yields a plain style under it.
tui::Style Tokens::Semantic(std::string_view key) const {
  if (semantic_ == nullptr) return tui::Style();
  auto it = semantic_->find(key);
  if (it == semantic_->end()) return tui::Style();
  const std::string& ref = it->second;
  const auto dot = ref.find('.');
  if (dot == std::string::npos) return tui::Style();
  if (palette_ == nullptr) return tui::Style();
  auto colour = palette_->find(std::string_view(ref).substr(dot + 1));
  if (colour == palette_->end()) return tui::Style();
  if (NoColor) return tui::Style();
  return tui::Style().Foreground(colour->second);
}

Tokens forTheme(std::string_view name, bool noColor) {
  Tokens t;
  t.palette_ = &paletteFor(name);
  t.semantic_ = &detail::designTokensFile().Semantic;
  t.NoColor = noColor;
  // Captures t by reference so it sees palette_ set above. A name missing from the palette passes
  // "" to Foreground.
  auto fg = [&](std::string_view palette_name) {
    tui::Style s;
    if (!noColor) s = s.Foreground(lookup(t.palette_, palette_name));
    return s;
  };
  t.Base = fg("base");
  t.Mantle = fg("mantle");
  t.Crust = fg("crust");
  t.Surface0 = fg("surface0");
  t.Surface1 = fg("surface1");
  t.Surface2 = fg("surface2");
  t.Overlay0 = fg("overlay0").Faint();
  t.Overlay1 = fg("overlay1");
  t.Overlay2 = fg("overlay2");
  t.Text = fg("text");
  t.Subtext0 = fg("subtext0");
  t.Subtext1 = fg("subtext1");
  t.Lilac = fg("lilac");
  t.Pink = fg("pink");
  t.Red = fg("red");
  t.Maroon = fg("maroon");
  t.Peach = fg("peach");
  t.Lemon = fg("lemon");
  t.Mint = fg("mint");
  t.Teal = fg("teal");
  t.Sky = fg("sky");
  t.Sapphire = fg("sapphire");
  t.Blue = fg("blue");
  t.Lavender = fg("lavender");
  // The aliases copy styles already built, so Green follows "mint" and never the palette's
  // "green".
  t.Mauve = t.Lilac;
  t.Green = t.Mint;
  t.Yellow = t.Lemon;
  t.Foreground = t.Text;
  t.Background = fg("base");
  // Without colour, Accent and Error keep bold and Dim keeps faint, while Warning becomes plain.
  if (noColor) {
    t.Accent = tui::Style().Bold();
    t.Error = tui::Style().Bold();
    t.Warning = tui::Style();
    t.Dim = tui::Style().Faint();
  } else {
    t.Accent = fg("lilac").Bold();
    t.Error = fg("red");
    // Built directly because fg only sets a foreground; Warning needs "lemon" behind "crust".
    t.Warning = tui::Style().Background(lookup(t.palette_, "lemon")).Foreground(lookup(t.palette_, "crust"));
    t.Dim = fg("overlay0").Faint();
  }
  return t;
}

Tokens forTheme(std::string_view name, const base::Env& env) { return forTheme(name, noColorFrom(env)); }

Tokens TokyoNightStorm::Tokens(const base::Env& env) const { return forTheme(kDefaultTheme, env); }

Tokens Default(const base::Env& env) { return forTheme(kDefaultTheme, env); }

const Theme& resolveWith(std::string_view envValue, ResolveWarnings& warnings,
                         const std::function<void(const std::string&)>& warn) {
  // Every branch returns this single instance; the input only decides which warning, if any, is
  // printed.
  static const TokyoNightStorm storm;
  const std::string v = trimLower(envValue);
  // trimLower makes values such as "  Storm\n" match "storm".
  if (v.empty() || v == "storm" || v == "tokyo-night" || v == "tokyo-night-storm") return storm;
  if (v == "frappe") {
    // call_once makes each warning print at most once per ResolveWarnings object, even across
    // threads.
    std::call_once(warnings.deprecated,
                   [&] { warn("brinwex: BRINWEX_THEME=frappe is deprecated; using tokyo-night-storm\n"); });
    return storm;
  }
  std::call_once(warnings.unknown, [&] {
    warn("brinwex: unknown BRINWEX_THEME " + base::Quote(v) + "; falling back to " + std::string(kDefaultTheme) + "\n");
  });
  return storm;
}

const Theme& Resolve(const base::Env& env) {
  // One guard set shared by every Resolve call in the process.
  static ResolveWarnings warnings;
  return resolveWith(env.Get("BRINWEX_THEME"), warnings, [](const std::string& text) {
    std::fputs(text.c_str(), stderr);
    std::fflush(stderr);
  });
}

std::string buildBgSeq(std::string_view themeName, tui::ColorProfile profile) {
  const auto& doc = detail::designTokensFile();
  auto theme = doc.Themes.find(themeName);
  if (theme == doc.Themes.end()) return "";
  auto base = theme->second.find("base");
  if (base == theme->second.end()) return "";
  const std::string& hex = base->second;
  // Needs at least "#rrggbb"; the first character is not checked and only positions 1 to 6 are
  // read. For example "#0a0c10" gives r=10, g=12, b=16.
  if (hex.size() < 7) return "";
  const int r = hexByte(std::string_view(hex).substr(1, 2));
  const int g = hexByte(std::string_view(hex).substr(3, 2));
  const int b = hexByte(std::string_view(hex).substr(5, 2));
  if (r < 0 || g < 0 || b < 0) return "";
  const tui::RGB rgb{std::uint8_t(r), std::uint8_t(g), std::uint8_t(b)};
  // Only the 256- and 16-colour profiles get their own approximation. True colour, no colour and
  // ASCII all fall through to the 24-bit form, so the background survives even with colours off.
  switch (profile) {
    case tui::ColorProfile::ANSI256:
    case tui::ColorProfile::ANSI16: return "\x1b[" + tui::ColorSGR(rgb, profile, true) + "m";
    case tui::ColorProfile::TrueColor:
    case tui::ColorProfile::NoColor:
    case tui::ColorProfile::Ascii: break;
  }
  return "\x1b[" + tui::ColorSGR(rgb, tui::ColorProfile::TrueColor, true) + "m";
}

const std::string& loadBgANSISeq() {
  constexpr std::size_t kProfiles = 5;
  // Indexed by the profile's enum value, so the five profiles named in buildBgSeq must map to 0 to
  // 4.
  static std::array<std::once_flag, kProfiles> once;
  static std::array<std::string, kProfiles> seq;
  // The default profile is read on every call, so if it changes, the escape for the new profile is
  // built and cached in its own slot.
  const auto p = tui::DefaultProfile();
  const auto i = std::size_t(p);
  std::call_once(once[i], [&] { seq[i] = buildBgSeq(kDefaultTheme, p); });
  return seq[i];
}

std::string FillBg(std::string_view s) {
  const std::string& bg = loadBgANSISeq();
  constexpr std::string_view kReset = "\x1b[0m";
  // An empty escape (theme or "base" missing or malformed) leaves s unchanged.
  if (bg.empty()) return std::string(s);
  std::size_t pos = s.find(kReset);
  if (pos == std::string_view::npos) return std::string(s);
  std::string out;
  out.reserve(s.size() + bg.size() * 8);
  std::size_t start = 0;
  // For example, "A\x1b[0mB" becomes "A\x1b[0m" followed by the escape and then "B". Nothing is
  // added before the first reset or after the last one.
  while (pos != std::string_view::npos) {
    out.append(s.substr(start, pos + kReset.size() - start));
    out.append(bg);
    start = pos + kReset.size();
    pos = s.find(kReset, start);
  }
  out.append(s.substr(start));
  return out;
}

}  // namespace brinwex::theme
