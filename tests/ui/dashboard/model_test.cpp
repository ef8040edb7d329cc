/*
 * Checks the dashboard tab's model. Data and failures arrive through setters: hero metrics,
 * per-window statistics, weekly usage, account and last-forwarded time. The tests read what the
 * model derives from them: the stats rows, the status line and its clock timing, the single boxes,
 * and whole views at fixed sizes. The fixture injects an empty environment and a fixed clock so
 * every render repeats, and a failure is shown to keep earlier figures while changing only the
 * warnings. Goldens compare complete views with files under ui/dashboard/testdata.
 */
#include "ui/dashboard/model.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <limits>

#include "support/golden.hpp"
#include "tui/style.hpp"
#include "tui/style_layout.hpp"
#include "tui/width.hpp"
#include "ui/dashboard/format.hpp"

namespace brinwex::dashboard {
namespace {

using testing::ExpectGolden;

// A fixed instant: every "ago" and every live/idle reading below is measured from it.
const types::Time kNow = types::Time::Unix(1'800'000'000);

// Both agents get the same counts, so each total the model sums is twice an argument. For example,
// snapshot(600, 750, 1000) shows 1,200 runs, 1.5k input and 2k output.
types::StatsSnapshot snapshot(std::int64_t calls, std::int64_t in, std::int64_t out) {
  types::StatsSnapshot s;
  s.Agents = {{.AgentID = "claude-code", .TokensInPost = in, .TokensOut = out, .Calls = calls},
              {.AgentID = "codex", .TokensInPost = in, .TokensOut = out, .Calls = calls}};
  return s;
}

// Only the cache hit rates are set; a nullopt rate leaves its cell "—".
types::GetHeroMetricsResult hero(std::optional<double> todayRate, std::optional<double> lifeRate) {
  types::GetHeroMetricsResult h;
  h.Cache.Today.HitRate = todayRate;
  h.Cache.Lifetime.HitRate = lifeRate;
  return h;
}

// Every test runs uncoloured unless it says otherwise, without the intro
// (an environment without a configuration directory: no HOME, no
// BRINWEX_CONFIG_DIR) and with a fixed clock.
class DashboardModel : public ::testing::Test {
 protected:
  DashboardModel() { useTokens(theme::Default(env_)); }
  // A fresh model drawing with tokens, in the same environment and on the
  // same clock.
  void useTokens(const theme::Tokens& tokens) {
    // Replaces the whole model, so data set before the call is lost; tests that switch tokens must
    // do so before feeding data.
    m_ = Model(tokens);
    m_.SetEnv(env_);
    // Tests that move the clock set their own and then put this one back.
    m_.SetClock([] { return kNow; });
  }
  base::Env env_ = base::Env::Of({});
  tui::ScopedProfile profile_{tui::ColorProfile::Ascii};
  Model m_;
};

// A fresh model shows "—" in every cell. "loading…" is eight cells, centred in 20 with six leading
// spaces and no trailing ones. Only the refresh key is offered.
TEST_F(DashboardModel, StartsLoadingWithEveryCellEmpty) {
  EXPECT_TRUE(m_.Loading());
  for (const auto& row : m_.statsRows()) {
    EXPECT_EQ(row.today, "—") << row.label;
    EXPECT_EQ(row.lifetime, "—") << row.label;
  }
  EXPECT_EQ(m_.renderStrapline(20), "      loading…");
  EXPECT_EQ(m_.FooterHints(), (std::vector<components::KeyHint>{{"r", "refresh"}}));
  EXPECT_FALSE(m_.Init());
}

// Rows come in a fixed order; runs use formatCount and tokens use formatTokens. Lifetime: 617 × 2
// = 1,234 runs, 1,000,000 × 2 = "2M" input, and 2,500,000,000 × 2 = "5B" output. Hit rate and
// runway stay "—" without hero metrics.
TEST_F(DashboardModel, StatsRowsInOrderFromTodayAndLifetime) {
  m_.SetStats(types::WindowToday, snapshot(600, 750, 1000));
  m_.SetStats(types::WindowLifetime, snapshot(617, 1'000'000, 2'500'000'000));
  const std::vector<StatRow> want = {
      {"Runs", "1,200", "1,234"},   {"Input tokens", "1.5k", "2M"}, {"Output tokens", "2k", "5B"},
      {"Cache hit rate", "—", "—"}, {"Bonus runway", "—", "—"},
  };
  EXPECT_EQ(m_.statsRows(), want);
}

// Any snapshot ends loading, and once figures exist the status line is empty instead of reading
// "loading…".
TEST_F(DashboardModel, TodayOnlyLeavesLifetimeEmptyAndTheStatusLineBlank) {
  m_.SetStats(types::WindowToday, snapshot(1, 2, 3));
  const auto rows = m_.statsRows();
  EXPECT_EQ(rows[0].today, "2");
  EXPECT_EQ(rows[0].lifetime, "—");
  EXPECT_EQ(rows[3].today, "—");
  EXPECT_EQ(rows[4].today, "—");
  EXPECT_FALSE(m_.Loading());
  EXPECT_EQ(m_.renderStrapline(40), "");
}

// Adding two int64 maxima clamps at the maximum instead of wrapping. This holds for the runs, for
// the input tokens (formatTokens of the maximum) and for sumEngineSavings alike.
TEST_F(DashboardModel, SumsSaturateInsteadOfOverflowing) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  m_.SetStats(types::WindowToday, snapshot(kMax, kMax, 1));
  EXPECT_EQ(m_.statsRows()[0].today, "9,223,372,036,854,775,807");
  EXPECT_EQ(m_.statsRows()[1].today, "9223372036.9B");
  types::StatsSnapshot s;
  s.PerEngine = {{.Engine = "compressor", .TokensSaved = kMax}, {.Engine = "cache", .TokensSaved = kMax}};
  EXPECT_EQ(sumEngineSavings(s), kMax);
}

// A snapshot for a window other than today or lifetime adds no figures but still counts as a
// reply: loading ends and the statistics error is cleared. As the status-line tests show, the
// connection warning needs both errors, so with only the hero error left it does not appear.
TEST_F(DashboardModel, OtherWindowIsDroppedButClearsTheErrorAndLoading) {
  m_.SetStatsError("boom");
  m_.SetStats(types::WindowWeek, snapshot(5, 5, 5));
  EXPECT_FALSE(m_.Loading());
  EXPECT_EQ(m_.statsRows()[0].today, "—");
  EXPECT_EQ(m_.statsRows()[0].lifetime, "—");
  // The statistics error is gone: a hero error alone does not warn.
  m_.SetError("hero down");
  EXPECT_EQ(m_.renderBody(100).find("connection issue"), std::string::npos);
}

// The rate is shown as a percentage rounded half away: 0.004 → 0.4 → "0%", 0.005 → 0.5 → "1%", and
// 0.425 → "43%".
TEST_F(DashboardModel, HitRateRoundsHalfAwayFromZero) {
  struct Case {
    double rate;
    std::string want;
  };
  const Case cases[] = {{0.004, "0%"}, {0.005, "1%"}, {0.425, "43%"}, {0.5, "50%"}, {1.0, "100%"}, {0.0, "0%"}};
  for (const auto& c : cases) {
    m_.SetData(hero(c.rate, std::nullopt));
    EXPECT_EQ(m_.statsRows()[3].today, c.want) << c.rate;
    EXPECT_EQ(m_.statsRows()[3].lifetime, "—");
  }
}

// The runway shown is BonusMinutes scaled by the engines' share of all savings, S / (S + E). S is
// the summed TokensSaved of engines other than "none" and "", and E is the cache's
// EffectiveSavingsTokens. "split by savings": 120 × 10 / (10 + 30) = 30 → "+30m". "engines
// summed": 3000 × 2 / 2 = 3000 minutes → "+2d 2h". When S + E is 0 the result is "0m".
TEST_F(DashboardModel, BonusRunwayShowsTheEnginesShareOnly) {
  struct Case {
    const char* name;
    std::int64_t effective;
    std::vector<types::PerEngineStats> engines;
    double bonus;
    std::string want;
  };
  const Case cases[] = {
      {"engines only: all of it", 0, {{.Engine = "compressor", .TokensSaved = 10}}, 90, "+1h 30m"},
      {"cache only: nothing", 50, {}, 90, "0m"},
      {"split by savings", 30, {{.Engine = "compressor", .TokensSaved = 10}}, 120, "+30m"},
      {"none and empty engines do not count",
       0,
       {{.Engine = "none", .TokensSaved = 10}, {.Engine = "", .TokensSaved = 10}},
       90,
       "0m"},
      {"engines summed",
       0,
       {{.Engine = "compressor", .TokensSaved = 1}, {.Engine = "cache", .TokensSaved = 1}},
       3000,
       "+2d 2h"},
      {"nothing saved at all", 0, {}, 90, "0m"},
  };
  for (const auto& c : cases) {
    // A local model rather than m_, so it has neither the fixture's environment nor its clock.
    Model m;
    types::GetHeroMetricsResult h;
    h.Cache.Today.EffectiveSavingsTokens = c.effective;
    h.Runway.Today.BonusMinutes = c.bonus;
    h.Runway.Lifetime.BonusMinutes = c.bonus;
    m.SetData(h);
    types::StatsSnapshot s;
    s.PerEngine = c.engines;
    m.SetStats(types::WindowToday, s);
    EXPECT_EQ(m.statsRows()[4].today, c.want) << c.name;
    // No lifetime snapshot: S is 0, E is 0, so 0 minutes.
    EXPECT_EQ(m.statsRows()[4].lifetime, "0m") << c.name;
  }
}

// Changes made to the caller's account after SetAccount must not show in the panel, including
// nested organisation names.
TEST_F(DashboardModel, SettersStoreCopies) {
  types::Account a{.Email = "ada@example.com", .ActiveOrgID = "o1", .Orgs = {{.ID = "o1", .Name = "Acme"}}};
  m_.SetAccount(a);
  a.Email = "eve@example.com";
  a.Orgs[0].Name = "Evil";
  const std::string panel = m_.renderInfoPanel(50, 15);
  EXPECT_NE(panel.find("ada@example.com"), std::string::npos);
  EXPECT_NE(panel.find("Acme"), std::string::npos);
  EXPECT_EQ(panel.find("Evil"), std::string::npos);
}

// Less than 60 whole seconds since the last forward reads "live", and so does a time in the
// future. From 60 s on it reads "idle · last activity " plus formatAgo. ClockText must agree with
// the stripped status line.
TEST_F(DashboardModel, StatusLine) {
  struct Case {
    const char* name;
    std::optional<std::int64_t> secondsAgo;  // nullopt: no time; INT64_MIN: zero time
    std::string want;
  };
  const Case cases[] = {
      {"just now", 0, "live"},
      {"59 s", 59, "live"},
      {"60 s", 60, "idle · last activity 1m ago"},
      {"300 s", 300, "idle · last activity 5m ago"},
      {"two hours", 7200, "idle · last activity 2h ago"},
      {"in the future", -30, "live"},
  };
  for (const auto& c : cases) {
    m_.SetLastForwardedAt(kNow.Add(std::chrono::seconds(-*c.secondsAgo)), "");
    EXPECT_EQ(tui::Strip(m_.renderStrapline(0)), c.want) << c.name;
    // The text that decides whether a frame is due reads the same.
    EXPECT_EQ(m_.ClockText(), c.want) << c.name;
  }
  // Fractions of a second are dropped: 59.9 s is still live.
  m_.SetLastForwardedAt(kNow.Add(std::chrono::milliseconds(-59'900)), "");
  EXPECT_EQ(m_.renderStrapline(0), "live");
}

// The next reading of the status line that differs, by the clock alone:
// the dashboard sleeps until then instead of looking every spinner tick.
TEST_F(DashboardModel, StatusLineChangesAtTheNextMinuteThenHour) {
  using Ms = std::chrono::milliseconds;
  struct Case {
    const char* name;
    std::int64_t msAgo;
    std::int64_t wantMs;
  };
  // While live, the text changes when the age reaches 60 s. While idle under an hour it changes at
  // the next whole minute, and from an hour on at the next whole hour. Worked cases: 65,250 ms ago
  // gives 120,000 − 65,250 = 54,750; 5,400,000 ms ago gives 7,200,000 − 5,400,000 = 1,800,000; 30
  // s in the future gives 60,000 + 30,000 = 90,000.
  const Case cases[] = {
      {"just now", 0, 60'000},
      {"live, half a second in", 500, 59'500},
      {"the last live moment", 59'999, 1},
      {"the first idle minute", 60'000, 60'000},
      {"within a minutes age", 65'250, 54'750},
      {"the last minute of the hour", 3'599'000, 1'000},
      {"an hours age", 3'600'000, 3'600'000},
      {"within the second hour", 5'400'000, 1'800'000},
      {"in the future", -30'000, 90'000},
  };
  for (const auto& c : cases) {
    m_.SetLastForwardedAt(kNow.Add(Ms(-c.msAgo)), "");
    const auto in = m_.ClockTextChangesIn();
    ASSERT_TRUE(in.has_value()) << c.name;
    EXPECT_EQ(in->count(), c.wantMs) << c.name;
    // Just before then the text reads as now; at that moment it reads otherwise.
    const std::string before = m_.ClockText();
    m_.SetClock([t = kNow.Add(*in - Ms(1))] { return t; });
    EXPECT_EQ(m_.ClockText(), before) << c.name;
    m_.SetClock([t = kNow.Add(*in)] { return t; });
    EXPECT_NE(m_.ClockText(), before) << c.name;
    // Back to the fixed clock, so the next case's forward time and wait are measured from kNow.
    m_.SetClock([] { return kNow; });
  }
  // With no forwarded time nothing on the line depends on the clock, so there is no moment to wake
  // for.
  m_.SetLastForwardedAt(types::Time(), "");
  EXPECT_FALSE(m_.ClockTextChangesIn().has_value());
}

// Before any forward the line reads "loading…". A hero error alone turns it into "no data yet".
// With the statistics error as well, it shows the hero error text followed by "· retrying".
TEST_F(DashboardModel, StatusLineWithoutAForwardedTime) {
  EXPECT_EQ(m_.renderStrapline(0), "loading…");
  m_.SetLastForwardedAt(types::Time(), "");  // the zero time counts as none
  EXPECT_EQ(m_.renderStrapline(0), "loading…");
  // Nothing on the line reads the clock.
  EXPECT_EQ(m_.ClockText(), "");
  m_.SetError("hero: dial failed");
  EXPECT_EQ(m_.renderStrapline(0), "no data yet");
  m_.SetStatsError("stats: timeout");
  EXPECT_EQ(m_.renderStrapline(0), "⚠ hero: dial failed · retrying");
  // Any figures: nothing at all, not even centring spaces.
  m_.SetStats(types::WindowLifetime, snapshot(1, 1, 1));
  EXPECT_EQ(m_.renderStrapline(30), "");
}

// Errors leave the stored figures in place: 3 × 2 = 6 runs and the 25% lifetime rate remain. The
// warning moves into the body, and the status line, having data, stays empty.
TEST_F(DashboardModel, FailuresKeepTheLastFigures) {
  m_.SetData(hero(0.5, 0.25));
  m_.SetStats(types::WindowToday, snapshot(3, 3, 3));
  m_.SetError("x");
  m_.SetStatsError("y");
  EXPECT_EQ(m_.statsRows()[0].today, "6");
  EXPECT_EQ(m_.statsRows()[3].lifetime, "25%");
  const std::string body = m_.renderBody(100);
  EXPECT_NE(body.find("⚠ connection issue · auto-retrying"), std::string::npos);
  // Data present: the status line itself is empty.
  EXPECT_EQ(body.find("retrying\n"), std::string::npos);
}

// An empty session ID keeps the one already shown, and a non-empty one replaces it; the nullopt
// time leaves the time unset.
TEST_F(DashboardModel, SessionIDKeptWhenTheNextOneIsEmpty) {
  m_.SetLastForwardedAt(std::nullopt, "sess-1");
  m_.SetLastForwardedAt(std::nullopt, "");
  EXPECT_NE(m_.renderInfoPanel(50, 15).find("sess-1"), std::string::npos);
  m_.SetLastForwardedAt(std::nullopt, "sess-2");
  EXPECT_NE(m_.renderInfoPanel(50, 15).find("sess-2"), std::string::npos);
}

// The greeting uses the text before the first "@". When that text is empty, or there is no "@",
// the whole email is used. Control characters are replaced by visible symbols, so the terminal
// does not act on them. An empty email gives no greeting, not even the indent.
TEST_F(DashboardModel, Greeting) {
  struct Case {
    std::string email;
    std::string want;
  };
  const Case cases[] = {
      {"ada@example.com", "  Welcome back, ada"},
      {"@example.com", "  Welcome back, @example.com"},
      {"plain", "  Welcome back, plain"},
      {"a@b@c", "  Welcome back, a"},
      {"\x1b]0;pwned\x07@x", "  Welcome back, ␛]0;pwned␇"},
      {"", ""},
  };
  for (const auto& c : cases) {
    m_.SetAccount({.Email = c.email});
    EXPECT_EQ(m_.renderWelcome("  "), c.want) << c.email;
  }
}

// The panel is 50 cells wide: a border, a two-space margin, a 14-cell label column and a 30-cell
// value column. The 40-cell email is cut to 29 cells plus "…". The active ID matches two
// organisations; the first, which has an empty name, wins, so its row shows an empty value. With
// no session ID that row reads "—".
TEST_F(DashboardModel, InfoPanelRowsCutAndOrganisation) {
  types::Account a{.Email = std::string(40, 'e'),
                   .ActiveOrgID = "o2",
                   .Orgs = {{.ID = "o1", .Name = "One"}, {.ID = "o2", .Name = ""}, {.ID = "o2", .Name = "Dup"}}};
  m_.SetAccount(a);
  m_.SetBuildVersion("1.2.3");
  EXPECT_EQ(m_.renderInfoPanel(50, 15),
            "╭────────────────────────────────────────────────╮\n"
            "│                                                │\n"
            "│  Account                                       │\n"
            "│                                                │\n"
            "│  Version       1.2.3                           │\n"
            "│                                                │\n"
            "│  Session ID    —                               │\n"
            "│                                                │\n"
            "│  Email         eeeeeeeeeeeeeeeeeeeeeeeeeeeee…  │\n"
            "│                                                │\n"
            "│  Organization                                  │\n"
            "│                                                │\n"
            "│                                                │\n"
            "│                                                │\n"
            "╰────────────────────────────────────────────────╯");
  // At the minimum height only eight lines fit: the organisation row goes.
  const std::string small = m_.renderInfoPanel(50, 3);
  EXPECT_EQ(tui::Height(small), 12);
  EXPECT_EQ(small.find("Organization"), std::string::npos);
  // No organisation matches: "—".
  a.ActiveOrgID = "o9";
  m_.SetAccount(a);
  EXPECT_NE(m_.renderInfoPanel(50, 15).find("Organization  —"), std::string::npos);
}

// A width below 32 is drawn as 32, so width 12 gets room 26, six cells less than the box, just as
// 62 → 56 and 44 → 38. The label column cannot shrink below 15 cells, so the smallest box wraps
// its rows and grows from 15 to 21 lines.
TEST_F(DashboardModel, StatsBoxColumnWidths) {
  // width, then the expected text of the header line inside the border.
  struct Case {
    int width;
    int lines;
    std::string header;
  };
  const Case cases[] = {
      // room 56: label 24, v 14, Today 18.
      {62, 15, "│  " + std::string(24, ' ') + "Today             Lifetime        │"},
      // room 38 (side by side at width 100): v 8, Today 12, label 18.
      {44, 15, "│  " + std::string(18, ' ') + "Today       Lifetime  │"},
      // room 26 (the smallest box, 32 wide): v 8; the label column stays
      // 15 and the rows continue on the next line.
      {12, 21, "│  " + std::string(15, ' ') + "Today        │"},
  };
  for (const auto& c : cases) {
    const auto lines = tui::splitLines(m_.renderStatsBox(c.width));
    EXPECT_EQ(int(lines.size()), c.lines) << c.width;
    EXPECT_EQ(lines[2], c.header) << c.width;
  }
}

// A layout counts as side by side when "Account" appears in the body's first or third line. Width
// 91 gives inner 87, stacked, and the stats box takes all 87. Width 92 gives inner 88, side by
// side, with 88 − 52 = 36. From 124 the inner width stays at 120, so the stats box is 68. The box
// width is measured from "╭" up to "╮", plus one for the closing corner.
TEST_F(DashboardModel, LayoutSwitchesAtInnerWidth88) {
  struct Case {
    int width;
    bool sideBySide;
    int statsWidth;
  };
  // inner = min(W - 4, 120); side by side from 88 with a stats box of
  // inner - 52.
  const Case cases[] = {{91, false, 87}, {92, true, 36}, {100, true, 44}, {124, true, 68}, {200, true, 68}};
  for (const auto& c : cases) {
    const auto lines = tui::splitLines(m_.renderBody(c.width));
    const std::string& top = lines[0];
    EXPECT_EQ(top.find("Account") != std::string::npos || lines[2].find("Account") != std::string::npos, c.sideBySide)
        << c.width;
    // The first border of the stats box is as wide as the box.
    const std::string plain = tui::Strip(top);
    const auto start = plain.find("╭");
    const auto end = plain.find("╮");
    ASSERT_NE(start, std::string::npos) << c.width;
    EXPECT_EQ(tui::StringWidth(plain.substr(start, end - start)) + 1, c.statsWidth) << c.width;
  }
}

// View always returns max(h, 1) lines, each at least max(w, 1) cells wide, so 0 × 0 still gives
// one line. Centring puts (60 − 33) / 2 = 13 blank lines above the body, in integer division.
TEST_F(DashboardModel, ViewIsExactlyHeightLinesAndCentredVertically) {
  m_.SetStats(types::WindowToday, snapshot(1, 1, 1));
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{100, 27}, {100, 60}, {11, 5}, {0, 0}, {150, 40}}) {
    const std::string v = m_.View(w, h);
    const auto lines = tui::splitLines(v);
    EXPECT_EQ(int(lines.size()), std::max(h, 1)) << w << "x" << h;
    for (const auto& l : lines) EXPECT_GE(tui::StringWidth(l), std::max(w, 1)) << w << "x" << h;
  }
  // 33 body lines in 60: 13 blank lines above.
  const auto tall = tui::splitLines(m_.View(100, 60));
  for (int i = 0; i < 13; ++i) EXPECT_EQ(tall[std::size_t(i)], std::string(100, ' ')) << i;
  EXPECT_NE(tall[13], std::string(100, ' '));
}

// The frame pads the tab's lines by the widths they carry: each must be the
// width its line measures, in colour and with the wide layout too.
TEST_F(DashboardModel, ViewBlockCarriesTheWidthOfEachLine) {
  // Tokens are switched first because useTokens discards the model, and the colour profile then
  // applies to every render in the loop.
  useTokens(theme::forTheme("tokyo-night-storm", false));
  tui::ScopedProfile colour(tui::ColorProfile::TrueColor);
  m_.SetStats(types::WindowToday, snapshot(1, 1, 1));
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{100, 40}, {200, 60}, {400, 120}, {11, 5}, {150, 10}}) {
    const tui::Block block = m_.ViewBlock(w, h);
    // Joining the block must equal View. Each line's stored width must match its measured text,
    // and no line may contain a newline.
    EXPECT_EQ(block.Join(), m_.View(w, h)) << w << "x" << h;
    for (const tui::Line& line : block.Lines()) {
      EXPECT_EQ(line.width, tui::StringWidth(line.text)) << w << "x" << h << ": " << line.text;
      EXPECT_EQ(line.text.find('\n'), std::string::npos) << w << "x" << h;
    }
  }
}

// A body width of 11 renders exactly as 12.
TEST_F(DashboardModel, WidthElevenIsTwelve) { EXPECT_EQ(m_.renderBody(11), m_.renderBody(12)); }

// Only a week of exactly seven buckets is drawn from the data. Six or eight buckets give the same
// box as no data at all: Monday to Sunday with "—" values.
TEST_F(DashboardModel, WeeklyBoxFallsBackToTheDefaultWeek) {
  const std::string empty = m_.renderWeeklyUsageBox(65);
  for (std::size_t n : {6u, 8u}) {
    types::GetWeeklyUsageResult w;
    for (std::size_t i = 0; i < n; ++i) w.Buckets.push_back({.Weekday = "D" + std::to_string(i), .InputTokens = 100});
    m_.SetWeeklyUsage(w);
    EXPECT_EQ(m_.renderWeeklyUsageBox(65), empty) << n;
  }
  EXPECT_NE(empty.find(" Mon      Tue      Wed      Thu      Fri      Sat      Sun "), std::string::npos);
  EXPECT_NE(empty.find("  —        —        —        —        —        —        —  "), std::string::npos);
}

// Each day label gets its bar's five cells, so the long name becomes "Wedn…". The box stays 15
// lines tall and every line stays 65 cells wide.
TEST_F(DashboardModel, WeeklyBoxCutsALongWeekdayToItsBar) {
  types::GetWeeklyUsageResult w;
  for (const char* d : {"Mon", "Wednesday-and-then-some", "Wed", "Thu", "Fri", "Sat", "Sun"}) {
    w.Buckets.push_back({.Weekday = d});
  }
  m_.SetWeeklyUsage(w);
  const auto lines = tui::splitLines(m_.renderWeeklyUsageBox(65));
  ASSERT_EQ(lines.size(), 15u) << "the box keeps its height";
  EXPECT_EQ(lines[11], "│   Mon     Wedn…     Wed      Thu      Fri      Sat      Sun   │");
  for (const auto& l : lines) EXPECT_EQ(tui::StringWidth(l), 65) << l;
}

// When every bucket is zero, each day shows a dim baseline and "—", not "0". A zero beside
// non-zero days shows "0", as the next test has.
TEST_F(DashboardModel, WeeklyBoxAllZeroIsDimBaselines) {
  types::GetWeeklyUsageResult w;
  for (const char* d : {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"}) w.Buckets.push_back({.Weekday = d});
  m_.SetWeeklyUsage(w);
  const auto lines = tui::splitLines(m_.renderWeeklyUsageBox(65));
  ASSERT_EQ(lines.size(), 15u);
  EXPECT_EQ(lines[10], "│  ▁▁▁▁▁    ▁▁▁▁▁    ▁▁▁▁▁    ▁▁▁▁▁    ▁▁▁▁▁    ▁▁▁▁▁    ▁▁▁▁▁  │");
  EXPECT_EQ(lines[12], "│    —        —        —        —        —        —        —    │");
}

// The chart is seven five-cell columns with four-cell gaps, 59 cells in all. Room is width − 6,
// and any surplus is split with the smaller half in front. Values are rounded to whole units, so
// 1500 shows "2k". The escape byte in the last weekday is replaced by a visible symbol.
TEST_F(DashboardModel, WeeklyBoxPadsTheChartOnlyWhenThereIsRoom) {
  types::GetWeeklyUsageResult w;
  const std::int64_t tokens[] = {0, 1500, 3000, 6000, 12000, 1, 999};
  const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "\x1bSu"};
  for (int i = 0; i < 7; ++i)
    w.Buckets.push_back({.Date = "2026-01-0" + std::to_string(i + 1), .Weekday = days[i], .InputTokens = tokens[i]});
  m_.SetWeeklyUsage(w);
  struct Case {
    int width;
    std::string valueRow;
  };
  const Case cases[] = {
      // room 59: no padding.
      {65, "│    0       2k       3k       6k       12k       1       999   │"},
      // room 61: one cell in front.
      {67, "│     0       2k       3k       6k       12k       1       999    │"},
      // room 62: (62 - 59) / 2 = 1.
      {68, "│     0       2k       3k       6k       12k       1       999     │"},
      // room 63: two.
      {69, "│      0       2k       3k       6k       12k       1       999     │"},
  };
  for (const auto& c : cases) {
    const auto lines = tui::splitLines(m_.renderWeeklyUsageBox(c.width));
    ASSERT_EQ(lines.size(), 15u) << c.width;
    EXPECT_EQ(lines[12], c.valueRow) << c.width;
    // The title row is two borders, two spaces, 12 cells of title and width − 16 spaces, so it
    // always equals the box width.
    EXPECT_EQ(lines[2], "│  Weekly usage" + std::string(std::size_t(c.width - 16), ' ') + "│") << c.width;
  }
  // The weekday from the service is sanitised before it is drawn.
  EXPECT_NE(m_.renderWeeklyUsageBox(65).find(" ␛Su "), std::string::npos);
  EXPECT_EQ(m_.renderWeeklyUsageBox(65).find("\x1b"), std::string::npos);
  // Narrower than the chart: it continues inside the box.
  EXPECT_GT(tui::Height(m_.renderWeeklyUsageBox(40)), 15);
}

// ---- Goldens: the tab at the widths where its layout changes and at the
// smallest content area of the frame (100 x 27), uncoloured, in colour and
// with NO_COLOR.

class DashboardGolden : public DashboardModel {
 protected:
  // One fixed data set serves every golden. Today: 42 runs, 96k input, 18.2k output, a 43% hit
  // rate, and a runway of 90 × 1000 / (1000 + 1000) = 45 minutes. Lifetime: 61%, and with "none"
  // left out the engines hold all the savings, so the full 1500 minutes count, "+1d 1h".
  void fill() {
    types::GetHeroMetricsResult h = hero(0.425, 0.61);
    h.Cache.Today.EffectiveSavingsTokens = 1000;
    h.Cache.Lifetime.EffectiveSavingsTokens = 0;
    h.Runway.Today.BonusMinutes = 90;
    h.Runway.Lifetime.BonusMinutes = 1500;
    m_.SetData(h);
    auto today = snapshot(21, 48'000, 9'100);
    today.PerEngine = {{.Engine = "compressor", .TokensSaved = 1000}};
    m_.SetStats(types::WindowToday, today);
    auto life = snapshot(617, 12'345'678, 2'100'000);
    life.PerEngine = {{.Engine = "compressor", .TokensSaved = 5000}, {.Engine = "none", .TokensSaved = 7}};
    m_.SetStats(types::WindowLifetime, life);
    types::GetWeeklyUsageResult w;
    const std::int64_t tokens[] = {12'000, 48'000, 3'000, 0, 96'000, 1'500, 60'000};
    const char* days[] = {"Mon", "Tue", "Wed", "Thu", "Fri", "Sat", "Sun"};
    for (int i = 0; i < 7; ++i) w.Buckets.push_back({.Weekday = days[i], .InputTokens = tokens[i]});
    m_.SetWeeklyUsage(w);
    m_.SetAccount(
        {.Email = "ada@example.com", .ActiveOrgID = "o1", .Orgs = {{.ID = "o1", .Name = "Analytical Engines"}}});
    m_.SetLastForwardedAt(kNow.Add(std::chrono::seconds(-300)), "5f0c2a");
    m_.SetBuildVersion("0.9.0");
  }
};

// The widths sit on either side of the switch to side by side (91 and 92), at the 100 × 27 minimum
// frame, where the stats room is 56 (inner 114, box 62), and past the 120-cell cap.
TEST_F(DashboardGolden, Layouts) {
  fill();
  struct Case {
    const char* file;
    int width, height;
  };
  const Case cases[] = {
      {"stacked_91x40", 91, 40},  {"side_by_side_92x40", 92, 40}, {"min_frame_100x27", 100, 27},
      {"room56_118x36", 118, 36}, {"capped_130x36", 130, 36},
  };
  for (const auto& c : cases) {
    ExpectGolden(std::string("ui/dashboard/testdata/") + c.file + ".golden", m_.View(c.width, c.height));
  }
}

// No data has been set, so this records the loading view.
TEST_F(DashboardGolden, EmptyAtMinFrame) {
  ExpectGolden("ui/dashboard/testdata/loading_100x27.golden", m_.View(100, 27));
}

TEST_F(DashboardGolden, BothFailingBeforeAnyData) {
  m_.SetError("ErrDaemonUnreachable: dial unix: no such file");
  m_.SetStatsError("ErrDaemonUnreachable: dial unix: no such file");
  ExpectGolden("ui/dashboard/testdata/errors_100x40.golden", m_.View(100, 40));
}

TEST_F(DashboardGolden, Colour) {
  tui::ScopedProfile profile(tui::ColorProfile::TrueColor);
  fill();
  ExpectGolden("ui/dashboard/testdata/colour_100x27.golden", m_.View(100, 27));
}

// NO_COLOR reaches the theme through the environment, and the profile is NoColor too. useTokens
// runs before fill because it replaces the model.
TEST_F(DashboardGolden, NoColor) {
  tui::ScopedProfile profile(tui::ColorProfile::NoColor);
  useTokens(theme::Default(base::Env::Of({{"NO_COLOR", "1"}})));
  fill();
  ExpectGolden("ui/dashboard/testdata/nocolor_100x27.golden", m_.View(100, 27));
}

}  // namespace
}  // namespace brinwex::dashboard
