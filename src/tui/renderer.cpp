#include "tui/renderer.hpp"

#include "tui/width.hpp"

namespace brinwex::tui {
namespace {

void SplitLines(std::string_view view, int max_lines, std::vector<std::string_view>& out) {
  out.clear();
  if (!view.empty() && view.back() == '\n') view.remove_suffix(1);
  size_t start = 0;
  for (;;) {
    if (max_lines > 0 && static_cast<int>(out.size()) == max_lines) return;
    size_t nl = view.find('\n', start);
    if (nl == std::string_view::npos) {
      out.push_back(view.substr(start));
      return;
    }
    out.push_back(view.substr(start, nl - start));
    start = nl + 1;
  }
}

void MoveTo(std::string& out, int row) {
  out += "\x1b[";
  out += std::to_string(row);
  out += ";1H";
}

}  // namespace

void Renderer::Resize(Size size) {
  if (size == size_) return;
  size_ = size;
  repaint_ = true;
}

std::string Renderer::Render(std::string_view view) {
  std::vector<std::string_view>& lines = split_;
  SplitLines(view, size_.height, lines);
  std::string out;
  out.reserve(last_bytes_);
  const bool repaint = repaint_;
  if (repaint) out += "\x1b[2J";
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string_view line = lines[i];
    if (!repaint && i < lines_.size() && lines_[i] == line) continue;
    if (repaint && line.empty()) continue;
    std::string cut;
    const int width = StringWidth(line);
    int shown = width;
    if (size_.width > 0 && width > size_.width) {
      cut = Truncate(line, size_.width);
      line = cut;
      shown = StringWidth(line);
    }
    MoveTo(out, static_cast<int>(i) + 1);
    out += line;
    if (line.find('\x1b') != std::string_view::npos) out += "\x1b[0m";
    if (!repaint && (size_.width <= 0 || shown < size_.width)) out += "\x1b[K";
  }
  if (!repaint) {
    for (size_t i = lines.size(); i < lines_.size(); ++i) {
      MoveTo(out, static_cast<int>(i) + 1);
      out += "\x1b[K";
    }
  }
  // Element-wise: the strings of the last frame keep their memory.
  lines_.assign(lines.begin(), lines.end());
  lines.clear();
  repaint_ = false;
  last_bytes_ = out.size();
  return out;
}

std::string Renderer::Finish() const {
  std::string out;
  MoveTo(out, static_cast<int>(lines_.empty() ? 1 : lines_.size()));
  out += "\r\n";
  return out;
}

}  // namespace brinwex::tui
