// Drawing the log viewer: the entry lines, the chip row, the filter banner,
// the tail footer and the empty states. Every text that comes from the log
// passes through tui::Sanitize before it is drawn.
#include <algorithm>
#include <cinttypes>
#include <cstdio>

#include "tui/sanitize.hpp"
#include "tui/style_layout.hpp"
#include "tui/width.hpp"
#include "ui/components/widgets.hpp"
#include "ui/logs/model.hpp"

namespace brinwex::logs {
namespace {

bool endsWith(std::string_view s, std::string_view p) {
  return s.size() >= p.size() && s.substr(s.size() - p.size()) == p;
}

// More bytes than a cell of sanitised text takes, with room for marks.
constexpr std::size_t kBytesPerCell = 16;
constexpr std::size_t kSpareBytes = 64;

// "15:04:05.000" in the entry's own offset.
std::string clockText(const types::Time& t) {
  const types::CivilTime c = t.Civil();
  char buf[32];
  std::snprintf(buf, sizeof buf, "%02d:%02d:%02d.%03d", c.Hour, c.Minute, c.Second, c.Nanosecond / 1000000);
  return buf;
}

}  // namespace

LevelGlyph levelGlyph(std::string_view level) {
  if (level == LevelError) return {"✗ ERROR", "level.error"};
  if (level == LevelWarn) return {"⚠ WARN", "level.warn"};
  if (level == LevelDebug) return {"· DEBUG", "level.debug"};
  if (level == LevelSuccess) return {"✓ OK", "level.success"};
  return {"ℹ INFO", "level.info"};
}

std::string humanTokens(std::int64_t n) {
  char buf[48];
  if (n >= 1000000) {
    std::snprintf(buf, sizeof buf, "%.1fM", double(n) / 1e6);
  } else if (n >= 1000) {
    std::snprintf(buf, sizeof buf, "%" PRId64 "k", n / 1000);
  } else {
    std::snprintf(buf, sizeof buf, "%" PRId64, n);
  }
  return buf;
}

std::string_view shownPart(std::string_view raw, int w) {
  if (w <= 0) return raw.substr(0, 0);
  const std::size_t limit = std::size_t(w) * kBytesPerCell + kSpareBytes;
  if (raw.size() <= limit) return raw;
  std::size_t cut = limit;
  // Back to the start of the sequence the cut falls in, so no byte of a
  // character shown whole turns into a replacement character.
  for (int back = 0; back < 3 && cut > 0 && (static_cast<unsigned char>(raw[cut]) & 0xC0) == 0x80; ++back) --cut;
  return raw.substr(0, cut);
}

std::string contextTail(const Entry& e) {
  if (!e.SessionID.empty() && (e.TokensUsed != 0 || e.CostUSD != 0)) {
    std::string out = tui::Sanitize(e.SessionID);
    if (e.TokensUsed != 0) out += " · " + humanTokens(e.TokensUsed) + " tokens";
    if (e.CostUSD != 0) {
      char buf[64];
      std::snprintf(buf, sizeof buf, " · $%.2f", e.CostUSD);
      out += buf;
    }
    return out;
  }
  if (e.LatencyMS != 0) return "latency " + std::to_string(e.LatencyMS) + "ms";
  return "";
}

namespace {

// width < 0: the whole source.
std::string sourceStyledWithin(const theme::Tokens& t, const Entry& e, int width) {
  const std::string src = e.Source.empty() ? std::string(kDefaultSource)
                          : width < 0      ? tui::Sanitize(e.Source)
                                           : tui::Sanitize(shownPart(e.Source, width));
  if (t.NoColor) return src;
  const std::string_view raw = e.Source;
  if (raw.starts_with("engine:") || raw.starts_with("tool:")) {
    return tui::Style().Foreground(t.Hex("mint")).Render(src);
  }
  if (raw.starts_with("api.") || endsWith(raw, ".com") || endsWith(raw, ".ai")) {
    return tui::Style().Foreground(t.Hex("lemon")).Render(src);
  }
  return t.Subtext0.Render(src);
}

}  // namespace

std::string sourceStyled(const theme::Tokens& t, const Entry& e) { return sourceStyledWithin(t, e, -1); }

std::string renderEntry(const theme::Tokens& t, const Entry& e, int width) {
  const LevelGlyph g = levelGlyph(e.Level);
  const std::string glyph = t.NoColor ? std::string(g.text) : t.Semantic(g.key).Render(g.text);
  std::string line = t.Subtext1.Render(clockText(e.Timestamp));
  line += ' ';
  line += glyph;
  line += ' ';
  // Of a field longer than the line only what can show is sanitised and
  // measured: a 1 MiB message costs no more than a short one.
  line += sourceStyledWithin(t, e, width);
  line += ' ';
  line += tui::Sanitize(shownPart(e.Message, width));
  const int l = tui::StringWidth(line);
  // A session id too long to show in the line leaves the context out.
  const std::string context = shownPart(e.SessionID, width).size() < e.SessionID.size() ? "" : contextTail(e);
  if (!context.empty()) {
    const int c = tui::StringWidth(context);
    if (width >= l + c + 2) return line + tui::spaces(width - l - c) + t.Subtext1.Render(context);
  }
  return clipOrPad(line, l, width);
}

std::string trimDisplayWidth(std::string_view s, int w) { return components::trimDisplayWidth(s, w); }

std::string clipOrPad(std::string_view line, int l, int w) {
  if (l < w) return std::string(line) + tui::spaces(w - l);
  if (l == w) return std::string(line);
  return trimDisplayWidth(line, w);
}

std::string padBlock(std::string_view text, int w, int h) {
  const int width = std::max(w, 1);
  const int height = std::max(h, 1);
  std::string out;
  std::size_t pos = 0;
  bool more = true;
  for (int i = 0; i < height; ++i) {
    std::string_view line;
    if (more) {
      const std::size_t nl = text.find('\n', pos);
      line = text.substr(pos, nl == std::string_view::npos ? std::string_view::npos : nl - pos);
      more = nl != std::string_view::npos;
      pos = more ? nl + 1 : text.size();
    }
    if (i > 0) out += '\n';
    int lw = tui::StringWidth(line);
    if (lw > width) {
      const std::string cut = trimDisplayWidth(line, width);
      out += cut;
      lw = tui::StringWidth(cut);  // a wide character may leave one cell
    } else {
      out += line;
    }
    out += tui::spaces(width - lw);
  }
  return out;
}

std::string Model::renderTailFooter(int width) const {
  std::string text;
  if (lastTs_.IsZero()) {
    text = "tail · …";
  } else if (TailAge < std::chrono::milliseconds(500)) {
    text = "tail · live";
  } else {
    text = "tail · " + std::to_string(std::chrono::duration_cast<std::chrono::seconds>(TailAge).count()) + "s";
  }
  const int tw = tui::StringWidth(text);
  if (!tokens_.NoColor) text = tui::Style().Foreground(tokens_.Hex("mint")).Render(text);
  return tw < width ? tui::spaces(width - tw) + text : text;
}

std::string Model::View(int width, int height) const {
  const std::vector<const Entry*> visible = filteredEntries();
  if (visible.empty()) {
    components::EmptyState es = components::NewEmptyState(tokens_).Icon("…").Accent(tokens_.Hex("mint"));
    if (LogPath.empty()) {
      es.Title("Logs not available")
          .Body("Daemon log file unreadable. Check daemon status.")
          .ActionHint("Run `brinwex daemon status` to investigate.");
    } else if (!problem_.empty() && entries_.empty()) {
      // Something other than a file at the log's path: not read, and said.
      std::string_view text = problem_;
      if (text.starts_with("logs: ")) text.remove_prefix(6);
      es.Title("Logs not available")
          .Body(tui::Sanitize(text) + ".")
          .ActionHint("Run `brinwex daemon status` to investigate.");
    } else {
      es.Title("No log entries")
          .Body("The daemon log is empty (or no entries match your filter).")
          .ActionHint("Press `/` to edit the substring filter.");
    }
    return padBlock(es.Render(width, height), width, height);
  }
  std::vector<components::Chip> labels;
  labels.reserve(chips_.size());
  for (const ChipDef& c : chips_) labels.push_back({c.Label});
  std::string out = components::NewChipRow(tokens_).Chips(std::move(labels)).Active(ActiveChip).Render(width);
  if (FilterActive) {
    out += '\n';
    out += components::NewBanner(tokens_).Level(0).Copy("Filter: " + tui::Sanitize(Filter) + "_").Render(width);
  }
  const int body = std::max(1, height - (FilterActive ? 3 : 2));
  for (int i = 0; i < body; ++i) {
    out += '\n';
    out += std::size_t(i) < visible.size() ? renderEntry(tokens_, *visible[std::size_t(i)], width) : tui::spaces(width);
  }
  out += '\n';
  out += renderTailFooter(width);
  return padBlock(out, width, height);
}

}  // namespace brinwex::logs
