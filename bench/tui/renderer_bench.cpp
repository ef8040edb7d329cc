// The renderer's diff of two 200x60 frames: every line changed, one line
// changed (a spinner tick) and no change.
#include <benchmark/benchmark.h>

#include <string>

#include "tui/renderer.hpp"

namespace {

using brinwex::tui::Renderer;
using brinwex::tui::Size;

constexpr int kWidth = 200;
constexpr int kHeight = 60;

// A dashboard-like frame: each line a few true-colour styled segments,
// background filled to the full width, some wide characters.
std::string Frame(int variant, int changed_row = -1) {
  std::string out;
  for (int row = 0; row < kHeight; ++row) {
    const int v = (changed_row < 0 || row == changed_row) ? variant : 0;
    std::string line = "\x1b[48;2;36;40;59m";
    int cells = 0;
    for (int seg = 0; cells < kWidth; ++seg) {
      line += "\x1b[38;2;" + std::to_string((row * 7 + seg * 13 + v) % 256) + ";192;245m";
      if (seg % 3 == 1) line += "\x1b[1m";
      std::string text = seg % 5 == 4 ? "日本 " : "tokens " + std::to_string(row * 1000 + seg + v) + " ";
      const int w = seg % 5 == 4 ? 5 : static_cast<int>(text.size());
      if (cells + w > kWidth) text = std::string(kWidth - cells, ' ');
      cells += seg % 5 == 4 && cells + w <= kWidth ? w : static_cast<int>(text.size());
      line += text;
      line += "\x1b[0m\x1b[48;2;36;40;59m";
    }
    line += "\x1b[0m";
    if (row) out += "\n";
    out += line;
  }
  return out;
}

void BM_RendererDiffAllLinesChanged(benchmark::State& state) {
  const std::string a = Frame(1);
  const std::string b = Frame(2);
  Renderer r;
  r.Resize(Size{kWidth, kHeight});
  r.Render(a);
  bool flip = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.Render(flip ? a : b));
    flip = !flip;
  }
}
BENCHMARK(BM_RendererDiffAllLinesChanged);

void BM_RendererDiffOneLineChanged(benchmark::State& state) {
  const std::string a = Frame(1, 3);
  const std::string b = Frame(2, 3);
  Renderer r;
  r.Resize(Size{kWidth, kHeight});
  r.Render(a);
  bool flip = false;
  for (auto _ : state) {
    benchmark::DoNotOptimize(r.Render(flip ? a : b));
    flip = !flip;
  }
}
BENCHMARK(BM_RendererDiffOneLineChanged);

void BM_RendererUnchanged(benchmark::State& state) {
  const std::string a = Frame(1);
  Renderer r;
  r.Resize(Size{kWidth, kHeight});
  r.Render(a);
  for (auto _ : state) benchmark::DoNotOptimize(r.Render(a));
}
BENCHMARK(BM_RendererUnchanged);

}  // namespace
