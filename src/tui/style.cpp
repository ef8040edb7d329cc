/*
 * Builds styled terminal text: setters return changed copies and record each set property in a bit
 * mask, and StyleRenderer::Render runs normalised text through wrap, style, padding, fill, border
 * and truncation, building each row as a string and joining them with "\n". Wrap splits text into
 * lines and hands each to a fresh LineWrapper, which gathers pieces into words and decides per
 * word whether it stays on the current line, moves to the next or is broken. Every SGR sequence
 * comes from sgr, which leaves out what the colour profile cannot show. The default profile is
 * detected at most once per process, and an explicit setting consumes that detection so it never
 * overwrites the choice.
 */
#include "tui/style.hpp"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <vector>

#include "tui/width.hpp"

namespace brinwex::tui {

// The colour's text is kept only when ParseHex accepts it; otherwise the result stays invalid with
// an empty Hex().
Color Color::FromHex(std::string_view hex) {
  Color c;
  if (auto rgb = ParseHex(hex)) {
    c.valid = true;
    c.rgb = *rgb;
    hex.copy(c.hex_, 7);
  }
  return c;
}

namespace {

// Negative sizes become 0, which the pipeline treats as unset, so Width(-3) means as wide as the
// widest line.
int clampSize(int n) { return n < 0 ? 0 : n; }

}  // namespace

// Each setter copies the style, changes one field and sets its bit in set_, so IsSet can tell
// Bold(false) from a property never set.
Style Style::Foreground(std::string_view hex) const {
  Style s = *this;
  s.fg_ = Color::FromHex(hex);
  s.set_ |= kForeground;
  return s;
}
Style Style::Background(std::string_view hex) const {
  Style s = *this;
  s.bg_ = Color::FromHex(hex);
  s.set_ |= kBackground;
  return s;
}
Style Style::Bold(bool v) const {
  Style s = *this;
  s.bold_ = v;
  s.set_ |= kBold;
  return s;
}
Style Style::Faint(bool v) const {
  Style s = *this;
  s.faint_ = v;
  s.set_ |= kFaint;
  return s;
}
Style Style::Italic(bool v) const {
  Style s = *this;
  s.italic_ = v;
  s.set_ |= kItalic;
  return s;
}
Style Style::Padding(int all) const { return Padding(all, all, all, all); }
Style Style::Padding(int vertical, int horizontal) const { return Padding(vertical, horizontal, vertical, horizontal); }
// Goes through the four single-side setters, so each side is clamped and marked as set.
Style Style::Padding(int top, int right, int bottom, int left) const {
  return PaddingTop(top).PaddingRight(right).PaddingBottom(bottom).PaddingLeft(left);
}
Style Style::PaddingTop(int n) const {
  Style s = *this;
  s.pad_top_ = clampSize(n);
  s.set_ |= kPaddingTop;
  return s;
}
Style Style::PaddingRight(int n) const {
  Style s = *this;
  s.pad_right_ = clampSize(n);
  s.set_ |= kPaddingRight;
  return s;
}
Style Style::PaddingBottom(int n) const {
  Style s = *this;
  s.pad_bottom_ = clampSize(n);
  s.set_ |= kPaddingBottom;
  return s;
}
Style Style::PaddingLeft(int n) const {
  Style s = *this;
  s.pad_left_ = clampSize(n);
  s.set_ |= kPaddingLeft;
  return s;
}
Style Style::Width(int cells) const {
  Style s = *this;
  s.width_ = clampSize(cells);
  s.set_ |= kWidth;
  return s;
}
Style Style::Height(int rows) const {
  Style s = *this;
  s.height_ = clampSize(rows);
  s.set_ |= kHeight;
  return s;
}
Style Style::RoundedBorder(bool v) const {
  Style s = *this;
  s.border_ = v;
  s.set_ |= kBorder;
  return s;
}
Style Style::BorderForeground(std::string_view hex) const {
  Style s = *this;
  s.border_fg_ = Color::FromHex(hex);
  s.set_ |= kBorderForeground;
  return s;
}
Style Style::MaxWidth(int cells) const {
  Style s = *this;
  s.max_width_ = clampSize(cells);
  s.set_ |= kMaxWidth;
  return s;
}
Style Style::MaxHeight(int rows) const {
  Style s = *this;
  s.max_height_ = clampSize(rows);
  s.set_ |= kMaxHeight;
  return s;
}

Style Style::Unset(Property p) const {
  Style s = *this;
  switch (p) {
    case kForeground: s.fg_ = Color{}; break;
    case kBackground: s.bg_ = Color{}; break;
    case kBold: s.bold_ = false; break;
    case kFaint: s.faint_ = false; break;
    case kItalic: s.italic_ = false; break;
    case kPaddingTop: s.pad_top_ = 0; break;
    case kPaddingRight: s.pad_right_ = 0; break;
    case kPaddingBottom: s.pad_bottom_ = 0; break;
    case kPaddingLeft: s.pad_left_ = 0; break;
    case kWidth: s.width_ = 0; break;
    case kHeight: s.height_ = 0; break;
    case kBorder: s.border_ = false; break;
    case kBorderForeground: s.border_fg_ = Color{}; break;
    case kMaxWidth: s.max_width_ = 0; break;
    case kMaxHeight: s.max_height_ = 0; break;
  }
  // Clearing the bit as well as the value makes the copy compare equal to a style that never set
  // p.
  s.set_ &= ~std::uint32_t(p);
  return s;
}

// set_ takes part, so a style with Bold(false) differs from a default style although both draw the
// same; colours compare by their given text.
bool Style::operator==(const Style& o) const {
  return fg_ == o.fg_ && bg_ == o.bg_ && border_fg_ == o.border_fg_ && bold_ == o.bold_ && faint_ == o.faint_ &&
         italic_ == o.italic_ && border_ == o.border_ && pad_top_ == o.pad_top_ && pad_right_ == o.pad_right_ &&
         pad_bottom_ == o.pad_bottom_ && pad_left_ == o.pad_left_ && width_ == o.width_ && height_ == o.height_ &&
         max_width_ == o.max_width_ && max_height_ == o.max_height_ && set_ == o.set_;
}

namespace {

// "\x1b[" + params joined by ";" + "m", or empty without params.
std::string sgr(bool bold, bool faint, bool italic, const Color& fg, const Color& bg, ColorProfile profile) {
  std::string out;
  // Ascii writes no escapes at all; NoColor still writes the attributes but drops both colours.
  if (profile == ColorProfile::Ascii) return out;
  const bool colours = profile != ColorProfile::NoColor;
  if (!bold && !faint && !italic && !(colours && (fg.valid || bg.valid))) return out;
  out.reserve(48);
  out.append("\x1b[");
  // The separator goes in only once something follows the two-byte "\x1b[" opener, so bold with a
  // foreground gives "\x1b[1;", then the colour's parameters, then "m".
  auto sep = [&] {
    if (out.size() > 2) out.push_back(';');
  };
  if (bold) {
    sep();
    out.push_back('1');
  }
  if (faint) {
    sep();
    out.push_back('2');
  }
  if (italic) {
    sep();
    out.push_back('3');
  }
  if (colours && fg.valid) {
    sep();
    AppendColorSGR(out, fg.rgb, profile, false);
  }
  if (colours && bg.valid) {
    sep();
    AppendColorSGR(out, bg.rgb, profile, true);
  }
  out.push_back('m');
  return out;
}

void appendStyled(std::string& out, const std::string& prefix, std::string_view text) {
  // Empty text gets no prefix and no reset, which is why empty lines carry no SGR sequence.
  if (prefix.empty() || text.empty()) {
    out.append(text);
    return;
  }
  out.append(prefix);
  out.append(text);
  out.append(kReset);
}

// Spaces for padding and fill, wrapped in the background prefix and a reset only when a prefix
// exists.
void appendSpaces(std::string& out, const std::string& prefix, int n) {
  if (n <= 0) return;
  if (!prefix.empty()) out.append(prefix);
  out.append(std::size_t(n), ' ');
  if (!prefix.empty()) out.append(kReset);
}

// Always yields at least one view: "" gives one empty line, and "a\n" gives "a" followed by an
// empty last line.
std::vector<std::string_view> splitLineViews(std::string_view s) {
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  while (true) {
    const std::size_t nl = s.find('\n', start);
    if (nl == std::string_view::npos) {
      lines.push_back(s.substr(start));
      break;
    }
    lines.push_back(s.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

// Tabs to four spaces, "\r\n" to "\n"; nothing copied when neither occurs.
std::string_view normalise(std::string_view text, std::string& buf) {
  // The result may point into buf, so buf must outlive it; a lone "\r" not followed by "\n" is
  // kept.
  if (text.find_first_of("\t\r") == std::string_view::npos) return text;
  buf.reserve(text.size() + 8);
  for (std::size_t i = 0; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '\t') {
      buf.append("    ");
    } else if (c == '\r' && i + 1 < text.size() && text[i + 1] == '\n') {
      continue;
    } else {
      buf.push_back(c);
    }
  }
  return buf;
}

// Word wrapping of one line (no "\n"); see Wrap in the header.
class LineWrapper {
 public:
  LineWrapper(int width, std::string& out) : width_(width), out_(out) {}

  // Spaces end the current word and are counted rather than written, escapes join the word with no
  // width, and any other piece adds its width to the word.
  void Run(std::string_view line) {
    Scanner sc(line);
    Piece p;
    while (sc.Next(p)) {
      if (p.escape) {
        word_.push_back(p);
      } else if (p.text == " ") {
        flushWord();
        spaces_ += 1;
      } else {
        word_.push_back(p);
        word_width_ += p.width;
      }
    }
    flushWord();
    // Trailing spaces stay as far as they fit.
    appendSpaces(std::min(spaces_, width_ - line_width_));
    spaces_ = 0;
  }

 private:
  void appendSpaces(int n) {
    if (n <= 0) return;
    out_.append(std::size_t(n), ' ');
    line_width_ += n;
  }

  void appendPiece(const Piece& p) {
    out_.append(p.text);
    line_width_ += p.width;
    if (!p.escape) return;
    // Track the SGR state so that a break can close and reopen it.
    const std::string_view t = p.text;
    // Only CSI sequences ending in "m" are tracked: a reset clears the active state and any other
    // SGR is appended, so after "\x1b[1m" then "\x1b[31m" both are replayed after a break.
    if (t.size() >= 3 && t[1] == '[' && t.back() == 'm') {
      const std::string_view params = t.substr(2, t.size() - 3);
      if (params.empty() || params == "0") {
        active_.clear();
      } else {
        active_.append(t);
      }
    }
  }

  // Closes the active style before the newline and reopens it after, so each output line carries
  // its own styling.
  void breakLine() {
    if (!active_.empty()) out_.append(kReset);
    out_.push_back('\n');
    line_width_ = 0;
    out_.append(active_);
  }

  void flushWord() {
    if (word_.empty()) return;
    // A word made only of escapes: pending spaces are written first, as far as they fit, so the
    // escape lands where the next word starts.
    if (word_width_ == 0) {
      // Only escape sequences: they belong after the pending spaces.
      appendSpaces(std::min(spaces_, width_ - line_width_));
    } else if (line_width_ + spaces_ + word_width_ <= width_) {
      appendSpaces(spaces_);
    } else if (word_width_ <= width_) {
      if (line_width_ > 0) breakLine();
    } else {
      // A word wider than the whole width starts on the current line when at least one cell
      // remains after the spaces, otherwise on a fresh line.
      if (line_width_ + spaces_ < width_) {
        // Too long for any line: it starts where it stands and is broken.
        appendSpaces(spaces_);
      } else if (line_width_ > 0) {
        breakLine();
      }
      for (const Piece& p : word_) {
        // Breaks before any text piece that would overflow, but never on an empty line, so a
        // single piece wider than the width is written whole.
        if (!p.escape && line_width_ + p.width > width_ && line_width_ > 0) breakLine();
        appendPiece(p);
      }
      word_.clear();
      word_width_ = 0;
      spaces_ = 0;
      return;
    }
    for (const Piece& p : word_) appendPiece(p);
    word_.clear();
    word_width_ = 0;
    spaces_ = 0;
  }

  int width_;
  std::string& out_;
  std::vector<Piece> word_;
  int word_width_ = 0;
  int spaces_ = 0;
  int line_width_ = 0;
  std::string active_;
};

// -1 means not yet detected; any other value holds a ColorProfile.
std::atomic<int> g_profile{-1};
std::once_flag g_detect_once;

}  // namespace

std::string Wrap(std::string_view text, int width) {
  // Each input line gets a fresh LineWrapper, so pending spaces and SGR state never carry across
  // an input "\n".
  if (width < 1) width = 1;
  std::string out;
  out.reserve(text.size() + text.size() / 8);
  const auto lines = splitLineViews(text);
  for (std::size_t i = 0; i < lines.size(); ++i) {
    if (i > 0) out.push_back('\n');
    LineWrapper w(width, out);
    w.Run(lines[i]);
  }
  return out;
}

std::string Style::Prefix(ColorProfile profile) const { return sgr(bold_, faint_, italic_, fg_, bg_, profile); }

std::string Style::Render(std::string_view text) const { return Render(text, DefaultProfile()); }

std::string Style::Render(std::string_view text, ColorProfile profile) const {
  return StyleRenderer(profile).Render(*this, text);
}

std::string StyleRenderer::Render(const Style& st, std::string_view input) const {
  std::string buf;
  const std::string_view text = normalise(input, buf);
  const std::string text_prefix = st.Prefix(profile_);

  // The common case of a plain one-line style: no geometry at all.
  const bool geometry = st.pad_top_ || st.pad_right_ || st.pad_bottom_ || st.pad_left_ || st.width_ || st.height_ ||
                        st.border_ || st.max_width_ || st.max_height_;
  // Fast path: a single line with no geometry is just prefix, text and reset, or the bare text
  // when either the prefix or the text is empty.
  if (!geometry && text.find('\n') == std::string_view::npos) {
    std::string out;
    appendStyled(out, text_prefix, text);
    return out;
  }

  // 1. wrap
  const int hpad = st.pad_left_ + st.pad_right_;
  std::string wrapped;
  std::string_view body = text;
  if (st.width_ > 0) {
    // Wraps to the room inside the horizontal padding, at least one cell: Width 10 with left and
    // right padding of 2 wraps to 6.
    wrapped = Wrap(text, std::max(1, st.width_ - hpad));
    body = wrapped;
  }
  const auto lines = splitLineViews(body);
  std::vector<int> widths;
  widths.reserve(lines.size());
  int content = 0;
  for (auto l : lines) {
    widths.push_back(StringWidth(l));
    content = std::max(content, widths.back());
  }
  int inner = content + hpad;
  // inner is the block's width inside the border: the widest line plus padding, raised to Width
  // when that is larger.
  if (st.width_ > 0) inner = std::max(inner, st.width_);

  // Whitespace (padding and fill) carries only the background.
  const std::string ws_prefix = sgr(false, false, false, Color{}, st.bg_, profile_);

  std::vector<std::string> rows;
  rows.reserve(lines.size() + std::size_t(st.pad_top_ + st.pad_bottom_));
  for (int i = 0; i < st.pad_top_; ++i) {
    std::string r;
    appendSpaces(r, ws_prefix, inner);
    rows.push_back(std::move(r));
  }
  for (std::size_t i = 0; i < lines.size(); ++i) {
    std::string r;
    r.reserve(lines[i].size() + text_prefix.size() + 16 + std::size_t(inner - widths[i]));
    // 2. style, 3. padding, 4. fill
    appendSpaces(r, ws_prefix, st.pad_left_);
    appendStyled(r, text_prefix, lines[i]);
    // The fill after the text also covers the right padding: with inner 7, left padding 1 and a
    // 3-cell line, 3 spaces follow the text.
    appendSpaces(r, ws_prefix, inner - st.pad_left_ - widths[i]);
    rows.push_back(std::move(r));
  }
  for (int i = 0; i < st.pad_bottom_; ++i) {
    std::string r;
    appendSpaces(r, ws_prefix, inner);
    rows.push_back(std::move(r));
  }
  // Height counts padding rows too; empty rows are added only until the row count reaches it.
  while (int(rows.size()) < st.height_) {
    std::string r;
    appendSpaces(r, ws_prefix, inner);
    rows.push_back(std::move(r));
  }

  // 5. border
  std::string out;
  std::size_t total = 0;
  for (auto& r : rows) total += r.size() + 1;
  if (st.border_) {
    // The border takes only its own foreground, never the style's background.
    const std::string bp = sgr(false, false, false, st.border_fg_, Color{}, profile_);
    std::string edge;
    edge.reserve(std::size_t(inner) * 3);
    // One horizontal edge character per inner cell, so the top and bottom match the width of the
    // rows between the side bars.
    for (int i = 0; i < inner; ++i) edge.append("─");
    out.reserve(total + rows.size() * (bp.size() * 2 + 16) + edge.size() * 2 + 64);
    appendStyled(out, bp, "╭" + edge + "╮");
    for (auto& r : rows) {
      out.push_back('\n');
      appendStyled(out, bp, "│");
      out.append(r);
      appendStyled(out, bp, "│");
    }
    out.push_back('\n');
    appendStyled(out, bp, "╰" + edge + "╯");
  } else {
    out.reserve(total);
    for (std::size_t i = 0; i < rows.size(); ++i) {
      if (i > 0) out.push_back('\n');
      out.append(rows[i]);
    }
  }

  // 6. truncate
  if (st.max_height_ > 0 && Height(out) > st.max_height_) {
    std::size_t pos = 0;
    // Steps past max_height_ newlines and cuts before the last one found: with a maximum of 2,
    // "a\nb\nc" reaches position 4 and becomes "a\nb".
    for (int i = 0; i < st.max_height_; ++i) pos = out.find('\n', pos) + 1;
    out.resize(pos - 1);
  }
  // Runs on the finished block, border included.
  if (st.max_width_ > 0) out = Truncate(out, st.max_width_);
  return out;
}

ColorProfile DefaultProfile() {
  // Detection runs at most once, and the exchange writes only while nothing has been stored, so a
  // value stored first is kept.
  std::call_once(g_detect_once, [] {
    int expected = -1;
    g_profile.compare_exchange_strong(expected, int(DetectProfile(::isatty(1) == 1)));
  });
  return ColorProfile(g_profile.load());
}

void SetDefaultProfile(ColorProfile profile) {
  // Settle detection first so that it never overrides an explicit choice.
  std::call_once(g_detect_once, [] {});
  g_profile.store(int(profile));
}

// Reading the default first also settles detection, so the destructor restores the detected
// profile when none had been set.
ScopedProfile::ScopedProfile(ColorProfile profile) : saved_(DefaultProfile()) { SetDefaultProfile(profile); }

ScopedProfile::~ScopedProfile() { SetDefaultProfile(saved_); }

}  // namespace brinwex::tui
