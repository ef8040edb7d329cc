// tui_example: the smallest full-screen program of the tui library, used by
// the real-terminal test. It shows the window size, the last key, a counter
// moved by up/down and a ticking spinner, fills the window exactly (the
// last row is a marker line), and quits on "q" or "ctrl+c". "!" aborts the
// process to show that a crash leaves the terminal usable.
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "tui/program.hpp"

namespace tui = brinwex::tui;

namespace {

struct SpinMsg {};

tui::Cmd Spin() {
  return tui::Tick(std::chrono::milliseconds(120), [](tui::TickTime) { return tui::Msg(SpinMsg{}); });
}

class Example : public tui::Model {
 public:
  tui::Cmd Init() override { return Spin(); }

  tui::Cmd Update(const tui::Msg& msg) override {
    if (auto* w = msg.Get<tui::WindowSizeMsg>()) {
      width_ = w->width;
      height_ = w->height;
      return {};
    }
    if (msg.Is<SpinMsg>()) {
      ++ticks_;
      return Spin();
    }
    if (auto* k = msg.Get<tui::KeyMsg>()) {
      last_ = k->String();
      if (last_ == "q" || last_ == "ctrl+c") return tui::Quit();
      if (last_ == "up") ++count_;
      if (last_ == "down") --count_;
      if (last_ == "!") std::abort();
    }
    return {};
  }

  std::string View() const override {
    static const char* frames[] = {"|", "/", "-", "\\"};
    std::vector<std::string> lines = {
        "tui example  pid: " + std::to_string(::getpid()),
        "size: " + std::to_string(width_) + "x" + std::to_string(height_),
        "last key: [" + last_ + "]",
        "count: " + std::to_string(count_),
        "spinner: " + std::string(frames[ticks_ % 4]) + " ticks: " + std::to_string(ticks_),
        "press q to quit",
    };
    // Fill the window: blank rows, then a marker on the very last row.
    while (static_cast<int>(lines.size()) < height_ - 1) lines.emplace_back();
    lines.push_back("-- bottom row --");
    std::string out;
    for (size_t i = 0; i < lines.size(); ++i) {
      if (i) out += "\n";
      out += lines[i];
    }
    return out;
  }

 private:
  int width_ = 0;
  int height_ = 0;
  int count_ = 0;
  long ticks_ = 0;
  std::string last_;
};

}  // namespace

int main() {
  Example model;
  tui::Options opts;
  opts.alt_screen = true;
  tui::Program program(model, opts);
  if (auto err = program.Run()) {
    std::string text = "tui_example: " + err.Text() + "\n";
    ssize_t unused = ::write(2, text.data(), text.size());
    (void)unused;
    return 1;
  }
  return 0;
}
