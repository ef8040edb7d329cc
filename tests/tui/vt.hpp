// Test helper: a small terminal that runs the renderer's bytes (cursor
// position and forward, SGR, erase of the screen and to the end of the
// line, text) over a grid of cells, so tests can check what the screen
// shows rather than which bytes drew it. Erases fill with the current
// background, as xterm and tmux do; private modes ("ESC [ ? n h/l") change
// no cell. Anything else it is fed fails the test.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <string_view>
#include <vector>

#include "tui/cells.hpp"
#include "tui/width.hpp"

namespace brinwex::testing {

class VirtualTerminal {
 public:
  VirtualTerminal(int width, int height)
      : w_(width), h_(height), cells_(std::size_t(height), std::vector<VCell>(std::size_t(width))) {}

  void Feed(std::string_view bytes) {
    tui::Scanner sc(bytes);
    tui::Piece p;
    while (sc.Next(p)) {
      if (p.escape) {
        escape(p.text);
      } else {
        put(p);
      }
    }
  }

  // The pen the terminal draws with now.
  tui::cells::Pen Pen() const { return pen(); }

  // Whether every cell looks as view (read as the renderer reads it, the
  // rest of each row and the rows below it blank on the default
  // background) would; the first difference goes to the test's log.
  ::testing::AssertionResult Shows(std::string_view view) const {
    std::vector<std::string_view> lines;
    std::size_t start = 0;
    for (;;) {
      const std::size_t nl = view.find('\n', start);
      lines.push_back(view.substr(start, nl == std::string_view::npos ? nl : nl - start));
      if (nl == std::string_view::npos) break;
      start = nl + 1;
    }
    for (int r = 0; r < h_; ++r) {
      tui::cells::Row want;
      if (!tui::cells::ReadRow(std::size_t(r) < lines.size() ? lines[std::size_t(r)] : "", w_, want)) {
        return ::testing::AssertionFailure() << "row " << r << " cannot be read into cells";
      }
      want.AppendBlanks(std::size_t(w_) - want.cells.size(), tui::cells::Pen{});
      for (int c = 0; c < w_; ++c) {
        const VCell& h = cells_[std::size_t(r)][std::size_t(c)];
        const tui::cells::Cell& wc = want.cells[std::size_t(c)];
        const std::string_view wt = want.Text(wc);
        bool same;
        if (h.text == " " && wt == " " && !(h.pen.attrs & tui::cells::kShowOnBlank) &&
            !(wc.pen.attrs & tui::cells::kShowOnBlank)) {
          same = h.pen.bg == wc.pen.bg;
        } else {
          same = h.text == wt && h.width == wc.width && h.pen == wc.pen;
        }
        if (!same) {
          return ::testing::AssertionFailure()
                 << "row " << r << " column " << c << ": shows \"" << h.text << "\" fg " << h.pen.fg << " bg "
                 << h.pen.bg << " attrs " << h.pen.attrs << ", wants \"" << wt << "\" fg " << wc.pen.fg << " bg "
                 << wc.pen.bg << " attrs " << wc.pen.attrs;
        }
      }
    }
    return ::testing::AssertionSuccess();
  }

 private:
  struct VCell {
    std::string text = " ";  // empty: the further cells of a wide character
    int width = 1;
    tui::cells::Pen pen;
  };

  tui::cells::Pen pen() const {
    tui::cells::Row r;
    if (!tui::cells::ReadRow(sgr_ + "x", 0, r) || r.cells.empty()) return {};
    return r.cells[0].pen;
  }

  // Blanks the whole wide character that covers column c of row.
  void unwide(std::vector<VCell>& row, int c, const tui::cells::Pen& p) {
    int lead = c;
    while (lead > 0 && row[std::size_t(lead)].text.empty()) --lead;
    const int w = std::max(1, row[std::size_t(lead)].width);
    for (int k = lead; k < lead + w && k < w_; ++k) row[std::size_t(k)] = VCell{" ", 1, p};
  }

  void put(const tui::Piece& p) {
    ASSERT_GT(p.width, 0) << "a control character or a lone mark was written";
    ASSERT_GE(row_, 0);
    ASSERT_LT(row_, h_);
    ASSERT_LE(col_ + p.width, w_) << "text written past the right edge";
    std::vector<VCell>& row = cells_[std::size_t(row_)];
    const tui::cells::Pen now = pen();
    for (int c = col_; c < col_ + p.width; ++c) {
      if (row[std::size_t(c)].text.empty() || row[std::size_t(c)].width > 1) unwide(row, c, now);
    }
    row[std::size_t(col_)] = VCell{std::string(p.text), p.width, now};
    for (int k = 1; k < p.width; ++k) row[std::size_t(col_ + k)] = VCell{"", 0, now};
    col_ += p.width;
    if (col_ >= w_) col_ = w_ - 1;  // auto-wrap is off: it stays at the edge
  }

  void erase(int row, int from) {
    tui::cells::Pen p;
    p.bg = pen().bg;
    std::vector<VCell>& r = cells_[std::size_t(row)];
    if (r[std::size_t(from)].text.empty()) unwide(r, from, p);
    for (int c = from; c < w_; ++c) r[std::size_t(c)] = VCell{" ", 1, p};
  }

  static std::vector<int> params(std::string_view s) {
    std::vector<int> out;
    int cur = 0;
    bool any = false;
    for (char c : s) {
      if (c == ';') {
        out.push_back(any ? cur : -1);
        cur = 0;
        any = false;
      } else {
        cur = cur * 10 + (c - '0');
        any = true;
      }
    }
    out.push_back(any ? cur : -1);
    return out;
  }

  void escape(std::string_view e) {
    ASSERT_GE(e.size(), 3u) << "escape";
    ASSERT_EQ(e[1], '[') << "only CSI sequences are expected";
    const char fin = e.back();
    const std::string_view body = e.substr(2, e.size() - 3);
    // Terminal modes (alternate screen, cursor, auto-wrap) change no cell.
    if (!body.empty() && body[0] == '?' && (fin == 'h' || fin == 'l')) return;
    if (fin == 'm') {
      if (body.empty() || body == "0") {
        sgr_.clear();
      } else {
        sgr_ += std::string(e);
      }
      return;
    }
    const std::vector<int> p = params(body);
    auto arg = [&](std::size_t i, int dflt) { return i < p.size() && p[i] > 0 ? p[i] : dflt; };
    switch (fin) {
      case 'H':
        row_ = arg(0, 1) - 1;
        col_ = arg(1, 1) - 1;
        ASSERT_LT(row_, h_);
        ASSERT_LT(col_, w_);
        break;
      case 'C': col_ = std::min(w_ - 1, col_ + arg(0, 1)); break;
      case 'K': erase(row_, col_); break;
      case 'J':
        ASSERT_EQ(body, "2");
        for (int r = 0; r < h_; ++r) erase(r, 0);
        break;
      default: FAIL() << "unexpected escape " << e.substr(1);
    }
  }

  int w_, h_;
  std::vector<std::vector<VCell>> cells_;
  std::string sgr_;  // the SGR sequences since the last reset
  int row_ = 0, col_ = 0;
};

}  // namespace brinwex::testing
