// Card, empty state, modal, toast, trend text, the card's sparkline and the
// dashboard box.
#include <cmath>
#include <cstdio>

#include "tui/style.hpp"
#include "tui/style_layout.hpp"
#include "tui/width.hpp"
#include "ui/components/widgets.hpp"

namespace brinwex::components {

namespace {

using tui::Style;

// Under NoColor this returns a plain style, so the card's own hex colours are ignored there.
Style fgHex(const theme::Tokens& t, std::string_view hex) {
  if (t.NoColor) return Style();
  return Style().Foreground(hex);
}

// The rounded box every widget here draws in; colours only with colour.
Style box(const theme::Tokens& t, int inner_width, std::string_view border_hex) {
  // Callers pass their outer width minus the two border columns (w - 2), so the drawn box is w
  // cells wide.
  Style s = Style().RoundedBorder().Width(inner_width);
  if (!t.NoColor) s = s.BorderForeground(border_hex);
  return s;
}

std::string join(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

// Eight block heights, index 0 lowest. cardSparkline maps each value onto them.
constexpr const char* kLevels[8] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

}  // namespace

Card NewCard(const theme::Tokens& t) {
  Card c;
  c.tokens = t;
  return c;
}
EmptyState NewEmptyState(const theme::Tokens& t) {
  EmptyState e;
  e.tokens = t;
  return e;
}
Modal NewModal(const theme::Tokens& t) {
  Modal m;
  m.tokens = t;
  return m;
}
Toast NewToast(const theme::Tokens& t) {
  Toast x;
  x.tokens = t;
  return x;
}

// The sparkline is always exactly n cells wide, and nothing at all when n is not positive. With no
// values it is a flat line of n dashes. The low and high are taken over all values, not just the
// ones drawn. For example, values {2, 4, 6} with n = 5 give levels 0, 3 and 7 (▁▄█) followed by
// two spaces. When every value is equal, each cell draws level 4.
std::string cardSparkline(const std::vector<double>& values, int n) {
  if (n <= 0) return "";
  std::string out;
  if (values.empty()) {
    for (int i = 0; i < n; ++i) out += "─";
    return out;
  }
  double lo = values[0], hi = values[0];
  for (double v : values) {
    lo = std::fmin(lo, v);
    hi = std::fmax(hi, v);
  }
  // With more values than cells, the oldest are skipped. For example, 20 values in 12 cells start
  // at index 8.
  const std::size_t from = values.size() > std::size_t(n) ? values.size() - std::size_t(n) : 0;
  int drawn = 0;
  for (std::size_t i = from; i < values.size(); ++i, ++drawn) {
    int level = 4;
    if (hi != lo) {
      const double scaled = (values[i] - lo) / (hi - lo) * 7;
      // NaN or infinite values draw at the bottom rather than overflow.
      level = std::isfinite(scaled) ? int(std::trunc(scaled)) : 0;
      if (level < 0) level = 0;
      if (level > 7) level = 7;
    }
    out += kLevels[level];
  }
  // Fewer values than cells leave trailing spaces, so the cell count stays n.
  for (; drawn < n; ++drawn) out.push_back(' ');
  return out;
}

// Any |pct| below 0.5 would round to 0%, so it is drawn as a flat grey "─ 0%". Otherwise the sign
// picks the arrow and lowerIsBetter swaps the colours. For example, 12.4 gives "↑ 12%" in Mint, or
// in Pink when lower is better, and -3.6 gives "↓ 4%".
std::string RenderTrend(const theme::Tokens& t, double pct, bool lowerIsBetter) {
  // A NaN percentage has no direction: drawn as no change.
  if (std::isnan(pct) || std::fabs(pct) < 0.5) return t.Overlay0.Render("─ 0%");
  const Style good = t.Mint.Bold(), bad = t.Pink.Bold();
  char buf[64];
  if (pct > 0) {
    std::snprintf(buf, sizeof buf, "↑ %.0f%%", pct);
    return (lowerIsBetter ? bad : good).Render(buf);
  }
  std::snprintf(buf, sizeof buf, "↓ %.0f%%", std::fabs(pct));
  return (lowerIsBetter ? good : bad).Render(buf);
}

// The width is floored at 6. The inner width leaves 2 border and 2 padding columns. When both are
// set, the trend text wins over the trend percentage.
std::string Card::Render(int width) const {
  const int w = width < 6 ? 6 : width;
  const int inner = std::max(1, w - 4);
  std::vector<std::string> lines = {
      tokens.Subtext0.Faint().Render(title),
      tokens.Text.Bold().Render(value),
      tokens.Subtext0.Render(subtitle),
  };
  if (showSparkline || hasTrendText || hasTrendPct) {
    std::string trend;
    if (hasTrendText) {
      trend = fgHex(tokens, trendColor).Render(trendText);
    } else if (hasTrendPct) {
      trend = RenderTrend(tokens, trendPct, trendLowerIsBetter);
    }
    const int tw = tui::StringWidth(trend);
    int room = std::max(0, inner - tw);
    // One space is kept between the sparkline and a non-empty trend. For example, inner 30 with a
    // trend 6 wide gives room 24, then 23, then a cap of 12. The gap is then 12, which pushes the
    // trend to the right edge.
    if (tw > 0 && showSparkline && room > 0) --room;
    std::string spark;
    if (showSparkline) {
      room = std::min(room, 12);
      spark = fgHex(tokens, sparklineColor).Render(cardSparkline(sparkline, room));
    }
    const int gap = std::max(0, inner - (tui::StringWidth(spark) + tw));
    lines.push_back(spark + std::string(std::size_t(gap), ' ') + trend);
  }
  // Without a border colour of its own, the card is edged in overlay0.
  const Style s = box(tokens, w - 2, hasBorderColor ? borderColor : tokens.Hex("overlay0")).Padding(1, 1);
  return theme::FillBg(s.Render(join(lines)));
}

// The area is at least 8×5. The box is 4 cells narrower than the area, and its text is 4 narrower
// again. Every line, including each newline-separated body line, is centred on its own. The whole
// box is centred in the area.
std::string EmptyState::Render(int width, int height) const {
  const int aw = std::max(width, 8);
  const int ah = std::max(height, 5);
  const int bw = std::max(aw - 4, 6);
  const int iw = std::max(bw - 4, 1);
  const std::string acc = hasAccent ? accent : tokens.Hex("lilac");
  Style iconStyle, titleStyle = Style().Bold(), bodyStyle, hintStyle = Style().Italic();
  if (tokens.NoColor) {
    iconStyle = Style().Faint();
  } else {
    iconStyle = Style().Foreground(acc);
    titleStyle = titleStyle.Foreground(acc);
    bodyStyle = Style().Foreground(tokens.Hex("subtext0")).Faint();
    hintStyle = hintStyle.Foreground(tokens.Hex("subtext0"));
  }
  std::vector<std::string> lines;
  auto add = [&](const Style& st, std::string_view text) {
    lines.push_back(tui::PlaceHorizontal(iw, tui::Center, st.Render(text)));
  };
  if (!icon.empty()) add(iconStyle, icon);
  if (!title.empty()) add(titleStyle, title);
  if (!body.empty()) {
    std::size_t start = 0;
    while (true) {
      const auto nl = body.find('\n', start);
      add(bodyStyle, std::string_view(body).substr(start, nl == std::string::npos ? nl : nl - start));
      if (nl == std::string::npos) break;
      start = nl + 1;
    }
  }
  if (!actionHint.empty()) {
    // A blank line separates the hint from the body.
    lines.push_back("");
    add(hintStyle, actionHint);
  }
  const Style s = box(tokens, bw - 2, tokens.Hex("overlay0")).Padding(1, 1);
  return theme::FillBg(tui::Place(aw, ah, tui::Center, tui::Center, s.Render(join(lines))));
}

// The size is floored at 8×5, and the height leaves the two border rows. A blank line follows the
// title and comes before the footer hint. The border uses the accent, lilac unless one is set.
std::string Modal::Render() const {
  const int w = std::max(width, 8);
  const int h = std::max(height, 5);
  const std::string acc = hasAccent ? accent : tokens.Hex("lilac");
  Style titleStyle = Style().Bold(), bodyStyle, hintStyle = Style().Italic();
  if (!tokens.NoColor) {
    titleStyle = titleStyle.Foreground(acc);
    bodyStyle = Style().Foreground(tokens.Hex("text"));
    hintStyle = hintStyle.Foreground(tokens.Hex("overlay1"));
  }
  std::vector<std::string> lines;
  if (!title.empty()) {
    lines.push_back(titleStyle.Render(title));
    lines.push_back("");
  }
  for (const std::string& b : body) lines.push_back(bodyStyle.Render(b));
  if (!footerHint.empty()) {
    lines.push_back("");
    lines.push_back(hintStyle.Render(footerHint));
  }
  Style s = box(tokens, w - 2, acc).Padding(1, 1).Height(h - 2);
  if (!tokens.NoColor) s = s.Background(tokens.Hex("base"));
  return theme::FillBg(s.Render(join(lines)));
}

// kind 1 shows a success tick in mint, kind 2 an error cross in pink, and any other value an info
// mark in sky. Under NoColor the icons still appear, unstyled.
std::string Toast::Render(int width) const {
  const int w = std::max(width, 6);
  const char* icon = "ℹ";
  const char* colour = "sky";
  if (kind == 1) {
    icon = "✓";
    colour = "mint";
  } else if (kind == 2) {
    icon = "✗";
    colour = "pink";
  }
  Style iconStyle, copyStyle;
  if (!tokens.NoColor) {
    iconStyle = Style().Bold().Foreground(tokens.Hex(colour));
    copyStyle = Style().Foreground(tokens.Hex("text"));
  }
  const std::string line = iconStyle.Render(icon) + " " + copyStyle.Render(copy);
  Style s = box(tokens, w - 2, tokens.Hex(colour)).PaddingLeft(1).PaddingRight(1);
  if (!tokens.NoColor) s = s.Background(tokens.Hex("base"));
  return theme::FillBg(s.Render(line));
}

// Takes the outer width w and pads 2 columns on each side, so each line may use w - 6 cells.
std::string renderBox(const std::vector<std::string>& lines, int w, const theme::Tokens& tokens) {
  tui::Style box = tui::Style().RoundedBorder().Padding(1, 2).Width(w - 2);
  if (!tokens.NoColor) box = box.BorderForeground(tokens.Hex("overlay0"));
  return theme::FillBg(box.Render(tui::joinLines(lines)));
}

}  // namespace brinwex::components
