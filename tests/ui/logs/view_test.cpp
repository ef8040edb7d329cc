/*
 * Checks how the log view draws single entries and whole screens. renderEntry lays out an entry as
 * a row of time, level glyph, source and message, padded or cut to an exact width, with a context
 * tail at the right edge when it fits. Helpers format token counts and cut or pad text by display
 * cells. Model::View stacks chips, an optional filter banner, the body newest first and a
 * freshness footer into exactly height lines of width cells. Colour output is compared through
 * Visible and plain output directly or after Strip, and every field taken from the log must reach
 * the screen sanitised.
 */
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "tui/sanitize.hpp"
#include "tui/style.hpp"
#include "tui/visible.hpp"
#include "tui/width.hpp"
#include "ui/logs/model.hpp"

namespace brinwex::logs {
namespace {

using brinwex::testing::Visible;
using namespace std::chrono_literals;

// Escapes of the colours used below, made visible.
const std::string SUB1 = "\\e[38;2;168;176;189m";  // subtext1
const std::string SUB0 = "\\e[38;2;215;221;230m";  // subtext0
// In the expectations below MINT colours the SUCCESS glyph, the tool: and engine: sources, and the
// live footer.
const std::string MINT = "\\e[38;2;127;208;187m";
// LEMON also colours the sources api.anthropic.com, claude.ai and example.com in these tests,
// while localhost and brinwexd take SUB0.
const std::string LEMON = "\\e[38;2;212;172;77m";  // also level.warn
const std::string RESET = "\\e[0m";

// Only fixed valid literals reach this, so the parsed result is used directly.
types::Time ViewAt(const char* rfc3339) { return *types::Time::Parse(rfc3339); }

// Source defaults to brinwexd, the same source parseLine gives a line that names none.
Entry E(const char* ts, std::string level, std::string msg, std::string source = "brinwexd") {
  Entry e;
  e.Timestamp = ViewAt(ts);
  e.Level = std::move(level);
  e.Message = std::move(msg);
  e.Source = std::move(source);
  return e;
}

// A trailing newline yields a final empty piece, so "a\n" gives {"a", ""}; a view ending in a
// newline would therefore count one line too many.
std::vector<std::string> Lines(const std::string& s) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  while (true) {
    const std::size_t nl = s.find('\n', pos);
    out.push_back(s.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) return out;
    pos = nl + 1;
  }
}

// The profile is forced to true colour for the fixture's lifetime, so escapes are full RGB.
// colour_ and plain_ are one theme, the second built with its flag set, and the tests expect
// plain_ output to carry no escape at all.
class ViewTest : public ::testing::Test {
 protected:
  tui::ScopedProfile profile_{tui::ColorProfile::TrueColor};
  theme::Tokens colour_ = theme::forTheme("tokyo-night-storm", false);
  theme::Tokens plain_ = theme::forTheme("tokyo-night-storm", true);
};

TEST_F(ViewTest, EntryColoursLevelAndSource) {
  // A WARN line from an engine at ten o'clock UTC.
  const Entry e = parseLine(
      R"({"ts":"2026-03-01T10:00:00Z","level":"WARN","message":"slow upstream","source":"engine:compressor"})");
  // The plain row is 12 + 1 + 6 + 1 + 17 + 1 + 13 = 51 cells, so at 55 the message is followed by
  // four spaces of padding.
  EXPECT_EQ(Visible(renderEntry(colour_, e, 55)), SUB1 + "10:00:00.000" + RESET + " " + LEMON + "⚠ WARN" + RESET + " " +
                                                      MINT + "engine:compressor" + RESET + " slow upstream    ");
  EXPECT_EQ(renderEntry(plain_, e, 51), "10:00:00.000 ⚠ WARN engine:compressor slow upstream");
}

TEST_F(ViewTest, GlyphsAndSources) {
  struct Case {
    const char* level;
    const char* source;
    std::string want;
  };
  // Lowercase warn and unknown TRACE both draw as INFO, although parseLine keeps them as written,
  // and SUCCESS is shown as OK.
  const Case cases[] = {
      {"ERROR", "api.anthropic.com", "\\e[38;2;224;109;109m✗ ERROR" + RESET + " " + LEMON + "api.anthropic.com"},
      {"DEBUG", "", "\\e[38;2;42;49;60m· DEBUG" + RESET + " " + SUB0 + "brinwexd"},
      {"SUCCESS", "tool:bash", MINT + "✓ OK" + RESET + " " + MINT + "tool:bash"},
      {"INFO", "claude.ai", "\\e[38;2;109;186;109mℹ INFO" + RESET + " " + LEMON + "claude.ai"},
      {"warn", "example.com", "\\e[38;2;109;186;109mℹ INFO" + RESET + " " + LEMON + "example.com"},
      {"TRACE", "localhost", "\\e[38;2;109;186;109mℹ INFO" + RESET + " " + SUB0 + "localhost"},
  };
  for (const auto& c : cases) {
    const std::string got = Visible(renderEntry(colour_, E("2026-03-01T10:00:00Z", c.level, "m", c.source), 80));
    const std::string head = SUB1 + "10:00:00.000" + RESET + " ";
    ASSERT_EQ(got.substr(0, head.size()), head) << c.level;
    EXPECT_EQ(got.substr(head.size(), c.want.size()), c.want) << c.level << " " << c.source;
  }
  EXPECT_EQ(levelGlyph("SUCCESS").key, "level.success");
  EXPECT_EQ(levelGlyph("").text, "ℹ INFO");
}

// The clock time is the one written in the entry's own offset, not converted to UTC. Milliseconds
// are cut, not rounded: .987654321 shows as .987 and .04 as .040.
TEST_F(ViewTest, TimeInTheEntrysOwnOffsetWithMilliseconds) {
  const Entry e = E("2026-03-01T23:59:58.987654321+05:30", "INFO", "m");
  EXPECT_EQ(renderEntry(plain_, e, 30).substr(0, 12), "23:59:58.987");
  const Entry utc = E("2026-03-01T07:05:09.04Z", "INFO", "m");
  EXPECT_EQ(renderEntry(plain_, utc, 30).substr(0, 12), "07:05:09.040");
}

TEST(ContextTail, Table) {
  struct Case {
    const char* session;
    std::int64_t tokens;
    double cost;
    std::int64_t latency;
    const char* want;
  };
  // With a session id, tokens then cost are joined and latency is left out. Without tokens or
  // cost, or without a session, only latency shows, and with nothing the tail is empty. An ESC in
  // the session id reaches the text as ␛.
  const Case cases[] = {
      {"s-1", 1500000, 0.4, 0, "s-1 · 1.5M tokens · $0.40"},
      {"s-1", 999, 0, 0, "s-1 · 999 tokens"},
      {"s-1", 12345, 0, 250, "s-1 · 12k tokens"},
      {"s-1", 0, 1.005, 0, "s-1 · $1.00"},
      {"s-1", 0, 0, 250, "latency 250ms"},
      {"", 1500000, 0.4, 250, "latency 250ms"},
      {"", 0, 0, 0, ""},
      {"s\x1b[31m", 5, 0, 0, "s␛[31m · 5 tokens"},
  };
  for (const auto& c : cases) {
    Entry e;
    e.SessionID = c.session;
    e.TokensUsed = c.tokens;
    e.CostUSD = c.cost;
    e.LatencyMS = c.latency;
    EXPECT_EQ(contextTail(e), c.want) << c.session << " " << c.tokens;
  }
}

TEST(HumanTokens, Table) {
  // Under 1000 a count is printed as is. Thousands are cut to whole k, so 999999 gives 999k, not
  // 1000k. From a million one decimal with M is used and there is no larger unit, so 2345678901
  // gives 2345.7M. Negatives are printed raw.
  const std::pair<std::int64_t, const char*> cases[] = {
      {0, "0"},          {999, "999"},      {1000, "1k"},     {12345, "12k"},          {999999, "999k"},
      {1000000, "1.0M"}, {1500000, "1.5M"}, {-5000, "-5000"}, {2345678901, "2345.7M"},
  };
  for (const auto& [n, want] : cases) EXPECT_EQ(humanTokens(n), want) << n;
}

TEST_F(ViewTest, ContextAtTheRightEdgeThenDroppedThenCut) {
  Entry e = E("2026-03-01T10:00:00Z", "INFO", "hello");
  e.LatencyMS = 250;
  // "10:00:00.000 ℹ INFO brinwexd hello" is 34 cells, the context 13: it
  // needs 49 cells with the two spaces before it.
  EXPECT_EQ(renderEntry(plain_, e, 50), "10:00:00.000 ℹ INFO brinwexd hello   latency 250ms");
  // At exactly 49 cells the gap shrinks to the two required spaces, and the context keeps its SUB1
  // style.
  EXPECT_TRUE(Visible(renderEntry(colour_, e, 49)).ends_with("hello  " + SUB1 + "latency 250ms" + RESET));
  // One cell short, the context is dropped whole rather than cut, and its cells become padding.
  EXPECT_EQ(renderEntry(plain_, e, 48), "10:00:00.000 ℹ INFO brinwexd hello              ");
  // At 20 cells the source and message are gone; the space after INFO is kept as part of the
  // width.
  EXPECT_EQ(renderEntry(plain_, e, 20), "10:00:00.000 ℹ INFO ");
  // Cut without a marker, styles closed.
  const std::string cut = renderEntry(colour_, e, 14);
  EXPECT_EQ(tui::Strip(cut), "10:00:00.000 ℹ");
  EXPECT_EQ(tui::StringWidth(cut), 14);
  EXPECT_TRUE(cut.ends_with("\x1b[0m")) << Visible(cut);
}

TEST_F(ViewTest, EveryFieldFromTheLogIsSanitised) {
  // The level here is not a known word, so only the INFO glyph shows. In the message, ESC, BEL, CR
  // and LF become visible symbols and the tab becomes four spaces, so the row stays one line of
  // exactly 200 cells.
  Entry e = E("2026-03-01T10:00:00Z", "\x1b[5mERROR", "boom\x1b[2J\x07\r\nnext\tcol", "evil\x1b]0;title\x07");
  e.SessionID = "s\x1b[31m";
  e.TokensUsed = 5;
  for (const auto& tokens : {plain_, colour_}) {
    const std::string line = renderEntry(tokens, e, 200);
    EXPECT_EQ(Lines(line).size(), 1u);
    EXPECT_EQ(tui::StringWidth(line), 200);
    const std::string text = tui::Strip(line);
    EXPECT_NE(text.find("boom␛[2J␇␍␊next    col"), std::string::npos) << text;
    EXPECT_NE(text.find("evil␛]0;title␇"), std::string::npos) << text;
    EXPECT_NE(text.find("s␛[31m · 5 tokens"), std::string::npos) << text;
    EXPECT_NE(text.find("ℹ INFO"), std::string::npos) << text;  // an odd level is drawn as its glyph only
  }
  // Without colour no escape at all reaches the terminal.
  EXPECT_EQ(renderEntry(plain_, e, 200).find('\x1b'), std::string::npos);

  // The filter text on the banner goes through the sanitiser too (an ESC
  // cannot come from a key, but must not reach the screen raw either).
  Model m(plain_);
  m.LogPath = "/x";
  m.SetEntries({e});
  m.FilterActive = true;
  m.Filter = "\x1b";
  const std::string view = tui::Strip(m.View(80, 4));
  // The trailing underscore is the edit cursor shown while FilterActive is set.
  EXPECT_NE(view.find("Filter: ␛_"), std::string::npos) << view;
  EXPECT_NE(view.find("boom␛[2J"), std::string::npos) << view;
}

TEST(ShownPart, KeepsWhatCanShowAndCutsAtACharacter) {
  EXPECT_EQ(shownPart("short", 10), "short");
  EXPECT_EQ(shownPart("anything", 0), "");
  // For ASCII the prefix is at least one byte per cell and at most 16 bytes per cell plus 64,
  // whatever the input length.
  const std::string long_ascii(1 << 20, 'a');
  const std::string_view part = shownPart(long_ascii, 80);
  EXPECT_LE(part.size(), 80u * 16 + 64);
  EXPECT_GE(part.size(), 80u);
  // Never ends inside a character: the cut backs off to its first byte.
  std::string cjk;
  while (cjk.size() < 4096) cjk += "日";
  // Each 日 is three bytes, so a length divisible by 3 means no character was split, and sanitising
  // finds no U+FFFD replacement.
  for (int w : {1, 7, 40}) {
    const std::string_view p = shownPart(cjk, w);
    EXPECT_EQ(p.size() % 3, 0u) << w;
    EXPECT_EQ(tui::Sanitize(p).find("\xEF\xBF\xBD"), std::string::npos) << w;
  }
}

TEST_F(ViewTest, AHugeMessageIsCutBeforeItIsSanitisedAndLooksTheSame) {
  // A line of 1 MiB: what shows equals what the first part alone shows,
  // control characters and marks near the cut included.
  std::string big = "start\x1b[2J\tthen ";
  while (big.size() < (1u << 20)) big += "e\u0301 日\x07 ";
  // Message, source and session id are each about 1 MiB. The comparison below shows that cutting
  // each field with shownPart before sanitising leaves the drawn row unchanged, while the row's
  // byte size depends only on the width.
  Entry huge = E("2026-03-01T10:00:00Z", "INFO", big, big);
  huge.SessionID = big;
  huge.TokensUsed = 7;
  for (int w : {20, 80, 200}) {
    Entry small = huge;
    small.Message = std::string(shownPart(big, w));
    small.Source = std::string(shownPart(big, w));
    for (const auto& tokens : {plain_, colour_}) {
      const std::string line = renderEntry(tokens, huge, w);
      EXPECT_EQ(tui::StringWidth(line), w);
      EXPECT_EQ(line.find('\n'), std::string::npos);
      EXPECT_LT(line.size(), std::size_t(w) * 40 + 400);  // bounded by the width, not the message
      // At 20 cells the row ends after the level, so the start of the message is checked only from
      // 80.
      if (w >= 80) {
        EXPECT_NE(tui::Strip(line).find("10:00:00.000 ℹ INFO start␛[2J"), std::string::npos) << w;
      }
      small.SessionID = "";  // a session id too long to show leaves the context out
      small.TokensUsed = 0;
      EXPECT_EQ(line, renderEntry(tokens, small, w)) << w;
    }
  }
}

TEST(ClipOrPad, Table) {
  // clipOrPad takes the text's known width and pads with spaces or clips to the target.
  // trimDisplayWidth counts cells, so 日 (two cells) is all that fits in 3 and a negative width
  // gives empty. Escapes take no cells, which lets 11 bytes of styled abc fit in 9.
  EXPECT_EQ(clipOrPad("abc", 3, 5), "abc  ");
  EXPECT_EQ(clipOrPad("abc", 3, 3), "abc");
  EXPECT_EQ(clipOrPad("abcdef", 6, 4), "abcd");
  EXPECT_EQ(clipOrPad("abc", 3, 0), "");
  EXPECT_EQ(trimDisplayWidth("日本語", 3), "日");
  EXPECT_EQ(trimDisplayWidth("abc", -1), "");
  EXPECT_EQ(trimDisplayWidth("\x1b[1mabc\x1b[0m", 9), "\x1b[1mabc\x1b[0m");
}

TEST(PadBlock, ExactLinesAndWidth) {
  // Each line is clipped or padded to the width, and lines are dropped or added to reach the
  // height; even zero width and height give one space.
  EXPECT_EQ(padBlock("ab\ncdef", 3, 3), "ab \ncde\n   ");
  EXPECT_EQ(padBlock("ab\ncd\nef", 2, 1), "ab");
  EXPECT_EQ(padBlock("", 0, 0), " ");
  EXPECT_EQ(padBlock("日本", 3, 1), "日 ");  // a wide character that does not fit leaves a space
}

// ---- Whole views.

class ViewModel : public ViewTest {
 protected:
  void SetUp() override {
    m_.LogPath = "/home/u/Library/Application Support/brinwex/brinwexd.log";
    // The three entries come in file order with rising times and show newest first. The tick is
    // 12.9 s after the newest, 10:00:02, and the footer shows whole seconds, 12s.
    Entry tok = E("2026-03-01T10:00:02Z", "INFO", "usage", "engine:compressor");
    tok.SessionID = "s1";
    tok.TokensUsed = 12345;
    m_.Update(EntriesAppendedMsg{{E("2026-03-01T10:00:00Z", "ERROR", "disk full"), tok,
                                  E("2026-03-01T10:00:01Z", "WARN", "slow", "api.anthropic.com")}});
    m_.Update(TailAgeTickMsg{*ViewAt("2026-03-01T10:00:14.9Z").ToSystemClock()});
  }
  // plain_ belongs to the base fixture and is constructed before m_, so this initialiser can use
  // it.
  Model m_{plain_};
};

TEST_F(ViewModel, LayoutChipsBodyFooter) {
  // Without colour the rows read plainly; FillBg still paints the page behind the chips.
  const std::vector<std::string> want = {
      "›all · info · warn · err · tool · net · engine              ",
      "10:00:02.000 ℹ INFO engine:compressor usage  s1 · 12k tokens",
      "10:00:01.000 ⚠ WARN api.anthropic.com slow                  ",
      "10:00:00.000 ✗ ERROR brinwexd disk full                     ",
      "                                                            ",
      "                                                  tail · 12s",
  };
  // The first row holds the chips with › on the active one, followed by the body, blank filler,
  // and the footer at the right edge of the last row.
  const std::string view = m_.View(60, 6);
  std::vector<std::string> got;
  for (const auto& l : Lines(view)) got.push_back(tui::Strip(l));
  EXPECT_EQ(got, want);
  for (const auto& l : Lines(view)) EXPECT_EQ(tui::StringWidth(l), 60);
}

TEST_F(ViewModel, FilterBannerWhileEditing) {
  // / starts editing and later keys append to the filter. sL keeps only the row with slow, so
  // matching ignores case here, and the banner takes the row below the chips.
  for (const char* k : {"/", "s", "L"}) m_.HandleKey(k);
  const std::vector<std::string> got = Lines(m_.View(40, 5));
  ASSERT_EQ(got.size(), 5u);
  EXPECT_EQ(tui::Strip(got[1]), "ℹ Filter: sL_                           ");
  EXPECT_EQ(tui::Strip(got[2]), "10:00:01.000 ⚠ WARN api.anthropic.com sl");
  EXPECT_EQ(tui::Strip(got[3]), "                                        ");
  EXPECT_EQ(tui::Strip(got[4]), "                              tail · 12s");
}

TEST_F(ViewModel, ColourGolden) {
  Model m(colour_);
  m.LogPath = "/x";
  m.Update(EntriesAppendedMsg{{E("2026-03-01T10:00:00Z", "ERROR", "disk full")}});
  // Index 3 is the err chip, drawn bold with ›. The tick 0.2 s after the entry makes the footer
  // read live.
  m.setActiveChip(3);
  m.HandleKey("/");
  m.Update(TailAgeTickMsg{*ViewAt("2026-03-01T10:00:00.2Z").ToSystemClock()});
  const std::string BG = "\\e[48;2;10;12;16m";
  const std::string SEP = "\\e[38;2;42;49;60m · " + RESET + BG;
  const std::vector<std::string> want = {
      SUB1 + "all" + RESET + BG + SEP + SUB1 + "info" + RESET + BG + SEP + SUB1 + "warn" + RESET + BG + SEP +
          "\\e[1;38;2;127;208;187m›err" + RESET + BG + SEP + SUB1 + "tool" + RESET + BG + SEP + SUB1 + "net" + RESET +
          BG + SEP + SUB1 + RESET + BG,  // cut at 40 cells: "engine" is gone, its style still closed
      "\\e[38;2;106;176;230mℹ Filter: _                             " + RESET + BG,
      SUB1 + "10:00:00.000" + RESET + " \\e[38;2;224;109;109m✗ ERROR" + RESET + " " + SUB0 + "brinwexd" + RESET +
          " disk full ",
      "                             " + MINT + "tail · live" + RESET,
  };
  const std::vector<std::string> got = Lines(m.View(40, 4));
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < want.size(); ++i) EXPECT_EQ(Visible(got[i]), want[i]) << "line " << i;
}

TEST_F(ViewModel, FooterFreshness) {
  Model m(plain_);
  m.LogPath = "/x";
  const auto footer = [&] { return tui::Strip(Lines(m.View(20, 3)).back()); };
  m.SetEntries({E("2026-03-01T10:00:00Z", "INFO", "a")});
  EXPECT_EQ(footer(), "            tail · …");  // no batch or load has set the newest time
  m.Update(EntriesAppendedMsg{{E("2026-03-01T10:00:00Z", "INFO", "b")}});
  // Ages under half a second read live, and so do negative ones from a clock behind the newest
  // entry. From 0.5 s whole seconds are shown, cut and with no larger unit, so 12.9 s reads 12s
  // and an hour reads 3600s.
  const struct {
    const char* tick;
    const char* want;
  } cases[] = {
      {"2026-03-01T10:00:00.499Z", "         tail · live"},
      {"2026-03-01T09:59:50Z", "         tail · live"},  // a clock behind the entry
      {"2026-03-01T10:00:00.5Z", "           tail · 0s"},
      {"2026-03-01T10:00:12.9Z", "          tail · 12s"},
      {"2026-03-01T11:00:00Z", "        tail · 3600s"},
  };
  for (const auto& c : cases) {
    m.Update(TailAgeTickMsg{*ViewAt(c.tick).ToSystemClock()});
    EXPECT_EQ(footer(), c.want) << c.tick;
  }
  // Wider than the view: drawn whole, then cut by the block.
  EXPECT_EQ(tui::Strip(Lines(m.View(8, 3)).back()), "tail · 3");
}

TEST_F(ViewModel, EmptyStates) {
  Model none(plain_);
  // An empty LogPath gives the unavailable box rather than an empty list.
  none.LogPath = "";
  std::string view = tui::Strip(none.View(70, 12));
  EXPECT_NE(view.find("Logs not available"), std::string::npos) << view;
  EXPECT_NE(view.find("Daemon log file unreadable. Check daemon status."), std::string::npos);
  EXPECT_NE(view.find("Run `brinwex daemon status` to investigate."), std::string::npos);
  EXPECT_NE(view.find("…"), std::string::npos);

  m_.HandleKey("/");
  m_.HandleKey("z");  // matches nothing: the box replaces the whole view, banner included
  view = tui::Strip(m_.View(70, 12));
  EXPECT_NE(view.find("No log entries"), std::string::npos) << view;
  EXPECT_NE(view.find("The daemon log is empty (or no entries match your filter)."), std::string::npos);
  EXPECT_NE(view.find("Press `/` to edit the substring filter."), std::string::npos);
  EXPECT_EQ(view.find("Filter:"), std::string::npos);

  // Something other than a file at the path is said, not shown as empty.
  Model fifo(plain_);
  fifo.LogPath = "/x/brinwexd.log";
  // The load error's text is shown with a full stop added, under the unavailable title rather than
  // in the empty-log box.
  fifo.Update(EntriesLoadedMsg{0, {}, "logs: /x/brinwexd.log is not a regular file (a FIFO)"});
  view = tui::Strip(fifo.View(70, 12));
  EXPECT_NE(view.find("Logs not available"), std::string::npos) << view;
  EXPECT_NE(view.find("is not a regular file (a FIFO)."), std::string::npos) << view;
  EXPECT_EQ(view.find("No log entries"), std::string::npos) << view;
}

TEST_F(ViewModel, AlwaysHeightLinesOfWidthCells) {
  for (bool editing : {false, true}) {
    for (bool empty : {false, true}) {
      // m refers to the shared fixture model, so each setting carries over into the following
      // sizes until changed. Every size, down to one cell, must still give h lines of w cells.
      Model& m = m_;
      m.FilterActive = editing;
      m.Filter = empty ? "nothing matches" : "";
      for (int w : {1, 4, 9, 33, 120}) {
        for (int h : {1, 2, 3, 4, 30}) {
          const std::vector<std::string> lines = Lines(m.View(w, h));
          ASSERT_EQ(int(lines.size()), h) << w << "x" << h << " editing " << editing << " empty " << empty;
          for (const auto& l : lines) ASSERT_EQ(tui::StringWidth(l), w) << w << "x" << h << ": " << Visible(l);
        }
      }
    }
  }
  // Height 1: the body still has one line, and the block keeps only the chips.
  m_.FilterActive = false;
  m_.Filter = "";
  // At 10 cells the chips row is cut mid-word.
  EXPECT_EQ(tui::Strip(m_.View(10, 1)), "›all · inf");
}

}  // namespace
}  // namespace brinwex::logs
