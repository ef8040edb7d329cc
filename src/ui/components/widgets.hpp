// The dashboard's stateless render widgets: a view builds one with a copy of
// the theme tokens (NewBanner(tokens) ...), sets its fields with the builder
// methods (which return the widget, so calls chain) or directly, calls Render
// once and drops it. Render returns lines joined with "\n", measured in
// display cells; most results pass through theme::FillBg (see each widget).
// "With colour" means the tokens' NoColor is false; without it only the
// attributes (bold, faint, italic) remain. Colours are palette names looked
// up with Tokens::Hex.
//
// Widgets draw the text they are given as it is: text from outside (the
// service, log files, transcripts) must have passed through tui::Sanitize
// first. Nothing here fails.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ui/components/records.hpp"
#include "ui/theme/theme.hpp"

namespace brinwex::components {

// One-line banner: level 0 info ("ℹ", sky), 1 warning ("⚠", crust on lemon),
// 2 error ("✗", crust on pink); any other level draws as 0. Exactly
// max(W, 4) cells: cut with "…" or filled with spaces, the background across
// the whole width. Through FillBg.
struct Banner {
  theme::Tokens tokens;
  int level = 0;
  std::string copy;

  // clang-format off
  Banner& Level(int l) { level = l; return *this; }
  Banner& Copy(std::string c) { copy = std::move(c); return *this; }
  std::string Render(int width) const;
};
Banner NewBanner(const theme::Tokens& t);

// Chip selector: "›label" for the active chip (bold, mint), the others
// (subtext1) separated by " · " (overlay0); active is clamped to the list.
// Filled or cut (no "…") to W cells (1 when W <= 0). No chips: W plain
// spaces, not through FillBg; otherwise through FillBg.
struct ChipRow {
  theme::Tokens tokens;
  std::vector<Chip> chips;
  int active = 0;

  ChipRow& Chips(std::vector<Chip> c) { chips = std::move(c); return *this; }
  ChipRow& Active(int a) { active = a; return *this; }
  std::string Render(int width) const;
};
ChipRow NewChipRow(const theme::Tokens& t);

// Key-hint footer: global hints, then the tab's, "Key: Action" joined with
// " • "; hints that do not fit are dropped from the end and replaced by "…".
// Italic, faint, overlay1; filled to W cells with plain spaces; through
// FillBg.
struct Footer {
  theme::Tokens tokens;
  std::vector<KeyHint> globalKeys;
  std::vector<KeyHint> tabKeys;

  Footer& TabKeys(std::vector<KeyHint> k) { tabKeys = std::move(k); return *this; }
  // The jump hint names the digits of n tabs: "1-n" ("1" for one tab; no
  // hint without tabs).
  Footer& JumpRange(int n);
  std::string Render(int width) const;
};
// Presets globalKeys: "tab/shift-tab" switch, "1-5" jump, "?" help, "q" quit.
Footer NewFooter(const theme::Tokens& t);

// Titled section: bold name (in the accent, with colour, when one is set), a
// rule of W "─" (none when W <= 0), an empty line, the children indented by
// two spaces (an empty child is an empty line), a final empty line. Nothing
// is padded or cut. Through FillBg.
struct Section {
  theme::Tokens tokens;
  std::string name;
  std::string accent;
  bool hasAccent = false;
  std::vector<std::string> children;

  Section& Name(std::string n) { name = std::move(n); return *this; }
  Section& Accent(std::string hex) { accent = std::move(hex); hasAccent = true; return *this; }
  Section& Children(std::vector<std::string> c) { children = std::move(c); return *this; }
  std::string Render(int width) const;
};
Section NewSection(const theme::Tokens& t);

// The braille spinner: glyph |frame| mod 10, in color when one is set (and
// with colour). Through FillBg.
struct Spinner {
  theme::Tokens tokens;
  std::string color;
  bool hasColor = false;
  int frame = 0;

  Spinner& Color(std::string hex) { color = std::move(hex); hasColor = true; return *this; }
  Spinner& Frame(int f) { frame = f; return *this; }
  std::string Render() const;
};
Spinner NewSpinner(const theme::Tokens& t);
// The ten frames, "⠋" to "⠏".
const std::vector<std::string>& SpinnerFrames();

// Status strip: "brinwex" (bold, mint), then " · " and each cell that is set:
// "v<version>", the mode (sky for cloud, subtext1 for local, else overlay2),
// "listening on <addr>", "up <uptime>", one "●" per subsystem coloured by its
// state; without cells "brinwex · …". Filled or cut (no "…") to W cells.
// Through FillBg.
struct StatusStrip {
  theme::Tokens tokens;
  std::string version;
  std::string mode;
  std::string listenAddr;
  std::chrono::nanoseconds uptime{0};
  std::vector<StatusSubsystem> subsystems;

  StatusStrip& Version(std::string v) { version = std::move(v); return *this; }
  StatusStrip& Mode(std::string m) { mode = std::move(m); return *this; }
  std::string Render(int width) const;
};
StatusStrip NewStatusStrip(const theme::Tokens& t);

// Tab bar: " 1 Name " cells joined by a space; the active tab crust on lilac
// and bold when navFocused, subtext0 on overlay0 when not; the others
// subtext1. Filled to W cells, never cut. No tabs: W plain spaces, not
// through FillBg; otherwise through FillBg.
struct TabBar {
  theme::Tokens tokens;
  std::vector<TabSpec> tabs;
  int active = 0;
  bool navFocused = true;

  TabBar& Tabs(std::vector<TabSpec> t) { tabs = std::move(t); return *this; }
  TabBar& Active(int a) { active = a; return *this; }
  TabBar& NavFocused(bool f) { navFocused = f; return *this; }
  std::string Render(int width) const;
};
// navFocused starts true.
TabBar NewTabBar(const theme::Tokens& t);

// ---- Bordered boxes: rounded border, width set inside the border (padding
// included), so a box is two cells wider; text longer than the room wraps
// onto further lines inside the box, never cut. All through FillBg.

// Stat card, max(W, 6) cells wide: title (subtext0, faint), value (text,
// bold), subtitle (subtext0); a fourth line with the sparkline on the left
// and the trend text at the right edge when showSparkline, hasTrendText or
// hasTrendPct is set. Border in borderColor (when set) or overlay0.
struct Card {
  theme::Tokens tokens;
  std::string title;
  std::string value;
  std::string subtitle;
  std::vector<double> sparkline;
  std::string sparklineColor;
  bool showSparkline = false;
  std::string trendText;
  std::string trendColor;
  bool hasTrendText = false;
  std::string borderColor;
  bool hasBorderColor = false;
  double trendPct = 0;
  bool trendLowerIsBetter = false;
  bool hasTrendPct = false;

  Card& Title(std::string s) { title = std::move(s); return *this; }
  Card& Value(std::string s) { value = std::move(s); return *this; }
  Card& Subtitle(std::string s) { subtitle = std::move(s); return *this; }
  Card& Border(std::string hex) { borderColor = std::move(hex); hasBorderColor = true; return *this; }
  std::string Render(int width) const;
};
Card NewCard(const theme::Tokens& t);

// Empty state: icon, title, body lines and (after an empty line) the action
// hint, each centred in the box; the box (max(W, 8) - 4 cells wide) centred
// in an area of max(W, 8) by max(H, 5), the odd free cell right and down.
struct EmptyState {
  theme::Tokens tokens;
  std::string icon;
  std::string title;
  std::string body;  // may hold "\n"
  std::string actionHint;
  std::string accent;
  bool hasAccent = false;

  EmptyState& Icon(std::string s) { icon = std::move(s); return *this; }
  EmptyState& Title(std::string s) { title = std::move(s); return *this; }
  EmptyState& Body(std::string s) { body = std::move(s); return *this; }
  EmptyState& ActionHint(std::string s) { actionHint = std::move(s); return *this; }
  EmptyState& Accent(std::string hex) { accent = std::move(hex); hasAccent = true; return *this; }
  std::string Render(int width, int height) const;
};
EmptyState NewEmptyState(const theme::Tokens& t);

// Modal box of max(width, 8) cells by at least max(height, 5) rows: title
// (bold, accent) and an empty line, the body lines, an empty line and the
// footer hint (italic, overlay1); accent border and "base" background.
struct Modal {
  theme::Tokens tokens;
  std::string title;
  std::vector<std::string> body;
  std::string footerHint;
  std::string accent;
  bool hasAccent = false;
  int width = 0;
  int height = 0;

  Modal& Title(std::string s) { title = std::move(s); return *this; }
  Modal& Body(std::vector<std::string> b) { body = std::move(b); return *this; }
  Modal& FooterHint(std::string s) { footerHint = std::move(s); return *this; }
  Modal& Accent(std::string hex) { accent = std::move(hex); hasAccent = true; return *this; }
  Modal& Size(int w, int h) { width = w; height = h; return *this; }
  std::string Render() const;
};
Modal NewModal(const theme::Tokens& t);

// Toast, max(W, 6) cells wide, three rows for a message that fits: kind 1
// "✓" mint, 2 "✗" pink, anything else "ℹ" sky; border in the kind's colour,
// "base" background.
struct Toast {
  theme::Tokens tokens;
  int kind = 0;
  std::string copy;

  Toast& Kind(int k) { kind = k; return *this; }
  Toast& Copy(std::string c) { copy = std::move(c); return *this; }
  // clang-format on
  std::string Render(int width) const;
};
Toast NewToast(const theme::Tokens& t);

// ---- The dashboard box.

// The rounded box of the Dashboard and Engines tabs, w cells wide: border
// in the palette colour "overlay0" (uncoloured under NoColor), one empty row
// above and below and two cells left and right inside it, so text has w - 6
// cells; longer lines continue on the next row. Through theme::FillBg.
std::string renderBox(const std::vector<std::string>& lines, int w, const theme::Tokens& tokens);

// ---- Text helpers.

// "─ 0%" (Overlay0) below half a percent; otherwise "↑ N%" / "↓ N%" (N the
// magnitude rounded half to even) in bold mint when good and bold pink when
// bad, an increase being good unless lowerIsBetter. Not through FillBg.
std::string RenderTrend(const theme::Tokens& t, double pct, bool lowerIsBetter);

// The last n values as glyphs "▁".."█" scaled to the minimum and maximum of
// all values ("▅" when they are all equal), filled with spaces to n; n times
// "─" without values; "" for n <= 0.
std::string cardSparkline(const std::vector<double>& values, int n);

// s cut to w display cells, no tail; "" for w <= 0. Escape sequences are
// kept whole and count no cells; those after the cut are kept too, so a
// style opened before the cut is still closed.
std::string trimDisplayWidth(std::string_view s, int w);

// Decimal digits grouped by "," in threes from the right; "0" below 0.
std::string formatCount(std::int64_t n);

// Whole units, truncated: "0s", "59s", "1m", "1m1s", "1h", "1h30m".
std::string humanizeDuration(std::chrono::nanoseconds d);

}  // namespace brinwex::components
