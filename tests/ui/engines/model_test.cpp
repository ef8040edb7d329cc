/*
 * Tests for the engines Model, a grid of agents by engines whose on/off state lives in Toggles,
 * keyed by agent ID and then engine ID. Focus marks one cell, HandleKey turns key names into moves
 * and toggles and records each in LastAction, and String, renderMatrix and View draw the grid. The
 * view tests pin output by setting a colour profile with ScopedProfile, and compare full frames
 * against golden files.
 */
#include "ui/engines/model.hpp"

#include <gtest/gtest.h>

#include "support/golden.hpp"
#include "tui/style.hpp"
#include "tui/style_layout.hpp"
#include "tui/width.hpp"

namespace brinwex::engines {
namespace {

using testing::ExpectGolden;

// Two agents and three engines, with only the first agent marked as running; there are no toggles
// and focus starts at {0, 0}.
Model twoByThree(const theme::Tokens& tokens = theme::Default()) {
  Model m(tokens);
  m.Agents = {{.ID = "claude-code", .Name = "Claude Code", .Running = true}, {.ID = "codex", .Name = "Codex"}};
  m.Engines = {{.ID = "compressor", .Name = "compressor"},
               {.ID = "localizer", .Name = "localizer"},
               {.ID = "cache", .Name = "cache"}};
  return m;
}

TEST(EnginesModel, NewModelIsEmptyWithAPresentMatrix) {
  const Model m = NewModel();
  EXPECT_TRUE(m.EmptyState());
  EXPECT_TRUE(m.Toggles.empty());
  EXPECT_EQ(m.Focus, (Cell{0, 0}));
  EXPECT_EQ(m.LastAction, "");
  EXPECT_FALSE(m.Init());
  EXPECT_EQ(m.String(), "(no agents)");
}

// Keys from the start of a two-agent, three-engine model; each row is a
// sequence of keys and the focus, action, consumed flag of the last key.
TEST(EnginesModel, KeyTable) {
  // The keys are applied in order to a fresh model, and only the consumed flag of the last key is
  // compared.
  struct Case {
    std::vector<std::string> keys;
    Cell focus;
    std::string action;
    bool consumed;
  };
  // Moves clamp at the grid's edges: three "down" presses stop on row 1 and three "l" presses stop
  // on column 2. In "l" then "tab", the tab is not consumed and leaves the earlier "move-focus" in
  // LastAction.
  const Case cases[] = {
      {{"l"}, {0, 1}, "move-focus", true},
      {{"right"}, {0, 1}, "move-focus", true},
      {{"l", "l", "l"}, {0, 2}, "move-focus", true},
      {{"k"}, {0, 0}, "move-focus", true},
      {{"up"}, {0, 0}, "move-focus", true},
      {{"j"}, {1, 0}, "move-focus", true},
      {{"down", "down", "down"}, {1, 0}, "move-focus", true},
      {{"l", "h"}, {0, 0}, "move-focus", true},
      {{"left"}, {0, 0}, "move-focus", true},
      {{" "}, {0, 0}, "toggle-cell", true},
      {{"space"}, {0, 0}, "toggle-cell", true},
      {{"a"}, {0, 0}, "toggle-row", true},
      {{"A"}, {0, 0}, "toggle-col", true},
      {{"enter"}, {0, 0}, "open-details", true},
      {{"x"}, {0, 0}, "", false},
      {{"K"}, {0, 0}, "", false},
      {{"l", "tab"}, {0, 1}, "move-focus", false},
  };
  for (const auto& c : cases) {
    // A new model for each case, so focus and toggles from one case never carry into the next.
    Model m = twoByThree();
    bool consumed = false;
    for (const auto& k : c.keys) consumed = components::Consumed(m.HandleKey(k));
    EXPECT_EQ(m.Focus, c.focus) << c.keys.back();
    EXPECT_EQ(m.LastAction, c.action) << c.keys.back();
    EXPECT_EQ(consumed, c.consumed) << c.keys.back();
  }
}

// With no agents and no engines, no upper bound applies, so {3, 2} is kept, while negative steps
// still stop at zero.
TEST(EnginesModel, MoveFocusWithoutRowsOnlyStopsAtZero) {
  Model m;
  m.MoveFocus(3, 2);
  EXPECT_EQ(m.Focus, (Cell{3, 2}));
  m.MoveFocus(-5, -5);
  EXPECT_EQ(m.Focus, (Cell{0, 0}));
  EXPECT_EQ(m.LastAction, "move-focus");
}

TEST(EnginesModel, ToggleCellFlipsTheFocusedEntry) {
  Model m = twoByThree();
  m.Focus = {1, 2};
  m.ToggleCell();
  EXPECT_TRUE(m.IsOn(1, 2));
  // Only the focused cell's entry is created, under the codex ID with the cache engine, and the
  // other agent gets no map.
  EXPECT_EQ(m.Toggles, (types::ToggleMatrix{{"codex", {{"cache", true}}}}));
  m.ToggleCell();
  EXPECT_FALSE(m.IsOn(1, 2));
  EXPECT_EQ(m.LastAction, "toggle-cell");
}

// A focus outside the lists changes no toggle, yet LastAction is still set.
TEST(EnginesModel, ToggleCellOutsideTheListsChangesNothing) {
  Model m = twoByThree();
  m.Focus = {5, 0};
  m.ToggleCell();
  EXPECT_TRUE(m.Toggles.empty());
  EXPECT_EQ(m.LastAction, "toggle-cell");
}

// A partly lit row, here two of three, turns fully on; a second press on a full row turns it all
// off.
TEST(EnginesModel, ToggleRowAllOnThenAllOff) {
  Model m = twoByThree();
  m.Toggles = {{"claude-code", {{"compressor", true}, {"cache", true}}}};
  m.ToggleRow();
  EXPECT_EQ(m.LastAction, "toggle-row");
  for (int j = 0; j < 3; ++j) EXPECT_TRUE(m.IsOn(0, j)) << j;
  m.ToggleRow();
  for (int j = 0; j < 3; ++j) EXPECT_FALSE(m.IsOn(0, j)) << j;
  // The other row is untouched.
  EXPECT_EQ(m.Toggles.count("codex"), 0u);
}

// With no engines the key is still consumed, but unlike an out-of-range ToggleCell, LastAction is
// left as it was.
TEST(EnginesModel, ToggleRowWithoutEnginesDoesNothingAtAll) {
  Model m = twoByThree();
  m.Engines.clear();
  m.LastAction = "before";
  EXPECT_TRUE(components::Consumed(m.HandleKey("a")));
  EXPECT_EQ(m.LastAction, "before");
  EXPECT_TRUE(m.Toggles.empty());
}

TEST(EnginesModel, ToggleColumn) {
  Model m = twoByThree();
  m.Focus = {0, 1};
  m.Toggles = {{"codex", {{"localizer", true}}}};
  m.ToggleColumn();
  EXPECT_TRUE(m.IsOn(0, 1));
  EXPECT_TRUE(m.IsOn(1, 1));
  EXPECT_EQ(m.LastAction, "toggle-col");
  m.ToggleColumn();
  EXPECT_FALSE(m.IsOn(0, 1));
  EXPECT_FALSE(m.IsOn(1, 1));
}

// With no agents, even LastAction stays empty.
TEST(EnginesModel, ToggleColumnWithoutRowsDoesNothingAtAll) {
  Model m;
  m.Engines = {{.ID = "compressor", .Name = "compressor"}};
  m.ToggleColumn();
  EXPECT_EQ(m.LastAction, "");
  EXPECT_TRUE(m.Toggles.empty());
}

// Indexes past either list, and negative ones, are ignored and create no map; IsOn reads false for
// them.
TEST(EnginesModel, SetToggleCreatesMapsOnlyInsideTheLists) {
  Model m = twoByThree();
  m.SetToggle(1, 0, true);
  EXPECT_EQ(m.Toggles, (types::ToggleMatrix{{"codex", {{"compressor", true}}}}));
  m.SetToggle(2, 0, true);
  m.SetToggle(0, 3, true);
  m.SetToggle(-1, 0, true);
  EXPECT_EQ(m.Toggles.size(), 1u);
  EXPECT_FALSE(m.IsOn(-1, 0));
  EXPECT_FALSE(m.IsOn(0, 9));
}

TEST(EnginesModel, FooterHints) {
  EXPECT_EQ(Model().FooterHints(),
            (std::vector<components::KeyHint>{{"space", "toggle"}, {"a", "row"}, {"A", "col"}, {"enter", "details"}}));
}

// All three results fit the larger of 5 and the longest name's byte length plus two: 11+2=13,
// max(5, 2+2)=5, and 6+2=8 for the six-byte "日本".
TEST(EnginesModel, AgentColumnWidth) {
  Model m = twoByThree();
  EXPECT_EQ(m.agentColumnWidth(), 13);
  m.Agents = {{.ID = "x", .Name = "ab"}};
  EXPECT_EQ(m.agentColumnWidth(), 5);
  // Bytes, not cells.
  m.Agents = {{.ID = "x", .Name = "日本"}};
  EXPECT_EQ(m.agentColumnWidth(), 8);
}

TEST(EnginesModel, StringForm) {
  Model m;
  m.Agents = {{.ID = "claude-code", .Name = "Claude Code"}};
  m.Engines = {{.ID = "compressor", .Name = "compressor"}, {.ID = "cache", .Name = "cache"}};
  m.Toggles = {{"claude-code", {{"compressor", true}}}};
  // Each engine is shown as ● when on and ○ when off, followed by the first character of its name.
  EXPECT_EQ(m.String(), "Claude Code *●c  ○c\n");
  m.Engines = {{.ID = "a", .Name = ""},
               {.ID = "b", .Name = "\xff\xfe"},
               {.ID = "c", .Name = "日本"},
               {.ID = "d", .Name = "\xe6\x97"},
               {.ID = "e", .Name = "\x1b[31m"}};
  // An empty name, invalid UTF-8 and a truncated multibyte sequence each give "?". A whole wide
  // character is kept, and ESC is shown as ␛.
  EXPECT_EQ(m.String(), "Claude Code *○?  ○?  ○日  ○?  ○␛\n");
}

class EnginesView : public ::testing::Test {
 protected:
  tui::ScopedProfile profile_{tui::ColorProfile::Ascii};
  theme::Tokens plain_ = theme::forTheme("tokyo-night-storm", true);
};

TEST_F(EnginesView, HeaderCutsLongNamesToThirteenCellsAndAnEllipsis) {
  Model m(plain_);
  m.Agents = {{.ID = "a", .Name = "A"}};
  m.Engines = {{.ID = "x", .Name = std::string(20, 'n')},
               {.ID = "y", .Name = std::string(14, 'f')},
               {.ID = "z", .Name = "日日日日日日日日"}};
  const auto lines = tui::splitLines(m.renderMatrix(0));
  // A 20-cell name becomes 13 cells plus "…", and a 14-cell name is kept whole. Eight double-width
  // characters (16 cells) keep six (12 cells), then "…", then one space of padding, so the header
  // is also 14 cells wide.
  EXPECT_EQ(lines[0], "Agent  " + std::string(13, 'n') + "…  " + std::string(14, 'f') + "  日日日日日日… ");
  // Cells are three wide, so they do not line up under their headers.
  EXPECT_EQ(lines[1], "  A     ○    ○    ○ ");
}

TEST_F(EnginesView, RowsRunningMarkerAndPadding) {
  Model m = twoByThree(plain_);
  m.Focus = {1, 1};
  m.Toggles = {{"claude-code", {{"compressor", true}}}};
  // The focused agent's row starts with ▸ and the other rows with two spaces. Rows are padded to
  // 50 cells, while the header keeps its longer length.
  EXPECT_EQ(m.renderMatrix(50),
            "Agent          compressor      localizer       cache         \n"
            "▸ Claude Code   ●    ○    ○                       \n"
            "  Codex         ○    ○    ○                       ");
}

TEST_F(EnginesView, NamesFromTheServiceAreSanitised) {
  Model m(plain_);
  // An escape sequence in a name from the service must not reach the terminal raw, either in View
  // or in String.
  m.Agents = {{.ID = "a", .Name = "ev\x1b[2Jil"}};
  m.Engines = {{.ID = "e", .Name = "\x1b]8;;x\x07"}};
  const std::string v = m.View(40, 6);
  EXPECT_EQ(v.find('\x1b'), std::string::npos);
  EXPECT_NE(v.find("ev␛[2Jil"), std::string::npos);
  EXPECT_NE(m.String().find("ev␛[2Jil"), std::string::npos);
}

TEST_F(EnginesView, ExactlyHeightLinesOfWidthCells) {
  for (bool rows : {false, true}) {
    Model m = twoByThree(plain_);
    if (!rows) m.Agents.clear();
    for (const auto& [w, h] : std::vector<std::pair<int, int>>{{100, 27}, {30, 4}, {0, 0}, {7, 3}}) {
      const auto lines = tui::splitLines(m.View(w, h));
      // Every size, including 0x0 and the empty state, gives at least one line, and each line is
      // at least one cell wide.
      EXPECT_EQ(int(lines.size()), std::max(h, 1)) << rows << " " << w << "x" << h;
      for (const auto& l : lines) EXPECT_EQ(tui::StringWidth(l), std::max(w, 1)) << rows << " " << w << "x" << h;
    }
  }
}

TEST_F(EnginesView, Goldens) {
  const auto matrix = [](const theme::Tokens& tokens) {
    Model m = twoByThree(tokens);
    m.Toggles = {{"claude-code", {{"compressor", true}, {"cache", true}}}, {"codex", {{"localizer", true}}}};
    m.Focus = {0, 1};
    return m;
  };
  const theme::Tokens colour = theme::forTheme("tokyo-night-storm", false);
  // Plain tokens are used under the Ascii and NoColor profiles, and colour tokens only under
  // TrueColor.
  ExpectGolden("ui/engines/testdata/matrix_100x27.golden", matrix(plain_).View(100, 27));
  ExpectGolden("ui/engines/testdata/empty_100x27.golden", Model(plain_).View(100, 27));
  {
    tui::ScopedProfile trueColour(tui::ColorProfile::TrueColor);
    ExpectGolden("ui/engines/testdata/matrix_colour_100x27.golden", matrix(colour).View(100, 27));
    ExpectGolden("ui/engines/testdata/empty_colour_100x27.golden", Model(colour).View(100, 27));
  }
  {
    tui::ScopedProfile noColour(tui::ColorProfile::NoColor);
    ExpectGolden("ui/engines/testdata/matrix_nocolor_100x27.golden", matrix(plain_).View(100, 27));
  }
}

}  // namespace
}  // namespace brinwex::engines
