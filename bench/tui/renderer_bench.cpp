// The renderer's diff of two dashboard-like frames (200x60 and 400x120):
// every line changed, one line changed (a spinner tick), no change, and the
// full repaint of a new frame after a resize.
#include <benchmark/benchmark.h>

#include <string>

#include "tui/renderer.hpp"

namespace {

using brinwex::tui::Renderer;
using brinwex::tui::Size;

// A dashboard-like frame: each line a few true-colour styled segments,
// background filled to the full width, some wide characters.
std::string Frame(int width, int height, int variant, int changed_row = -1) {
  std::string out;
  for (int row = 0; row < height; ++row) {
    const int v = (changed_row < 0 || row == changed_row) ? variant : 0;
    std::string line = "\x1b[48;2;36;40;59m";
    int cells = 0;
    for (int seg = 0; cells < width; ++seg) {
      line += "\x1b[38;2;" + std::to_string((row * 7 + seg * 13 + v) % 256) + ";192;245m";
      if (seg % 3 == 1) line += "\x1b[1m";
      std::string text = seg % 5 == 4 ? "日本 " : "tokens " + std::to_string(row * 1000 + seg + v) + " ";
      const int w = seg % 5 == 4 ? 5 : static_cast<int>(text.size());
      if (cells + w > width) text = std::string(width - cells, ' ');
      cells += seg % 5 == 4 && cells + w <= width ? w : static_cast<int>(text.size());
      line += text;
      line += "\x1b[0m\x1b[48;2;36;40;59m";
    }
    line += "\x1b[0m";
    if (row) out += "\n";
    out += line;
  }
  return out;
}

// Two frames drawn one after the other, the renderer sized first.
void Alternate(benchmark::State& state, const std::string& a, const std::string& b, const Size& size) {
  Renderer r;
  r.Resize(size);
  r.Render(a);
  bool flip = false;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::string out = r.Render(flip ? a : b);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
    flip = !flip;
  }
  state.counters["bytes"] = double(bytes);
}

void BM_RendererDiffAllLinesChanged(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  Alternate(state, Frame(w, h, 1), Frame(w, h, 2), Size{w, h});
}
BENCHMARK(BM_RendererDiffAllLinesChanged)->Args({200, 60})->Args({400, 120});

void BM_RendererDiffOneLineChanged(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  Alternate(state, Frame(w, h, 1, 3), Frame(w, h, 2, 3), Size{w, h});
}
BENCHMARK(BM_RendererDiffOneLineChanged)->Args({200, 60})->Args({400, 120});

void BM_RendererUnchanged(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  Alternate(state, Frame(w, h, 1), Frame(w, h, 1), Size{w, h});
}
BENCHMARK(BM_RendererUnchanged)->Args({200, 60})->Args({400, 120});

// The first frame after a resize: the window changes width by a column and
// back before each frame, and the frame is not the one the screen shows.
void BM_RendererFullRepaint(benchmark::State& state) {
  const int w = int(state.range(0)), h = int(state.range(1));
  const std::string frames[2] = {Frame(w, h, 1), Frame(w, h, 2)};
  Renderer r;
  r.Resize(Size{w, h});
  r.Render(frames[0]);
  std::size_t i = 1, bytes = 0;
  for (auto _ : state) {
    r.Resize(Size{w + 1, h});
    r.Resize(Size{w, h});
    std::string out = r.Render(frames[i++ % 2]);
    bytes = out.size();
    benchmark::DoNotOptimize(out);
  }
  state.counters["bytes"] = double(bytes);
}
BENCHMARK(BM_RendererFullRepaint)->Args({200, 60})->Args({400, 120});

}  // namespace
