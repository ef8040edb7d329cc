// A full 200x60 dashboard-like frame built from the widgets: status strip,
// tab bar, banner, a row of four stat cards, two sections side by side, a
// chip row, an empty state, a toast, the footer; every line filled to the
// width with the page background. Colour, 256-colour and no-colour runs.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "tui/renderer.hpp"
#include "tui/style.hpp"
#include "tui/style_layout.hpp"
#include "tui/width.hpp"
#include "ui/components/widgets.hpp"
#include "ui/theme/theme.hpp"

namespace {

using namespace brinwex;

constexpr int kWidth = 200;
constexpr int kHeight = 60;

std::string BuildFrame(const theme::Tokens& t, int tick) {
  std::vector<std::string> rows;
  rows.push_back(components::NewStatusStrip(t).Version("1.4.2").Mode("local").Render(kWidth));
  rows.push_back(components::NewTabBar(t)
                     .Tabs({{"Dashboard", ""}, {"Engines", ""}, {"Settings", ""}})
                     .Active(tick % 3)
                     .Render(kWidth));
  rows.push_back(components::NewBanner(t).Level(1).Copy("Service is restarting; figures may lag").Render(kWidth));

  std::vector<std::string> cards;
  std::vector<double> spark;
  for (int i = 0; i < 24; ++i) spark.push_back((i * 37 + tick) % 17);
  for (int i = 0; i < 4; ++i) {
    components::Card c = components::NewCard(t)
                             .Title("Tokens saved today")
                             .Value(std::to_string(120000 + i * 731 + tick))
                             .Subtitle("across 3 agents");
    c.showSparkline = true;
    c.sparkline = spark;
    c.sparklineColor = t.Hex("lilac");
    c.hasTrendPct = true;
    c.trendPct = 12.4 - i * 5;
    cards.push_back(c.Render(kWidth / 4));
  }
  rows.push_back(tui::JoinHorizontal(cards));

  std::vector<std::string> children;
  for (int i = 0; i < 12; ++i) {
    children.push_back("claude-code   compressor   on    " + std::to_string(i * 1234 + tick) + " tokens   日本語 ✓");
  }
  const std::string left =
      components::NewSection(t).Name("Agents").Accent(t.Hex("mint")).Children(children).Render(kWidth / 2 - 2);
  const std::string right = components::NewEmptyState(t)
                                .Icon("◇")
                                .Title("No sessions yet")
                                .Body("Start an agent through brinwex\nto see it here")
                                .ActionHint("press r to refresh")
                                .Render(kWidth / 2, 16);
  rows.push_back(tui::JoinHorizontal(tui::Top, {left, "  ", right}));
  rows.push_back(
      components::NewChipRow(t).Chips({{"all"}, {"info"}, {"warn"}, {"error"}}).Active(tick % 4).Render(kWidth));
  rows.push_back(tui::PlaceHorizontal(kWidth, tui::Right,
                                      components::NewToast(t).Kind(1).Copy("Compressor switched on").Render(40)));
  rows.push_back(components::NewSpinner(t).Color(t.Hex("lilac")).Frame(tick).Render());

  std::string body = tui::JoinVertical(rows);
  // Frame: exactly kHeight lines of kWidth cells with the page background.
  std::string frame;
  frame.reserve(body.size() * 2);
  int n = 0;
  std::size_t start = 0;
  while (n < kHeight - 1) {
    const auto nl = body.find('\n', start);
    std::string line = body.substr(start, nl == std::string::npos ? nl : nl - start);
    line = tui::Truncate(line, kWidth);
    const int w = tui::StringWidth(line);
    if (w < kWidth) line.append(std::size_t(kWidth - w), ' ');
    frame += theme::FillBg(line);
    frame.push_back('\n');
    ++n;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  while (n < kHeight - 1) {
    frame.append(std::size_t(kWidth), ' ');
    frame.push_back('\n');
    ++n;
  }
  frame += components::NewFooter(t).TabKeys({{"r", "refresh"}, {"enter", "toggle"}}).Render(kWidth);
  return frame;
}

void BM_Frame200x60(benchmark::State& state, tui::ColorProfile profile, bool noColor) {
  tui::ScopedProfile p(profile);
  int tick = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    // Views build their tokens on every render, as the dashboard does.
    const theme::Tokens t = theme::forTheme("tokyo-night-storm", noColor);
    std::string frame = BuildFrame(t, tick++);
    bytes = frame.size();
    benchmark::DoNotOptimize(frame);
  }
  state.counters["frame_bytes"] = double(bytes);
}

BENCHMARK_CAPTURE(BM_Frame200x60, truecolor, tui::ColorProfile::TrueColor, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame200x60, ansi256, tui::ColorProfile::ANSI256, false)->Unit(benchmark::kMicrosecond);
BENCHMARK_CAPTURE(BM_Frame200x60, nocolor, tui::ColorProfile::TrueColor, true)->Unit(benchmark::kMicrosecond);

// The renderer's diff of two consecutive widget frames (the tick moves the
// tab bar, the card figures, the chip row and the spinner), as the program
// draws them one after the other.
void BM_RendererDiffWidgetFrames(benchmark::State& state) {
  tui::ScopedProfile p(tui::ColorProfile::TrueColor);
  const theme::Tokens t = theme::forTheme("tokyo-night-storm", false);
  const std::string frames[2] = {BuildFrame(t, 0), BuildFrame(t, 1)};
  tui::Renderer r;
  r.Resize(tui::Size{kWidth, kHeight});
  r.Render(frames[1]);
  std::size_t i = 0, bytes = 0;
  for (auto _ : state) {
    std::string out = r.Render(frames[i++ % 2]);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["diff_bytes"] = double(bytes);
}
BENCHMARK(BM_RendererDiffWidgetFrames)->Unit(benchmark::kMicrosecond);

void BM_StringWidth(benchmark::State& state) {
  const std::string line =
      "\x1b[1;38;2;1;2;3mclaude-code\x1b[0m compressor on 12345 tokens 日本語 ✓ "
      "e\u0301 \U0001F600 and some more plain ascii text to measure";
  for (auto _ : state) benchmark::DoNotOptimize(tui::StringWidth(line));
}
BENCHMARK(BM_StringWidth);

}  // namespace
