// Banner, chip row, footer, section, spinner, status strip and tab bar.
#include <cctype>
#include <cstdlib>

#include "tui/style.hpp"
#include "tui/width.hpp"
#include "ui/components/widgets.hpp"

namespace brinwex::components {

namespace {

using tui::Style;

// A foreground of a palette name, only with colour.
Style fg(const theme::Tokens& t, std::string_view name) {
  // Under NoColor the style stays empty, so Render passes the text through with no colour codes.
  if (t.NoColor) return Style();
  return Style().Foreground(t.Hex(name));
}

int atLeastOne(int w) { return w <= 0 ? 1 : w; }

// Only appends spaces, counted in display cells; a line already wider is left as it is.
void padTo(std::string& line, int width) {
  const int have = tui::StringWidth(line);
  if (have < width) line.append(std::size_t(width - have), ' ');
}

// Pads like padTo but also cuts a wider line with trimDisplayWidth, which adds no "…".
std::string fitTo(std::string line, int width) {
  const int have = tui::StringWidth(line);
  if (have < width) {
    line.append(std::size_t(width - have), ' ');
    return line;
  }
  if (have > width) return trimDisplayWidth(line, width);
  return line;
}

}  // namespace

Banner NewBanner(const theme::Tokens& t) { return Banner{t, 0, ""}; }
ChipRow NewChipRow(const theme::Tokens& t) { return ChipRow{t, {}, 0}; }
Footer NewFooter(const theme::Tokens& t) {
  return Footer{t, {{"tab/shift-tab", "switch"}, {"1-5", "jump"}, {"?", "help"}, {"q", "quit"}}, {}};
}
// Rewrites only the first hint whose Action is "jump": n = 3 gives "1-3", n = 1 gives "1", n below
// 1 removes the hint. The break right after erase is needed because the erased iterator must not
// be advanced.
Footer& Footer::JumpRange(int n) {
  for (auto it = globalKeys.begin(); it != globalKeys.end(); ++it) {
    if (it->Action != "jump") continue;
    if (n < 1) {
      globalKeys.erase(it);
    } else {
      it->Key = n == 1 ? "1" : "1-" + std::to_string(n);
    }
    break;
  }
  return *this;
}

Section NewSection(const theme::Tokens& t) { return Section{t, "", "", false, {}}; }
Spinner NewSpinner(const theme::Tokens& t) { return Spinner{t, "", false, 0}; }
StatusStrip NewStatusStrip(const theme::Tokens& t) { return StatusStrip{t, "", "", "", {}, {}}; }
TabBar NewTabBar(const theme::Tokens& t) { return TabBar{t, {}, 0, true}; }

std::string Banner::Render(int width) const {
  const int w = width < 4 ? 4 : width;
  const char* icon = "ℹ";
  Style style = fg(tokens, "sky");
  // Only levels 1 and 2 change the icon and style; every other level keeps the info icon and sky
  // foreground. With colour, a warning or an error also gets a background.
  if (level == 2 || level == 1) {
    icon = level == 2 ? "✗" : "⚠";
    if (!tokens.NoColor) {
      style = Style().Foreground(tokens.Hex("crust")).Background(tokens.Hex(level == 2 ? "pink" : "lemon"));
    }
  }
  const std::string full = std::string(icon) + " " + copy;
  std::string line;
  // The cut walks the text piece by piece: escape pieces are copied without counting, and a
  // visible piece is kept only while one cell still remains for the "…". With w = 10, at most 9
  // cells of text come before it.
  if (tui::StringWidth(full) > w) {
    int kept = 0;
    tui::Scanner sc(full);
    tui::Piece p;
    while (sc.Next(p)) {
      if (p.escape) {
        line.append(p.text);
        continue;
      }
      if (kept + p.width + 1 > w) break;
      kept += p.width;
      line.append(p.text);
    }
    line.append("…");
  } else {
    line = full;
  }
  // Padding before styling lets the style, background included, cover all w cells.
  padTo(line, w);
  return theme::FillBg(style.Render(line));
}

std::string ChipRow::Render(int width) const {
  const int w = atLeastOne(width);
  // The early return also keeps the clamp below from running on an empty list, where it would set
  // act to -1.
  if (chips.empty()) return std::string(std::size_t(w), ' ');
  // Out-of-range values are pulled to the ends: with 3 chips, -1 becomes 0 and 7 becomes 2.
  int act = active;
  if (act < 0) act = 0;
  if (act > int(chips.size()) - 1) act = int(chips.size()) - 1;
  Style on = Style().Bold(), off, sep = Style().Faint();
  if (!tokens.NoColor) {
    on = on.Foreground(tokens.Hex("mint"));
    off = Style().Foreground(tokens.Hex("subtext1"));
    sep = Style().Foreground(tokens.Hex("overlay0"));
  }
  const std::string separator = sep.Render(" · ");
  std::string line;
  for (std::size_t i = 0; i < chips.size(); ++i) {
    if (i > 0) line += separator;
    line += int(i) == act ? on.Render("›" + chips[i].Label) : off.Render(chips[i].Label);
  }
  return theme::FillBg(fitTo(std::move(line), w));
}

std::string Footer::Render(int width) const {
  const int w = atLeastOne(width);
  std::vector<std::string> parts;
  parts.reserve(globalKeys.size() + tabKeys.size());
  for (const auto* list : {&globalKeys, &tabKeys}) {
    for (const KeyHint& h : *list) {
      parts.push_back(h.Action.empty() ? h.Key : h.Key + ": " + h.Action);
    }
  }
  // build(n) joins the first n hints and adds "…" when any were left out.
  auto build = [&](std::size_t n) {
    std::string text;
    for (std::size_t i = 0; i < n; ++i) {
      if (i > 0) text += " • ";
      text += parts[i];
    }
    if (n < parts.size()) text += "…";
    return text;
  };
  std::size_t n = parts.size();
  std::string text = build(n);
  // Hints are dropped from the end one at a time until the text fits; at n = 0 the text is "…"
  // alone.
  while (tui::StringWidth(text) > w && n > 0) {
    --n;
    text = build(n);
  }
  Style style = Style().Italic().Faint();
  if (!tokens.NoColor) style = style.Foreground(tokens.Hex("overlay1"));
  std::string out = style.Render(text);
  // Width is measured on the unstyled text, and the filling spaces go after the styled span, so
  // they carry no style.
  const int have = tui::StringWidth(text);
  if (have < w) out.append(std::size_t(w - have), ' ');
  return theme::FillBg(out);
}

std::string Section::Render(int width) const {
  Style title = Style().Bold();
  if (!tokens.NoColor && hasAccent) title = title.Foreground(accent);
  std::string out = title.Render(name);
  if (width > 0) {
    std::string rule;
    // Each "─" takes three bytes in UTF-8, hence three bytes reserved per cell.
    rule.reserve(std::size_t(width) * 3);
    for (int i = 0; i < width; ++i) rule += "─";
    out += '\n';
    out += fg(tokens, "overlay0").Render(rule);
  }
  out += "\n";
  // Every line of a child, including those after embedded newlines, starts on a new line indented
  // by two spaces, so multi-line children stay indented.
  for (const std::string& child : children) {
    if (child.empty()) {
      out += "\n";
      continue;
    }
    std::size_t start = 0;
    while (true) {
      const auto nl = child.find('\n', start);
      out += "\n  ";
      out.append(child, start, nl == std::string::npos ? std::string::npos : nl - start);
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  out += "\n";
  return theme::FillBg(out);
}

const std::vector<std::string>& SpinnerFrames() {
  static const std::vector<std::string> frames = {"⠋", "⠙", "⠹", "⠸", "⠼", "⠴", "⠦", "⠧", "⠇", "⠏"};
  return frames;
}

std::string Spinner::Render() const {
  // Widened to long long before negating, so the most negative int cannot overflow; frame -13
  // becomes 13 and draws glyph 3.
  long long f = frame;
  if (f < 0) f = -f;
  const std::string& glyph = SpinnerFrames()[std::size_t(f % 10)];
  Style style;
  if (hasColor && !tokens.NoColor) style = style.Foreground(color);
  return theme::FillBg(style.Render(glyph));
}

std::string StatusStrip::Render(int width) const {
  const int w = atLeastOne(width);
  Style brand = Style().Bold();
  if (!tokens.NoColor) brand = brand.Foreground(tokens.Hex("mint"));
  const std::string sep = fg(tokens, "overlay0").Render(" · ");
  std::vector<std::string> cells;
  if (!version.empty()) cells.push_back(tokens.Subtext0.Render("v" + version));
  if (!mode.empty()) {
    std::string lower;
    // The mode is lowercased only to pick its colour; the unsigned char cast keeps std::tolower
    // defined for bytes above 127.
    for (char c : mode) lower.push_back(char(std::tolower(static_cast<unsigned char>(c))));
    const char* colour = lower == "cloud" ? "sky" : lower == "local" ? "subtext1" : "overlay2";
    cells.push_back(fg(tokens, colour).Render(mode));
  }
  if (!listenAddr.empty()) cells.push_back(tokens.Subtext0.Render("listening on " + listenAddr));
  if (uptime.count() > 0) cells.push_back(tokens.Subtext0.Render("up " + humanizeDuration(uptime)));
  if (!subsystems.empty()) {
    std::string dots;
    for (const StatusSubsystem& s : subsystems) {
      const char* colour = s.State == "error"      ? "red"
                           : s.State == "running"  ? "green"
                           : s.State == "degraded" ? "lemon"
                                                   : "overlay0";
      dots += fg(tokens, colour).Render("●");
    }
    cells.push_back(std::move(dots));
  }
  std::string line = brand.Render("brinwex");
  if (cells.empty()) {
    line += sep + tokens.Subtext0.Render("…");
  } else {
    for (const std::string& c : cells) line += sep + c;
  }
  return theme::FillBg(fitTo(std::move(line), w));
}

std::string TabBar::Render(int width) const {
  const int w = atLeastOne(width);
  if (tabs.empty()) return std::string(std::size_t(w), ' ');
  std::string line;
  for (std::size_t i = 0; i < tabs.size(); ++i) {
    if (i > 0) line += " ";
    std::string cell = " ";
    // Numbers count from 1, so the first tab draws as " 1 <Name> ".
    cell += std::to_string(i + 1);
    cell += ' ';
    cell += tabs[i].Name;
    cell += ' ';
    Style style;
    // An active index outside the list highlights no tab.
    if (int(i) == active) {
      if (navFocused) style = style.Bold();
      if (!tokens.NoColor) {
        style = navFocused ? style.Background(tokens.Hex("lilac")).Foreground(tokens.Hex("crust"))
                           : style.Background(tokens.Hex("overlay0")).Foreground(tokens.Hex("subtext0"));
      }
    } else {
      style = fg(tokens, "subtext1");
    }
    line += style.Render(cell);
  }
  // Padded but never cut, so a row of many tabs can run past the width.
  padTo(line, w);
  return theme::FillBg(line);
}

}  // namespace brinwex::components
