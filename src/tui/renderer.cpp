#include "tui/renderer.hpp"

#include <algorithm>

#include "tui/width.hpp"

namespace brinwex::tui {
namespace {

using cells::Cell;
using cells::Pen;
using cells::Row;

// Unchanged cells between two changes of a row that are written again
// rather than skipped by a cursor move (which costs about as many bytes).
constexpr std::size_t kMergeGap = 4;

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

using BlankCounts = std::vector<std::pair<cells::Colour, std::size_t>>;

// Writes v (at least 0) in decimal at p; the end of what it wrote.
char* Num(char* p, int v) {
  unsigned u = unsigned(v < 0 ? 0 : v);
  if (u < 10) {
    *p++ = char('0' + u);
    return p;
  }
  if (u < 100) {
    *p++ = char('0' + u / 10);
    *p++ = char('0' + u % 10);
    return p;
  }
  char buf[12];
  int n = 0;
  do {
    buf[n++] = char('0' + u % 10);
    u /= 10;
  } while (u);
  while (n) *p++ = buf[--n];
  return p;
}

// Appends v (at least 0) in decimal.
void Num(std::string& out, int v) {
  char buf[12];
  out.append(buf, std::size_t(Num(buf, v) - buf));
}

// The decimal digits of v (at least 0).
std::size_t Digits(int v) {
  std::size_t n = 1;
  while (v >= 10) {
    v /= 10;
    ++n;
  }
  return n;
}

// Adds n blanks of background bg to counts (kept in the order each
// background was first seen).
void AddBlanks(BlankCounts& counts, cells::Colour bg, std::size_t n) {
  for (auto& c : counts) {
    if (c.first == bg) {
      c.second += n;
      return;
    }
  }
  counts.emplace_back(bg, n);
}

// The plain blanks of row by background, counting the cells past its end
// up to width.
void CountBlanks(const Row& row, int width, BlankCounts& counts) {
  counts.clear();
  const char* text = row.text.data();
  // A run of one background at a time.
  cells::Colour bg = 0;
  std::size_t run = 0;
  for (const Cell& c : row.cells) {
    if (c.len == 1 && text[c.off] == ' ' && (c.pen.attrs & cells::kShowOnBlank) == 0) {
      if (c.pen.bg != bg) {
        if (run) AddBlanks(counts, bg, run);
        bg = c.pen.bg;
        run = 0;
      }
      ++run;
    }
  }
  if (run) AddBlanks(counts, bg, run);
  if (width > 0 && row.cells.size() < std::size_t(width)) AddBlanks(counts, 0, std::size_t(width) - row.cells.size());
}

}  // namespace

void Renderer::Resize(Size size) {
  if (size == size_) return;
  size_ = size;
  repaint_ = true;
}

void Renderer::MoveTo(std::string& out, int row, int col) {
  if (cur_row_ == row && cur_col_ == col) return;
  // The sequence is put together here and appended at once.
  char buf[32];
  char* p = buf;
  *p++ = '\x1b';
  *p++ = '[';
  // The absolute move, or a move right along the row when that is shorter.
  std::size_t cup = 3;  // ESC [ H
  if (row > 0 || col > 0) cup += Digits(row + 1);
  if (col > 0) cup += 1 + Digits(col + 1);
  const int right = col - cur_col_;
  if (cur_row_ == row && cur_col_ >= 0 && right > 0) {
    const std::size_t cuf = 3 + (right > 1 ? Digits(right) : 0);
    if (cuf < cup) {
      if (right > 1) p = Num(p, right);
      *p++ = 'C';
      out.append(buf, std::size_t(p - buf));
      cur_col_ = col;
      return;
    }
  }
  if (row > 0 || col > 0) p = Num(p, row + 1);
  if (col > 0) {
    *p++ = ';';
    p = Num(p, col + 1);
  }
  *p++ = 'H';
  out.append(buf, std::size_t(p - buf));
  cur_row_ = row;
  cur_col_ = col;
}

std::string Renderer::Render(std::string_view view) {
  std::vector<std::string_view>& lines = split_;
  SplitLines(view, size_.height, lines);
  const int width = size_.width;
  const std::size_t nrows = size_.height > 0 ? std::size_t(size_.height) : std::max(lines.size(), screen_.size());
  std::string out;
  out.reserve(last_bytes_);
  if (screen_.size() < nrows) screen_.resize(nrows);
  if (wants_.size() < nrows) wants_.resize(nrows);
  std::vector<unsigned char>& read = read_;
  std::vector<unsigned char>& ok = ok_;
  read.assign(nrows, 0);
  ok.assign(nrows, 0);
  auto lineAt = [&lines](std::size_t r) { return r < lines.size() ? lines[r] : std::string_view(); };

  if (repaint_) {
    // Clear with the background most blank cells want: those cells are
    // then already right. A row showing the same line as before, cut to
    // the same width, keeps its cells and their count.
    frame_blanks_.clear();
    if (want_memos_.size() < nrows) want_memos_.resize(nrows);
    for (std::size_t r = 0; r < nrows; ++r) {
      ScreenRow& s = screen_[r];
      const std::string_view line = lineAt(r);
      read[r] = 1;
      if (width > 0 && s.drawn && !s.opaque && s.counted && s.width == width && s.line == line) {
        std::swap(wants_[r], s.row);
        std::swap(want_memos_[r], s.memo);
        ok[r] = 1;
      } else {
        ok[r] = cells::ReadRow(line, width, wants_[r]);
        if (!ok[r]) wants_[r].Clear();
        if (width > 0 && ok[r]) CountBlanks(wants_[r], width, want_memos_[r].blanks);
        want_memos_[r].spanned = false;
      }
      if (width > 0 && ok[r]) {
        for (const auto& [bg, n] : want_memos_[r].blanks) AddBlanks(frame_blanks_, bg, n);
      }
    }
    Pen clear;
    std::size_t most = 0;
    for (const auto& [bg, n] : frame_blanks_) {
      if (n > most) {
        clear.bg = bg;
        most = n;
      }
    }
    pen_known_ = false;
    SetPen(out, clear);
    out += "\x1b[2J";
    cur_row_ = cur_col_ = -1;
    for (std::size_t r = 0; r < nrows; ++r) {
      ScreenRow& s = screen_[r];
      s.row.Clear();
      s.blank = true;
      s.blank_bg = clear.bg;
      s.drawn = false;
      s.opaque = false;
    }
  }
  for (std::size_t r = 0; r < nrows; ++r) {
    const std::string_view line = lineAt(r);
    ScreenRow& s = screen_[r];
    if (s.drawn && s.line == line) continue;
    Row& want = wants_[r];
    if (!read[r]) ok[r] = cells::ReadRow(line, width, want);
    if (ok[r]) {
      RowMemo* memo = repaint_ && width > 0 ? &want_memos_[r] : nullptr;
      const BlankCounts& counts = memo ? memo->blanks : frame_blanks_;
      if (repaint_ && s.blank && width > 0 && counts.size() == 1 && counts[0].first == s.blank_bg &&
          counts[0].second == std::size_t(width)) {
        // Blanks of the background the screen was cleared with: already
        // shown.
        want.AppendBlanks(std::size_t(width) - std::min(std::size_t(width), want.cells.size()), Pen{});
      } else {
        DrawRow(out, int(r), s, want, memo);
      }
      std::swap(s.row, want);
      s.opaque = false;
      s.blank = false;
      s.width = width;
      // The count goes with the row when it was read for this repaint.
      s.counted = repaint_ && width > 0;
      if (s.counted) std::swap(s.memo, want_memos_[r]);
    } else {
      DrawOpaque(out, int(r), line);
      s.row.Clear();
      s.opaque = true;
      s.blank = false;
      s.counted = false;
    }
    s.line.assign(line);
    s.drawn = true;
  }
  last_lines_ = lines.size();
  lines.clear();
  repaint_ = false;
  last_bytes_ = out.size();
  return out;
}

void Renderer::DrawRow(std::string& out, int r, ScreenRow& screen, Row& want, RowMemo* memo) {
  Row& have = screen.row;
  const bool all = screen.opaque;
  // A cleared row is compared with its blank cells without making them.
  const bool blank = screen.blank && !all;
  const cells::Colour blank_bg = screen.blank_bg;
  if (all || blank) have.Clear();
  // Both rows as wide as the window (or as the wider of the two when the
  // width is not known); past a line's end the default background shows.
  const std::size_t n = size_.width > 0 ? std::size_t(size_.width) : std::max(have.cells.size(), want.cells.size());
  want.AppendBlanks(n - std::min(n, want.cells.size()), Pen{});
  if (!blank) have.AppendBlanks(n - std::min(n, have.cells.size()), Pen{});
  const Cell* wc = want.cells.data();
  const Cell* hc = have.cells.data();

  // The runs of changed cells, each widened to whole wide characters (one
  // is written from its first cell, and one written over in part is
  // written again whole) and joined to the one before when the unchanged
  // cells between are few.
  auto findSpans = [&](auto same, auto part) {
    spans_.clear();
    for (std::size_t i = 0; i < n;) {
      if (same(i)) {
        ++i;
        continue;
      }
      std::size_t a = i, b = i + 1;
      while (b < n && !same(b)) ++b;
      while (a > 0 && part(a)) --a;
      while (b < n && part(b)) ++b;
      if (!spans_.empty() && a <= spans_.back().second + kMergeGap) {
        spans_.back().second = b;
      } else {
        spans_.emplace_back(a, b);
      }
      i = b;
    }
  };
  auto findAllSpans = [&] {
    if (all) {
      // Nothing is known of the row: all of it changes.
      spans_.clear();
      if (n > 0) spans_.emplace_back(0, n);
    } else if (blank) {
      findSpans([&](std::size_t i) { return cells::IsPlainBlank(want, wc[i]) && wc[i].pen.bg == blank_bg; },
                [&](std::size_t i) { return wc[i].len == 0; });
    } else {
      findSpans([&](std::size_t i) { return cells::SameLook(have, hc[i], want, wc[i]); },
                [&](std::size_t i) { return wc[i].len == 0 || hc[i].len == 0; });
    }
  };
  // A cleared row's changes are those a repaint found before when it
  // kept the row's cells.
  const bool memo_blank = blank && memo != nullptr;
  if (memo_blank && memo->spanned && memo->span_bg == blank_bg) {
    spans_.assign(memo->spans.begin(), memo->spans.end());
  } else {
    findAllSpans();
    if (memo_blank) {
      memo->spans.assign(spans_.begin(), spans_.end());
      memo->span_bg = blank_bg;
      memo->spanned = true;
      memo->tail = n + 1;  // not yet found
    }
  }
  if (spans_.empty()) return;
  std::size_t tail = n;
  if (memo_blank && memo->tail <= n) {
    tail = memo->tail;
  } else {
    // The row's trailing blanks of one background: from `tail` to its end.
    // With the width unknown an erase reaches past the row, where the
    // default background belongs.
    if (n > 0 && cells::IsPlainBlank(want, wc[n - 1]) && (size_.width > 0 || wc[n - 1].pen.bg == 0)) {
      const cells::Colour bg = wc[n - 1].pen.bg;
      while (tail > 0 && cells::IsPlainBlank(want, wc[tail - 1]) && wc[tail - 1].pen.bg == bg) --tail;
    }
    if (memo_blank) memo->tail = tail;
  }
  for (const auto& [a, b] : spans_) {
    std::size_t end = b;
    Pen erase_pen;
    bool erase = false;
    // Blanks that reach the row's end are erased (the erase fills with
    // the current background) when that is shorter than writing them.
    if (tail < b) {
      const std::size_t t = std::max(a, tail);
      erase_pen = pen_known_ ? pen_ : Pen{};
      erase_pen.attrs &= std::uint16_t(~cells::kShowOnBlank);
      erase_pen.bg = wc[n - 1].pen.bg;
      std::string set;
      cells::AppendPen(set, pen_, pen_known_, erase_pen);
      if (b - t > set.size() + 3) {
        end = t;
        erase = true;
      }
    }
    MoveTo(out, r, int(a));
    // A blank keeps the pen when that draws it the same.
    auto keeps = [&](const Cell& c) {
      return cells::IsPlainBlank(want, c) && pen_known_ && (pen_.attrs & cells::kShowOnBlank) == 0 &&
             pen_.bg == c.pen.bg;
    };
    const char* text = want.text.data();
    for (std::size_t j = a; j < end;) {
      const Cell& c = wc[j];
      if (c.len == 0) {
        ++j;
        continue;
      }
      if (!keeps(c)) SetPen(out, c.pen);
      if (c.len != 1 || c.width != 1) {
        out += want.Text(c);
        cur_col_ += c.width;
        ++j;
        continue;
      }
      // The run of one-byte cells from here that the pen draws as it is,
      // written as it is found (room is made for the rest of the span).
      const std::size_t at = out.size();
      out.resize(at + (end - j));
      char* const start = out.data() + at;
      char* p = start;
      *p++ = text[c.off];
      const Pen pen = pen_;
      const bool blanks_keep = (pen.attrs & cells::kShowOnBlank) == 0;
      std::size_t k = j + 1;
      for (; k < end; ++k) {
        const Cell& d = wc[k];
        if (d.len != 1 || d.width != 1) break;
        const char x = text[d.off];
        if (!(d.pen == pen) &&
            !(x == ' ' && blanks_keep && (d.pen.attrs & cells::kShowOnBlank) == 0 && d.pen.bg == pen.bg)) {
          break;
        }
        *p++ = x;
      }
      out.resize(at + std::size_t(p - start));
      cur_col_ += int(k - j);
      j = k;
    }
    if (erase) {
      // Everything after is blank now: later spans are done too.
      SetPen(out, erase_pen);
      out += "\x1b[K";
      break;
    }
    // After the last column the cursor waits at the edge: not known.
    if (size_.width > 0 && cur_col_ >= size_.width) cur_col_ = -1;
  }
}

void Renderer::DrawOpaque(std::string& out, int r, std::string_view line) {
  std::string cut;
  int shown = StringWidth(line);
  if (size_.width > 0 && shown > size_.width) {
    cut = Truncate(line, size_.width);
    line = cut;
    shown = StringWidth(line);
  }
  MoveTo(out, r, 0);
  SetPen(out, Pen{});
  out += line;
  if (line.find('\x1b') != std::string_view::npos) {
    pen_known_ = false;
    SetPen(out, Pen{});
  }
  if (size_.width <= 0 || shown < size_.width) out += "\x1b[K";
  cur_row_ = cur_col_ = -1;
}

std::string Renderer::Finish() const {
  std::string out;
  if (!pen_known_ || !(pen_ == Pen{})) out += "\x1b[m";
  out += "\x1b[";
  Num(out, static_cast<int>(last_lines_ == 0 ? 1 : last_lines_));
  out += ";1H\r\n";
  return out;
}

}  // namespace brinwex::tui
