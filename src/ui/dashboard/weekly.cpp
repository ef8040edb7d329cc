// The weekly usage box: seven bars of input tokens, Monday to Sunday as the
// service sends them, with the weekday and the short count under each.
#include <algorithm>

#include "tui/sanitize.hpp"
#include "tui/style_layout.hpp"
#include "ui/components/widgets.hpp"
#include "ui/dashboard/format.hpp"
#include "ui/dashboard/model.hpp"

namespace brinwex::dashboard {

namespace {

constexpr int kDays = 7;
constexpr int kBarRows = 7;
constexpr int kBarWidth = 5;
constexpr std::string_view kGap = "    ";
// 7 bars of 5 cells and 6 gaps of 4.
constexpr int kChartWidth = kDays * kBarWidth + (kDays - 1) * int(kGap.size());

std::vector<types::WeeklyUsageBucket> defaultWeek() {
  std::vector<types::WeeklyUsageBucket> week;
  for (const char* day : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) {
    week.push_back({.Date = "", .Weekday = day, .InputTokens = 0});
  }
  return week;
}

std::string joinGap(const std::vector<std::string>& cells) {
  std::string out;
  for (std::size_t i = 0; i < cells.size(); ++i) {
    if (i > 0) out += kGap;
    out += cells[i];
  }
  return out;
}

}  // namespace

std::string Model::renderWeeklyUsageBox(int width) const {
  const theme::Tokens& t = tokens_;
  const int w = std::max(width, 32);
  const int room = std::max(w - 6, 1);
  const std::vector<types::WeeklyUsageBucket> buckets =
      weekly_ && weekly_->Buckets.size() == std::size_t(kDays) ? weekly_->Buckets : defaultWeek();
  std::int64_t most = 0;
  for (const auto& b : buckets) most = std::max(most, b.InputTokens);

  std::vector<std::vector<std::string>> bars;
  for (const auto& b : buckets) bars.push_back(renderBar(b.InputTokens, most, kBarRows, kBarWidth, t));

  const std::string pad(std::size_t(room > kChartWidth ? (room - kChartWidth) / 2 : 0), ' ');
  std::vector<std::string> lines = {t.Text.Bold().Render("Weekly usage"), ""};
  for (int r = 0; r < kBarRows; ++r) {
    std::vector<std::string> cells;
    for (const auto& bar : bars) cells.push_back(bar[std::size_t(r)]);
    lines.push_back(pad + joinGap(cells));
  }
  std::vector<std::string> labels, values;
  for (const auto& b : buckets) {
    // A label wider than its bar would wrap inside the box: cut it.
    const std::string day = tui::truncateValue(tui::Sanitize(b.Weekday), kBarWidth);
    labels.push_back(t.Subtext0.Render(tui::centerString(day, kBarWidth)));
    values.push_back(t.Dim.Render(tui::centerString(most <= 0 ? "—" : formatTokensShort(b.InputTokens), kBarWidth)));
  }
  lines.push_back(pad + joinGap(labels));
  lines.push_back(pad + joinGap(values));
  return components::renderBox(lines, w, t);
}

}  // namespace brinwex::dashboard
