/*
 * Tests the account tab's Model: button labels, the key table that moves focus into, around and
 * out of the button stack and records LastAction, and the intents those keys hand the root. It
 * also covers footer hints, the usage percentage and the rendered view: placeholders before data,
 * sanitised service text, the card width step, exact output size, and goldens under ASCII,
 * true-colour and no-colour profiles.
 */
#include "ui/account/model.hpp"

#include <gtest/gtest.h>

#include <limits>

#include "support/golden.hpp"
#include "tui/style.hpp"
#include "tui/style_layout.hpp"
#include "tui/width.hpp"

namespace brinwex::account {
namespace {

using testing::ExpectGolden;

TEST(AccountButton, Text) {
  EXPECT_EQ(ButtonText(Button::SwitchOrg), "Switch org");
  EXPECT_EQ(ButtonText(Button::ManageBilling), "Manage billing");
  EXPECT_EQ(ButtonText(Button::OpenDashboard), "Open dashboard");
  // Values outside the three buttons, on either side, fall back to "?".
  EXPECT_EQ(ButtonText(Button(3)), "?");
  EXPECT_EQ(ButtonText(Button(-1)), "?");
}

// Each case: the stack focused or not and the focused button before the
// key; then consumed, the stack and focus after, and LastAction ("" when
// the key records nothing).
TEST(AccountKeys, Table) {
  struct Case {
    bool stack;
    int focus;
    std::string key;
    bool consumed;
    bool stackAfter;
    int focusAfter;
    std::string action;
  };
  // Outside the stack, down, j, l, ] and [ enter it on the first button whatever the old focus
  // was, while up, k, tab, h, enter and right are left unconsumed for the root. Inside, down stops
  // on the last button, tab and l wrap around, up on the first button leaves, and left or an
  // unbound letter stays unconsumed.
  const Case cases[] = {
      // Outside the stack.
      {false, 2, "down", true, true, 0, "enter-buttons"},
      {false, 1, "j", true, true, 0, "enter-buttons"},
      {false, 0, "up", false, false, 0, ""},
      {false, 0, "k", false, false, 0, ""},
      {false, 0, "tab", false, false, 0, ""},
      {false, 0, "shift+tab", false, false, 0, ""},
      {false, 2, "l", true, true, 0, "enter-buttons"},
      {false, 2, "]", true, true, 0, "enter-buttons"},
      {false, 0, "h", false, false, 0, ""},
      {false, 1, "[", true, true, 0, "enter-buttons"},
      {false, 0, "enter", false, false, 0, ""},
      {false, 0, "s", true, true, 0, "switch-org"},
      {false, 0, "b", true, true, 1, "manage-billing"},
      {false, 0, "o", true, true, 2, "open-dashboard"},
      {false, 0, "x", false, false, 0, ""},
      {false, 0, "right", false, false, 0, ""},
      // Inside the stack.
      {true, 0, "down", true, true, 1, "next-button"},
      {true, 1, "j", true, true, 2, "next-button"},
      {true, 2, "down", true, true, 2, ""},  // stays on the last, no action
      {true, 0, "up", true, false, 0, "leave-buttons"},
      {true, 0, "k", true, false, 0, "leave-buttons"},
      {true, 2, "up", true, true, 1, "prev-button"},
      {true, 1, "k", true, true, 0, "prev-button"},
      {true, 2, "tab", true, true, 0, "next-button"},  // wraps
      {true, 0, "tab", true, true, 1, "next-button"},
      {true, 0, "shift+tab", true, true, 2, "prev-button"},  // wraps
      {true, 2, "l", true, true, 0, "next-button"},
      {true, 1, "]", true, true, 2, "next-button"},
      {true, 0, "h", true, true, 2, "prev-button"},
      {true, 1, "[", true, true, 0, "prev-button"},
      {true, 0, "enter", true, true, 0, "switch-org"},
      {true, 1, "enter", true, true, 1, "manage-billing"},
      {true, 2, "enter", true, true, 2, "open-dashboard"},
      {true, 2, "s", true, true, 0, "switch-org"},
      {true, 0, "b", true, true, 1, "manage-billing"},
      {true, 1, "o", true, true, 2, "open-dashboard"},
      {true, 0, "right", true, true, 1, "next-button"},
      {true, 1, "left", false, true, 1, ""},  // the root switches tab
      {true, 1, "x", false, true, 1, ""},
      {true, 1, "S", false, true, 1, ""},
  };
  for (const auto& c : cases) {
    // A fresh Model for each row, so no focus or action carries over from the case before.
    Model m;
    m.ButtonRowFocused = c.stack;
    m.Focus = Button(c.focus);
    const std::string where = std::string(c.stack ? "in " : "out ") + std::to_string(c.focus) + " " + c.key;
    // Consumed reads from the returned intent whether the key was used; the table's consumed
    // column is checked against it.
    EXPECT_EQ(components::Consumed(m.HandleKey(c.key)), c.consumed) << where;
    EXPECT_EQ(m.ButtonRowFocused, c.stackAfter) << where;
    EXPECT_EQ(int(m.Focus), c.focusAfter) << where;
    EXPECT_EQ(m.LastAction, c.action) << where;
  }
}

// What the keys ask of the root: the modal opens on the active
// organisation's row; leaving the stack ("up" or "k" on the first button)
// is the tab's own, so the tab bar does not take the focus.
TEST(AccountKeys, Intents) {
  struct Case {
    bool stack;
    std::string key;
    components::Intent intent;
  };
  // OpenSwitchOrg carries 1, the index of the active organisation in Orgs. Leaving the stack
  // answers KeyTaken rather than KeyIgnored, so the root does not move focus to the tab bar.
  const Case cases[] = {
      {false, "s", components::OpenSwitchOrg{1}},        {true, "enter", components::OpenSwitchOrg{1}},
      {false, "b", components::RequestLink{"/billing"}}, {false, "o", components::RequestLink{"/dashboard"}},
      {true, "up", components::KeyTaken{}},              {true, "k", components::KeyTaken{}},
      {false, "up", components::KeyIgnored{}},           {true, "tab", components::KeyTaken{}},
  };
  for (const auto& c : cases) {
    Model m;
    // org_b is the second entry, which is where the 1 in the expected intents comes from.
    m.Account.ActiveOrgID = "org_b";
    m.Account.Orgs = {{"org_a", "Alpha", "owner"}, {"org_b", "Beta", "member"}};
    m.ButtonRowFocused = c.stack;
    EXPECT_EQ(m.HandleKey(c.key), c.intent) << c.key;
  }
}

TEST(AccountKeys, ActivateWithAnUnknownFocusChangesNothing) {
  Model m;
  // 7 matches no button, so Activate has nothing to run and LastAction keeps its earlier value.
  m.Focus = Button(7);
  m.LastAction = "before";
  m.Activate();
  EXPECT_EQ(m.LastAction, "before");
}

TEST(AccountKeys, FooterHintsFollowTheStack) {
  Model m;
  EXPECT_EQ(m.FooterHints(), (std::vector<components::KeyHint>{{"↓", "buttons"}, {"s/b/o", "shortcut"}}));
  (void)m.HandleKey("down");
  EXPECT_EQ(m.FooterHints(),
            (std::vector<components::KeyHint>{{"tab/→", "next button"}, {"enter", "activate"}, {"↑", "leave"}}));
}

TEST(AccountUsage, Percent) {
  struct Case {
    std::int64_t used, limit;
    int want;
  };
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  // A limit of zero or less, or negative use, gives 0. Percentages round down, so 9/1000 is 0 and
  // 10/1000 is 1, and use over the limit stays at 100. kMax / 2 over kMax is just under a half, so
  // 49; used × 100 would not fit in int64 there.
  const Case cases[] = {
      {0, 0, 0},
      {500, 0, 0},
      {500, -3, 0},
      {-5, 1000, 0},
      {1, 1000, 0},
      {9, 1000, 0},
      {10, 1000, 1},
      {999, 1000, 99},
      {1000, 1000, 100},
      {1500, 1000, 100},
      {kMax / 2, kMax, 49},  // no overflow of used × 100
      {kMax - 1, kMax, 99},
  };
  for (const auto& c : cases) {
    Model m;
    m.Usage.TokensThisMonth = c.used;
    m.Usage.TokensLimit = c.limit;
    EXPECT_EQ(m.UsagePercent(), c.want) << c.used << " / " << c.limit;
  }
}

// Members are set up in declaration order, so profile_ exists before m_ is built and is destroyed
// after it.
class AccountView : public ::testing::Test {
 protected:
  void fill() { fill(m_); }
  // Static so that a second Model, such as the true-colour one in the goldens, can be filled with
  // the same data.
  static void fill(Model& m) {
    m.Account = {.Email = "ada@example.com",
                 .ActiveOrgID = "o2",
                 .Orgs = {{.ID = "o1", .Name = "Personal", .Role = "owner"},
                          {.ID = "o2", .Name = "Analytical Engines", .Role = "member"}}};
    m.Plan = "Team";
    // 1,250,000 of 5,000,000 tokens is 25%.
    m.Usage = {.Plan = "Team", .TokensThisMonth = 1'250'000, .TokensLimit = 5'000'000, .RenewalDate = "2026-02-01"};
  }
  tui::ScopedProfile profile_{tui::ColorProfile::Ascii};
  Model m_{theme::forTheme("tokyo-night-storm", true)};
};

TEST_F(AccountView, BeforeAnyData) {
  // Strip removes the styling escapes, so the searches match only the visible text.
  const std::string v = tui::Strip(m_.View(60, 30));
  EXPECT_NE(v.find("Email   —"), std::string::npos);
  EXPECT_NE(v.find("Org     —"), std::string::npos);
  // With no usage data the line reads 0 of 0, and the percentage is 0 rather than a division by
  // zero.
  EXPECT_NE(v.find("0 / 0 (0%)"), std::string::npos);
  EXPECT_EQ(m_.activeOrgName(), "—");
}

TEST_F(AccountView, OrganisationThatMatchesNoneIsADash) {
  fill();
  m_.Account.ActiveOrgID = "o9";
  EXPECT_EQ(m_.activeOrgName(), "—");
  m_.Account.ActiveOrgID = "o1";
  EXPECT_EQ(m_.activeOrgName(), "Personal");
}

TEST_F(AccountView, ServiceTextsAreSanitised) {
  // The email carries an erase-screen escape, the organisation name an OSC sequence ended by BEL,
  // and the plan a lone byte that is not valid UTF-8.
  m_.Account = {.Email = "a\x1b[2J@x", .ActiveOrgID = "o", .Orgs = {{.ID = "o", .Name = "\x1b]52;c;aGk=\x07"}}};
  m_.Plan = "P\x9b";
  const std::string v = m_.View(80, 30);
  // No ESC may reach the output: ESC and BEL show as their visible symbols, and the stray byte
  // becomes U+FFFD, whose UTF-8 bytes are EF BF BD.
  EXPECT_EQ(v.find('\x1b'), std::string::npos);
  EXPECT_NE(v.find("a␛[2J@x"), std::string::npos);
  EXPECT_NE(v.find("␛]52;c;aGk=␇"), std::string::npos);
  EXPECT_NE(v.find("P\xef\xbf\xbd"), std::string::npos);
}

TEST_F(AccountView, CardWidthStepsAt24) {
  // Width 23: cards of 23 (indented two cells by the section, so cut to
  // the area); width 24: cards of 20.
  const auto w23 = tui::splitLines(m_.View(23, 40));
  const auto w24 = tui::splitLines(m_.View(24, 40));
  // At 23 the 23-cell card starts two cells in and is cut at the area's edge, so its right corner
  // is lost.
  EXPECT_EQ(w23[3], "  ╭────────────────────");
  EXPECT_EQ(w24[3], "  ╭──────────────────╮  ");
}

TEST_F(AccountView, ExactlyHeightRowsOfWidthCells) {
  fill();
  // Even a 0x0 view yields one line one cell wide, hence the max(…, 1) in both checks.
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{100, 27}, {24, 5}, {0, 0}, {150, 60}}) {
    const auto lines = tui::splitLines(m_.View(w, h));
    EXPECT_EQ(int(lines.size()), std::max(h, 1)) << w << "x" << h;
    for (const auto& l : lines) EXPECT_EQ(tui::StringWidth(l), std::max(w, 1)) << w << "x" << h;
  }
}

TEST_F(AccountView, Goldens) {
  fill();
  ExpectGolden("ui/account/testdata/plain_100x27.golden", m_.View(100, 27));
  (void)m_.HandleKey("b");
  ExpectGolden("ui/account/testdata/billing_focused_100x27.golden", m_.View(100, 27));
  ExpectGolden("ui/account/testdata/billing_focused_24x30.golden", m_.View(24, 30));
  ExpectGolden("ui/account/testdata/billing_focused_23x30.golden", m_.View(23, 30));
  {
    tui::ScopedProfile colour(tui::ColorProfile::TrueColor);
    // Built inside the true-colour scope so that the coloured golden is rendered under that
    // profile.
    Model coloured(theme::forTheme("tokyo-night-storm", false));
    fill(coloured);
    (void)coloured.HandleKey("b");
    ExpectGolden("ui/account/testdata/colour_100x27.golden", coloured.View(100, 27));
  }
  {
    tui::ScopedProfile noColour(tui::ColorProfile::NoColor);
    // m_ still has billing focused from the earlier key; only the profile differs from the first
    // focused golden.
    ExpectGolden("ui/account/testdata/nocolor_100x27.golden", m_.View(100, 27));
  }
}

}  // namespace
}  // namespace brinwex::account
