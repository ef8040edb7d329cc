#include "ui/dashboard/format.hpp"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>

#include "tui/style.hpp"
#include "tui/width.hpp"

namespace brinwex::dashboard {

namespace {

constexpr std::string_view kEllipsis = "…";

std::string spaces(int n) { return std::string(std::size_t(std::max(n, 0)), ' '); }

std::string repeat(std::string_view glyph, int n) {
  std::string out;
  out.reserve(glyph.size() * std::size_t(std::max(n, 0)));
  for (int i = 0; i < n; ++i) out += glyph;
  return out;
}

// The longest prefix of s whose width plus one is at most w, then "…";
// w >= 1.
std::string cutWithEllipsis(std::string_view s, int w) {
  if (w <= 1) return std::string(kEllipsis);
  return tui::Truncate(s, w, kEllipsis);
}

std::string printf1(const char* format, double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, format, v);
  return buf;
}

constexpr const char* kEighths[8] = {"▁", "▂", "▃", "▄", "▅", "▆", "▇", "█"};

}  // namespace

std::string padRight(std::string_view s, int w) {
  const int sw = tui::StringWidth(s);
  if (sw == w) return std::string(s);
  if (sw < w) return std::string(s) + spaces(w - sw);
  return cutWithEllipsis(s, w);
}

std::string truncateValue(std::string_view s, int w) {
  if (w <= 0 || tui::StringWidth(s) <= w) return std::string(s);
  return cutWithEllipsis(s, w);
}

std::string centerString(std::string_view s, int w) {
  const int sw = tui::StringWidth(s);
  if (sw >= w) return std::string(s);
  const int left = (w - sw) / 2;
  return spaces(left) + std::string(s) + spaces(w - sw - left);
}

std::string centerLine(std::string_view s, int w) {
  const int sw = tui::StringWidth(s);
  if (sw >= w) return std::string(s);
  return spaces((w - sw) / 2) + std::string(s);
}

std::string centerBlock(std::string_view s, int w) {
  const std::vector<std::string> lines = splitLines(s);
  int widest = 0;
  for (const auto& l : lines) widest = std::max(widest, tui::StringWidth(l));
  if (widest >= w) return std::string(s);
  const std::string pad = spaces((w - widest) / 2);
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += pad;
    out += lines[i];
  }
  return out;
}

std::int64_t roundHalfAway(double x) {
  if (std::isnan(x)) return 0;
  const double r = std::round(x);  // halves away from zero
  // 2^63 is the first double past the int64 range.
  if (r >= 9223372036854775808.0) return std::numeric_limits<std::int64_t>::max();
  if (r <= -9223372036854775808.0) return std::numeric_limits<std::int64_t>::min();
  return std::int64_t(r);
}

std::string trimZero(double x) {
  const double r = std::round(x * 10) / 10;
  if (r == std::trunc(r)) return printf1("%.0f", r);
  return printf1("%.1f", r);
}

std::string formatTokens(std::int64_t n) {
  if (n <= 0) return "0";
  if (n < 1000) return std::to_string(n);
  const double x = double(n);
  if (n < 1000000) return trimZero(x / 1e3) + "k";
  if (n < 1000000000) return trimZero(x / 1e6) + "M";
  return trimZero(x / 1e9) + "B";
}

std::string formatTokensShort(std::int64_t n) {
  if (n <= 0) return "0";
  if (n < 1000) return std::to_string(n);
  const double x = double(n);
  if (n < 1000000) return std::to_string(roundHalfAway(x / 1e3)) + "k";
  if (n < 1000000000) return std::to_string(roundHalfAway(x / 1e6)) + "M";
  return std::to_string(roundHalfAway(x / 1e9)) + "B";
}

std::string formatCount(std::int64_t n) {
  if (n < 0) return "0";
  const std::string digits = std::to_string(n);
  std::string out;
  const std::size_t len = digits.size();
  for (std::size_t i = 0; i < len; ++i) {
    if (i > 0 && (len - i) % 3 == 0) out.push_back(',');
    out.push_back(digits[i]);
  }
  return out;
}

std::string formatBonusRunway(double minutes) {
  if (!(minutes > 0)) return "0m";  // also NaN
  const std::int64_t m = roundHalfAway(minutes);
  if (m < 60) return "+" + std::to_string(m) + "m";
  const std::int64_t h = m / 60;
  if (h < 24) return "+" + std::to_string(h) + "h " + std::to_string(m - 60 * h) + "m";
  const std::int64_t d = h / 24;
  return "+" + std::to_string(d) + "d " + std::to_string(h - 24 * d) + "h";
}

std::string formatAgo(std::int64_t seconds) {
  if (seconds < 60) return std::to_string(seconds) + "s ago";
  const std::int64_t m = seconds / 60;
  if (m < 60) return std::to_string(m) + "m ago";
  return std::to_string(m / 60) + "h ago";
}

std::vector<std::string> renderBar(std::int64_t value, std::int64_t maximum, int rows, int width,
                                   const theme::Tokens& tokens) {
  const int w = std::max(width, 1);
  if (rows <= 0) return {};
  std::vector<std::string> out(std::size_t(rows), spaces(w));
  if (maximum <= 0 || value <= 0) {
    out.back() = tokens.Dim.Render(repeat(kEighths[0], w));
    return out;
  }
  const tui::Style lilac = tokens.NoColor ? tui::Style() : tui::Style().Foreground(tokens.Hex("lilac"));
  const tui::Style mint = tokens.NoColor ? tui::Style() : tui::Style().Foreground(tokens.Hex("mint"));
  const std::int64_t most = std::int64_t(rows) * 8;
  const std::int64_t units =
      std::clamp<std::int64_t>(roundHalfAway(double(value) / double(maximum) * double(most)), 1, most);
  const std::int64_t full = units / 8;
  const std::int64_t part = units - 8 * full;
  for (int i = 0; i < rows; ++i) {
    const std::int64_t d = rows - 1 - i;
    if (d < full) {
      const bool top = part == 0 && d == full - 1;
      out[std::size_t(i)] = (top ? mint : lilac).Render(repeat(kEighths[7], w));
    } else if (d == full && part > 0) {
      out[std::size_t(i)] = mint.Render(repeat(kEighths[part - 1], w));
    }
  }
  return out;
}

std::string renderBox(const std::vector<std::string>& lines, int w, const theme::Tokens& tokens) {
  tui::Style box = tui::Style().RoundedBorder().Padding(1, 2).Width(w - 2);
  if (!tokens.NoColor) box = box.BorderForeground(tokens.Hex("overlay0"));
  return theme::FillBg(box.Render(joinLines(lines)));
}

std::string fitBlock(std::string_view text, int width, int height) {
  const int w = std::max(width, 1);
  const int h = std::max(height, 1);
  const std::vector<std::string> lines = splitLines(text);
  std::vector<std::string> out;
  out.reserve(std::size_t(h));
  for (int i = 0; i < h; ++i) {
    std::string line = i < int(lines.size()) ? lines[std::size_t(i)] : std::string();
    if (tui::StringWidth(line) > w) line = tui::Truncate(line, w);
    // A wide character that would cross the edge leaves one cell to fill.
    line += spaces(w - tui::StringWidth(line));
    out.push_back(std::move(line));
  }
  return joinLines(out);
}

std::vector<std::string> splitLines(std::string_view s) {
  std::vector<std::string> out;
  std::size_t start = 0;
  while (true) {
    const auto nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      out.emplace_back(s.substr(start));
      return out;
    }
    out.emplace_back(s.substr(start, nl - start));
    start = nl + 1;
  }
}

std::string joinLines(const std::vector<std::string>& lines) {
  std::string out;
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    out += lines[i];
  }
  return out;
}

}  // namespace brinwex::dashboard
