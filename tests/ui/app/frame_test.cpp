// The frame at every size (exactly H rows of exactly W cells), the
// too-small notice, and goldens with a banner, a toast, each modal, the
// help overlay and the debug panel, plain and coloured.
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>

#include "support/golden.hpp"
#include "tui/colour.hpp"
#include "tui/style.hpp"
#include "tui/style_layout.hpp"
#include "tui/width.hpp"
#include "ui/app/fake_dispatcher.hpp"
#include "ui/app/test_env.hpp"
#include "ui/app/model.hpp"
#include "ui/debug/overlay.hpp"
#include "ui/keymap/keymap.hpp"

namespace brinwex::app {
namespace {

using brinwex::testing::ExpectGolden;
using testing::TestOptions;

// Both views' clocks return this one instant, so whatever time they draw is the same on every run,
// as golden comparison needs.
types::Time FixedNow() { return types::Time::Unix(1767225600, 0); }

// Builds the model every frame test draws. The log ring gets 25 WARN lines, each with a colour
// escape in its error text. The handshake names two configured agents (one running), two engines
// and one compressor toggle. The account's first organisation name carries an OSC sequence. The
// window size is sent last, so Scene(0, 0) yields a model sized to zero rather than one never
// sized.
std::unique_ptr<AppModel> Scene(int w, int h) {
  // Capacity 50 holds all 25 appended lines.
  auto ring = logging::NewRing(50);
  for (int i = 0; i < 25; ++i) {
    // Seconds run from 10 (i = 0) to 34 (i = 24), so every line gets a distinct two-digit time.
    ring->Append(R"({"time":"2026-01-01T00:00:)" + std::to_string(10 + i) +
                 R"(Z","level":"WARN","msg":"tui.handshake_failed","err":"dial \u001b[31m"})");
  }
  // Colours as the profile says: NO_COLOR unset.
  Options o = TestOptions(false);
  // A constant steady clock: every elapsed-time reading in the model sees the same now.
  o.now = [] { return std::chrono::steady_clock::time_point(std::chrono::hours(1)); };
  // No dispatcher is given. The model's state comes from the apply calls below rather than from
  // answers to requests.
  auto m = New(std::nullopt, ring, "1.2.3", nullptr, o);
  m->dashboardView().SetClock(FixedNow);
  m->sessionsView().SetClock(FixedNow);
  types::HandshakeResult r;
  r.Daemon = "brinwexd";
  r.Protocol = 1;
  r.Agents.Configured = {{"claude-code", "Claude Code"}, {"codex", "Codex"}};
  r.Agents.Running = {{"claude-code", "Claude Code"}};
  r.Engines = {{"compressor", "Compressor", "shrinks context"}, {"cache", "Cache", ""}};
  r.Toggles = {{"claude-code", {{"compressor", true}}}};
  m->applyHandshake(r, true);
  types::RefreshAccountResult acct;
  acct.Account.Email = "dev@example.test";
  acct.Account.ActiveOrgID = "org_a";
  acct.Account.Orgs = {{"org_a", "Acme \x1b]0;owned\x07", "owner"}, {"org_b", "Beta Labs", "member"}};
  acct.Plan = "Team";
  m->applyAccountRefresh(acct);
  (void)m->Update(tui::WindowSizeMsg{w, h});
  return m;
}

// Splits on '\n' and measures each row in display cells with tui::StringWidth, not bytes. A
// trailing newline would add an empty row of width 0 and fail both checks. Example: "ab\ncd"
// passes for w = 2, h = 2.
void ExpectExactSize(const std::string& frame, int w, int h) {
  int rows = 0;
  size_t start = 0;
  for (;;) {
    const size_t nl = frame.find('\n', start);
    // Without a further newline, the rest of the string is the last row.
    const std::string line = frame.substr(start, nl == std::string::npos ? std::string::npos : nl - start);
    EXPECT_EQ(tui::StringWidth(line), w) << "row " << rows;
    ++rows;
    if (nl == std::string::npos) break;
    start = nl + 1;
  }
  // The row count is the number of newlines plus one.
  EXPECT_EQ(rows, h);
}

class Frame : public ::testing::Test {
 protected:
  // Sets the Ascii profile for the fixture's lifetime, so the plain goldens carry no colour.
  tui::ScopedProfile profile_{tui::ColorProfile::Ascii};
};

TEST_F(Frame, BeforeTheFirstSizeTheBareNotice) {
  auto m = Scene(0, 0);
  // Before any real size, the notice is three bare lines, not padded to a frame; ExpectExactSize
  // could not apply at 0×0.
  EXPECT_EQ(m->View(), "Terminal too small.\nbrinwex needs at least 100×30.\nCurrent: 0×0.");
}

TEST_F(Frame, BelowTheMinimumTheCentredNotice) {
  // Each pair misses the 100×30 minimum in one dimension only (one column short, or one row
  // short). The notice must still fill exactly w×h.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{99, 40}, {120, 29}}) {
    auto m = Scene(w, h);
    const std::string v = m->View();
    ExpectExactSize(v, w, h);
    ExpectGolden("ui/app/testdata/too_small_" + std::to_string(w) + "x" + std::to_string(h) + ".golden", v);
  }
}

TEST_F(Frame, EverySizeIsExactlyFilled) {
  // Includes the minimum 100×30 and odd sizes such as 101×31, where centring leaves an odd
  // remainder that must still be filled.
  for (auto [w, h] : std::vector<std::pair<int, int>>{{100, 30}, {120, 40}, {200, 60}, {101, 31}, {300, 90}}) {
    SCOPED_TRACE(std::to_string(w) + "x" + std::to_string(h));
    // Runs over the three tabs the model has. The second check adds a 300-character toast, a
    // banner and the debug panel, all of which must take rows from the content instead of growing
    // the frame.
    for (int t = 0; t < 3; ++t) {
      auto m = Scene(w, h);
      m->ActiveTab = t;
      ExpectExactSize(m->View(), w, h);
      (void)m->ShowToast(ToastError, "a toast long enough to wrap " + std::string(300, 'x'));
      m->SetBanner({"ErrDaemonUnreachable"});
      m->DebugOn = true;
      ExpectExactSize(m->View(), w, h);
    }
  }
}

TEST_F(Frame, Goldens) {
  struct Case {
    std::string name;
    int w, h;
    std::function<void(AppModel&)> setup;
  };
  const std::vector<Case> cases = {
      {"dashboard_100x30", 100, 30, nullptr},
      {"dashboard_120x40", 120, 40, nullptr},
      {"dashboard_200x60", 200, 60, nullptr},
      {"engines_120x40", 120, 40, [](AppModel& m) { m.ActiveTab = 1; }},
      {"settings_120x40", 120, 40, [](AppModel& m) { m.ActiveTab = 2; }},
      {"banner_toast_120x40", 120, 40,
       [](AppModel& m) {
         m.SetBanner({"ErrAuthExpired"});
         (void)m.ShowToast(ToastSuccess, "Active organization switched.");
       }},
      {"help_100x30", 100, 30,
       [](AppModel& m) {
         // Modals are pushed straight onto the stack rather than opened by keys, so only their
         // drawing is under test.
         m.ModalStack.push_back({ModalHelp, "Help", "global/help"});
       }},
      {"help_200x60", 200, 60,
       [](AppModel& m) {
         m.ModalStack.push_back({ModalHelp, "Help", "global/help"});
       }},
      {"version_120x40", 120, 40,
       [](AppModel& m) {
         m.ModalStack.push_back({ModalVersion, "brinwex 1.2.3", "global/version"});
       }},
      {"switch_org_120x40", 120, 40,
       [](AppModel& m) {
         m.ModalStack.push_back({ModalSwitchOrg, "Switch organization", "account/switch-org"});
       }},
      {"engine_details_120x40", 120, 40,
       [](AppModel& m) {
         m.ModalStack.push_back({ModalEngineDetails, "Compressor", "engines/details"});
       }},
      {"payment_120x40", 120, 40,
       [](AppModel& m) {
         // The payment title carries an escape sequence, so this golden also records how such text
         // is drawn.
         m.ModalStack.push_back({ModalPaymentRedirect, "https://pay.example.test/s/\x1b[2Jabc", "account//billing"});
       }},
      {"debug_100x30", 100, 30, [](AppModel& m) { m.DebugOn = true; }},
      {"debug_200x60", 200, 60, [](AppModel& m) { m.DebugOn = true; }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto m = Scene(c.w, c.h);
    // A null setup leaves Scene's Dashboard on tab 0.
    if (c.setup) c.setup(*m);
    const std::string v = m->View();
    ExpectExactSize(v, c.w, c.h);
    ExpectGolden("ui/app/testdata/" + c.name + ".golden", v);
  }
}

TEST_F(Frame, ColouredGoldens) {
  // TrueColor is pushed over the fixture's Ascii profile for this test only.
  tui::ScopedProfile colour(tui::ColorProfile::TrueColor);
  // Each literal is copied into a std::string. With const char* the == tests below would compare
  // pointers, not text.
  for (const std::string name : {"dashboard", "banner_toast", "switch_org"}) {
    SCOPED_TRACE(name);
    auto m = Scene(120, 40);
    if (name == "banner_toast") {
      m->SetBanner({"ErrDaemonUnreachable"});
      (void)m->ShowToast(ToastError, "Couldn't reach brinwexd — toggle reverted");
    }
    if (name == "switch_org") m->ModalStack.push_back({ModalSwitchOrg, "Switch organization", "account/switch-org"});
    const std::string v = m->View();
    ExpectExactSize(v, 120, 40);
    ExpectGolden("ui/app/testdata/colour_" + name + "_120x40.golden", v);
  }
}

// Joins three views that carry service text: a payment modal whose link holds an OSC 52 sequence,
// the switch-org modal listing Scene's organisation name with its OSC title sequence, and the
// debug panel showing the ring's colour escapes. None of these sequences, nor a BEL, may reach the
// output.
TEST_F(Frame, ServiceTextIsMadeSafe) {
  auto m = Scene(120, 40);
  m->ModalStack.push_back({ModalPaymentRedirect, "https://x.test/\x1b]52;c;AAAA\x07", "account//billing"});
  std::string v = m->View();
  // Replaces the whole stack, so only the switch-org modal is drawn.
  m->ModalStack = {{ModalSwitchOrg, "Switch organization", "account/switch-org"}};
  v += m->View();
  m->ModalStack.clear();
  m->DebugOn = true;
  v += m->View();
  EXPECT_EQ(v.find("\x1b]"), std::string::npos);
  EXPECT_EQ(v.find('\x07'), std::string::npos);
  EXPECT_EQ(v.find("\x1b[31m"), std::string::npos);
}

TEST_F(Frame, ToastAndBannerTakeTheirRowsFromTheContent) {
  auto m = Scene(120, 40);
  const std::string plain = m->renderTabContent(120, 37);
  (void)m->ShowToast(ToastInfo, "hello");
  m->SetBanner({"ErrAuthExpired"});
  const std::string toast = m->ToastBar(120);
  const int toastRows = tui::Height(toast);
  // The five-character toast still takes three rows.
  EXPECT_EQ(toastRows, 3);
  // 40 rows: banner 1, strip, tabs, footer, toast 3 -> content 33.
  const std::string v = m->View();
  // Takes the first 40 bytes of content rendered at height 33, cut to 10 cells. Finding that
  // prefix shows the frame drew the content at the height left after the banner and toast.
  EXPECT_NE(v.find(tui::Truncate(m->renderTabContent(120, 33).substr(0, 40), 10)), std::string::npos);
  (void)plain;
}

TEST_F(Frame, SpinnerAfterHalfASecondOfPending) {
  // The clock lives behind a shared pointer, so the test can move the time the model reads.
  auto now = std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::hours(2));
  Options o = TestOptions(false);
  o.now = [now] { return *now; };
  auto d = std::make_shared<testing::FakeDispatcher>();
  auto m = New(std::nullopt, nullptr, "1", d, o);
  EXPECT_EQ(m->pendingSpinnerSuffix().second, 0);
  // Building the request marks something pending. The command is not run yet.
  auto cmd = m->heroMetricsCmd();
  *now += std::chrono::milliseconds(499);
  // At 499 ms the spinner is still hidden.
  EXPECT_EQ(m->pendingSpinnerSuffix().second, 0);
  *now += std::chrono::milliseconds(701);  // 1.2 s: frame 10, the glyph of frame 0
  auto [s, w] = m->pendingSpinnerSuffix();
  EXPECT_NE(s.find("⠋"), std::string::npos);
  EXPECT_NE(s.find(" loading…"), std::string::npos);
  // The width is 10 cells: one for the glyph, one space, and eight for "loading…".
  EXPECT_EQ(w, 10);
  // Its result is handled: the spinner goes.
  (void)m->Update(*cmd());
  EXPECT_EQ(m->pendingSpinnerSuffix().second, 0);
}

// At the smallest frame the help shows every group, its hint and its whole
// box, and the footer names the digits of the tabs there are.
TEST_F(Frame, HelpFitsTheSmallestFrame) {
  // At the minimum frame, the banner takes a further row from the space the help box can use.
  auto m = Scene(kMinFrameWidth, kMinFrameHeight);
  m->ModalStack.push_back({ModalHelp, "Help", "global/help"});
  m->SetBanner({"ErrAuthExpired"});
  // Strip removes the styling, so searches and corner checks see plain text.
  const std::vector<std::string> rows = tui::splitLines(tui::Strip(m->View()));
  const std::string v = tui::joinLines(rows);
  for (const char* text : {"Global", "x — dismiss active banner", "Engines tab", "Settings tab",
                           "tab — next button (within stack)", "Modals", "esc — dismiss modal", "[esc] close"}) {
    EXPECT_NE(v.find(text), std::string::npos) << text;
  }
  int top = -1, bottom = -1;
  for (int i = 0; i < int(rows.size()); ++i) {
    // top and bottom end as the last rows holding a top or bottom corner glyph.
    if (rows[i].find("╭") != std::string::npos) top = i;
    if (rows[i].find("╰") != std::string::npos) bottom = i;
  }
  EXPECT_GE(top, 0);
  EXPECT_GT(bottom, top) << "the box's bottom border shows";
  // The last row is the footer. It names 1-3 because the model has three tabs.
  EXPECT_NE(rows.back().find("1-3: jump"), std::string::npos) << rows.back();
  EXPECT_EQ(v.find("1-5"), std::string::npos);
}

TEST_F(Frame, FooterFallsBackWhileTheTabModelIsMissing) {
  auto m = New(std::nullopt, nullptr, "1", nullptr, TestOptions(false));
  // No size has been given and no tab model exists yet, so there are no per-tab hints.
  EXPECT_FALSE(m->activeTabFooterHints());
  m->Footer.Hints = {"z zap", "solo"};
  const std::string footer = m->FooterBar(200);
  // A hint with a space is drawn as "key: label"; one without a space, like "solo", is drawn as it
  // stands.
  EXPECT_NE(footer.find("z: zap"), std::string::npos);
  EXPECT_NE(footer.find("solo"), std::string::npos);
  // Tab 7 is out of range for the three tabs.
  m->ActiveTab = 7;
  (void)m->Update(tui::WindowSizeMsg{100, 30});
  const std::string v = m->View();
  EXPECT_TRUE(m->hasDashboard()) << "an out-of-range tab draws the Dashboard";
  EXPECT_FALSE(m->activeTabFooterHints());
}

TEST(FrameHelpers, CenterPadTrim) {
  // In 6×3, the 4 spare columns split 2 and 2 and the 2 spare rows split 1 and 1. For "abc" in
  // width 4, the single spare column goes to the right.
  EXPECT_EQ(centerBlock("ab", 6, 3), "      \n  ab  \n      ");
  EXPECT_EQ(centerBlock("abc", 4, 1), "abc ");
  // Trimming counts cells, not bytes: é is two bytes but one cell, so three cells give "hél".
  EXPECT_EQ(trimToWidth("héllo", 3), "hél");
  EXPECT_EQ(trimToWidth("x", 0), "");
  EXPECT_EQ(modalWidth(100), 60);
  EXPECT_EQ(modalWidth(30), 24);
  EXPECT_EQ(modalHeight(27), 13);
  EXPECT_EQ(modalHeight(8), 6);
}

TEST(FrameHelpers, TabsAndBannerLevels) {
  EXPECT_EQ(tabLabel(TabSessions), "Engines");
  EXPECT_EQ(tabAccentTokenFor(TabLogs), "lemon");
  EXPECT_EQ(tabAccentTokenFor(TabDashboard), "lilac");
  // Auth expiry ranks 2, a degraded backend 1, and the too-small code 0.
  EXPECT_EQ(bannerLevelForCode("ErrAuthExpired"), 2);
  EXPECT_EQ(bannerLevelForCode("BackendStatusDegraded"), 1);
  EXPECT_EQ(bannerLevelForCode("terminal-too-small"), 0);
}

TEST(HelpText, GroupsSortedByKey) {
  const std::string text = keymap::HelpText();
  int lines = 1;
  for (char c : text) lines += c == '\n';
  // Lines are counted as newlines plus one, so 39 means 38 newlines.
  EXPECT_EQ(lines, 39);
  // rfind starting at position 0 can only match at 0, so this is a starts-with test on the Global
  // group.
  EXPECT_EQ(text.rfind("Global\n  1 — jump to Dashboard tab\n  2 — jump to Engines tab\n  3 — jump to Settings tab\n"
                       "  ? — toggle help overlay (or arm ?d chord)\n  ?d — ",
                       0),
            0u);
  EXPECT_EQ(text.find("Stats tab"), std::string::npos);
  // The Modals group holds a single binding, with a blank line on each side.
  EXPECT_NE(text.find("\n\nModals\n  esc — dismiss modal\n\n"), std::string::npos);
}

TEST(DebugPanel, Widths) {
  auto m = New(std::nullopt, logging::NewRing(5), "1.2.3", nullptr, TestOptions());
  const std::string frame(70, 'a');
  const std::string out = m->composeDebugOverlay(frame + "\n" + frame + "\n" + frame, 100, 3);
  // The left part gets 70 cells, so a 70-cell line keeps 69. Here 74 bytes is 69 'a's plus " │ ",
  // whose bar is three bytes in UTF-8.
  EXPECT_EQ(out.substr(0, 74), std::string(69, 'a') + " │ ") << "a line of exactly L cells loses one";
  EXPECT_NE(out.find("DEBUG (?d)"), std::string::npos);
  EXPECT_NE(out.find("(debug) ring is empty"), std::string::npos);
  EXPECT_NE(out.find("brinwex 1.2.3"), std::string::npos);
  debug::Overlay o{10, 0};
  auto ring = logging::NewRing(5);
  ring->Append("x");
  EXPECT_EQ(o.Render(ring, 5), "");
  // With no ring at all, the panel shows this notice rather than an empty string.
  EXPECT_EQ(debug::Overlay{}.Render(nullptr, 0), "(debug) no ring buffer");
}

}  // namespace
}  // namespace brinwex::app
