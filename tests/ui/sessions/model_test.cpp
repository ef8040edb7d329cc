/*
 * Tests the sessions tab model: how it turns keys into intents for the root, cycles the selected
 * agent over the rows of an engines model it shares with the root, flips the compressor in that
 * model's toggle matrix, stores stats snapshots and renders the tab. The fixture wires one Model
 * to one shared engines::Model, and tests change that shared model directly to act as the root
 * would. Output is rendered under the Ascii profile, so text can be compared after stripping
 * styles, while goldens pin whole views per profile.
 */
#include "ui/sessions/model.hpp"

#include <gtest/gtest.h>

#include "support/golden.hpp"
#include "tui/style.hpp"
#include "tui/style_layout.hpp"
#include "tui/width.hpp"

namespace brinwex::sessions {
namespace {

using testing::ExpectGolden;

// A fixed instant, so that LastUpdatedAt from an injected clock can be compared exactly.
const types::Time kNow = types::Time::Unix(1'800'000'000);

// The order matters to cycling: from claude-code the next agents are codex, cursor, then back to
// claude-code.
std::vector<engines::AgentRow> threeAgents() {
  return {{.ID = "claude-code", .Name = "Claude Code"},
          {.ID = "codex", .Name = "Codex"},
          {.ID = "cursor", .Name = "Cursor"}};
}

// Builds a week-window snapshot from the given per-engine rows; the map key it is stored under is
// chosen separately by SetSnapshot's caller.
types::StatsSnapshot week(std::vector<types::PerEngineStats> engines) {
  types::StatsSnapshot s;
  s.Window = types::WindowWeek;
  s.PerEngine = std::move(engines);
  return s;
}

// Members are initialised in declaration order, so plain_ exists before m_ is built from it, and
// the constructor body links m_ to shared_ only after both exist.
class SessionsModel : public ::testing::Test {
 protected:
  SessionsModel() { m_.Engines(shared_); }
  tui::ScopedProfile profile_{tui::ColorProfile::Ascii};
  theme::Tokens plain_ = theme::forTheme("tokyo-night-storm", true);
  std::shared_ptr<engines::Model> shared_ = std::make_shared<engines::Model>();
  Model m_{plain_};

  // A missing agent or a missing compressor entry both read as off, so an explicit false is only
  // told apart by comparing the whole matrix.
  bool compressorOn(const std::string& agent) const {
    const auto a = shared_->Toggles.find(agent);
    if (a == shared_->Toggles.end()) return false;
    const auto e = a->second.find("compressor");
    return e != a->second.end() && e->second;
  }
};

// A fresh model selects claude-code even with no engines model attached and no configured agents,
// and Init reports false.
TEST_F(SessionsModel, NewModel) {
  const Model m = NewModel(plain_);
  EXPECT_EQ(m.ActiveWindow, "week");
  EXPECT_TRUE(m.Snapshots.empty());
  EXPECT_EQ(m.AgentSlug(), "claude-code");
  EXPECT_EQ(m.EnginesModel(), nullptr);
  EXPECT_TRUE(m.ConfiguredAgents().empty());
  EXPECT_FALSE(m.TickActive || m.Paused || m.RowFocused);
  EXPECT_TRUE(m.LastUpdatedAt.IsZero());
  EXPECT_FALSE(m.Init());
  EXPECT_EQ(m.FooterHints(),
            (std::vector<components::KeyHint>{{"space", "toggle compressor"}, {"a", "cycle agent"}, {"r", "refresh"}}));
}

// Each case starts from a fresh tab (three agents, claude-code selected, row
// not focused), presses the keys and checks the last key: what it asks of
// the root (KeyIgnored when it is not the tab's), the word and the row.
TEST_F(SessionsModel, KeyTable) {
  using components::KeyIgnored;
  using components::KeyTaken;
  // The intent a first space press should produce: claude-code's compressor is unset (off) on a
  // fresh tab, so it asks for true.
  const components::Intent flip = components::SendToggles{{{"claude-code", "compressor", true}}, ""};
  struct Case {
    std::vector<std::string> keys;
    components::Intent intent;
    std::string action;
    bool rowFocused;
  };
  // Keys are case-sensitive ("A" is ignored), and a key the tab ignores leaves LastAction as the
  // earlier key set it, as the "r", "enter" case shows.
  const Case cases[] = {
      {{"a"}, KeyTaken{}, "cycle-agent", false},
      {{"p"}, KeyTaken{}, "toggle-pause", false},
      {{"r"}, components::Refresh{}, "refresh", false},
      {{"j"}, KeyTaken{}, "enter-row", true},
      {{"down"}, KeyTaken{}, "enter-row", true},
      {{"j", "r", "j"}, KeyTaken{}, "refresh", true},  // already focused: consumed, nothing recorded
      {{"k"}, KeyIgnored{}, "", false},                // the tab bar takes it
      {{"up"}, KeyIgnored{}, "", false},
      // Leaving the row is all the key does: the tab bar takes the next one.
      {{"j", "k"}, KeyTaken{}, "leave-row", false},
      {{"down", "up"}, KeyTaken{}, "leave-row", false},
      {{"down", "up", "up"}, KeyIgnored{}, "leave-row", false},
      {{" "}, flip, "toggle-compressor", false},
      {{"space"}, flip, "toggle-compressor", false},
      {{"j", " "}, flip, "toggle-compressor", true},
      {{"x"}, KeyIgnored{}, "", false},
      {{"r", "enter"}, KeyIgnored{}, "refresh", false},
      {{"A"}, KeyIgnored{}, "", false},
  };
  for (const auto& c : cases) {
    // A new shared model and Model per case, so a toggle written by a space case cannot leak into
    // the next one.
    auto shared = std::make_shared<engines::Model>();
    shared->Agents = threeAgents();
    Model m(plain_);
    m.Engines(shared);
    // Only the intent of the last key is compared; earlier ones are overwritten.
    components::Intent intent = KeyIgnored{};
    for (const auto& k : c.keys) intent = m.HandleKey(k);
    EXPECT_EQ(intent, c.intent) << c.keys.back() << " after " << c.keys.size();
    EXPECT_EQ(m.LastAction, c.action) << c.keys.back() << " after " << c.keys.size();
    EXPECT_EQ(m.RowFocused, c.rowFocused) << c.keys.back() << " after " << c.keys.size();
  }
}

// Each press sets TickActive to the value Paused had before it: first press, Paused false becomes
// true and TickActive false; second press, Paused true becomes false and TickActive true.
TEST_F(SessionsModel, PauseFlipsAndTickActiveIsTheOldPause) {
  m_.TickActive = true;
  (void)m_.HandleKey("p");
  EXPECT_TRUE(m_.Paused);
  EXPECT_FALSE(m_.TickActive);
  (void)m_.HandleKey("p");
  EXPECT_FALSE(m_.Paused);
  EXPECT_TRUE(m_.TickActive);
}

TEST_F(SessionsModel, CycleAgentWrapsThroughTheRows) {
  shared_->Agents = threeAgents();
  EXPECT_EQ(m_.CycleAgent(), "codex");
  EXPECT_EQ(m_.CycleAgent(), "cursor");
  EXPECT_EQ(m_.CycleAgent(), "claude-code");
}

// The selection claude-code is not among these rows, so cycling starts from the first row, codex.
TEST_F(SessionsModel, CycleAgentFromAnUnknownSelectionGoesToTheFirstRow) {
  shared_->Agents = {{.ID = "codex", .Name = "Codex"}, {.ID = "cursor", .Name = "Cursor"}, {.ID = "x", .Name = "X"}};
  EXPECT_EQ(m_.CycleAgent(), "codex");
}

// With a single row the key is still consumed, but the selection stays put and the box shows a
// hint instead.
TEST_F(SessionsModel, OneAgentRowIsANoop) {
  shared_->Agents = {{.ID = "codex", .Name = "Codex"}};
  EXPECT_TRUE(components::Consumed(m_.HandleKey("a")));
  EXPECT_EQ(m_.LastAction, "cycle-agent-noop");
  EXPECT_EQ(m_.AgentSlug(), "claude-code");
  EXPECT_NE(tui::Strip(m_.renderEnginesBox(60)).find("Configure additional agents to see them here."),
            std::string::npos);
}

// Space writes into the shared matrix: claude-code has no entry, so it becomes true; codex starts
// true, so it becomes false.
TEST_F(SessionsModel, SpaceFlipsTheSharedMatrixForTheSelectedAgent) {
  shared_->Agents = threeAgents();
  shared_->Toggles = {{"codex", {{"compressor", true}}}};
  (void)m_.HandleKey(" ");
  EXPECT_TRUE(compressorOn("claude-code"));
  (void)m_.HandleKey("a");  // codex
  (void)m_.HandleKey("space");
  EXPECT_FALSE(compressorOn("codex"));
  EXPECT_TRUE(compressorOn("claude-code"));
  // The root's view of the same model sees it.
  EXPECT_EQ(shared_->Toggles,
            (types::ToggleMatrix{{"claude-code", {{"compressor", true}}}, {"codex", {{"compressor", false}}}}));
}

// With no engines model attached, space is consumed but records nothing.
TEST_F(SessionsModel, SpaceWithoutAnEnginesModelKeepsTheLastAction) {
  Model m(plain_);
  m.LastAction = "refresh";
  EXPECT_TRUE(components::Consumed(m.HandleKey(" ")));
  EXPECT_EQ(m.LastAction, "refresh");
}

// The body reads the shared toggles at render time, so a change made behind the tab's back shows
// on the next render.
TEST_F(SessionsModel, ChangesByTheRootShowInTheTab) {
  shared_->Agents = threeAgents();
  EXPECT_NE(m_.renderBody(80).find("press space to enable"), std::string::npos);
  shared_->Toggles["claude-code"]["compressor"] = true;  // e.g. a ConfigChanged event
  const std::string body = m_.renderBody(80);
  EXPECT_EQ(body.find("press space to enable"), std::string::npos);
  EXPECT_NE(body.find("active"), std::string::npos);
}

// SetSnapshot keeps copies: setting Calls to 99 after the first call leaves the stored week at 3,
// and storing week again replaces it without adding a third key.
TEST_F(SessionsModel, SnapshotsAreCopiesStampedWithTheClock) {
  m_.SetClock([] { return kNow; });
  auto snap = week({{.Engine = "compressor", .Calls = 3}});
  m_.SetSnapshot("week", snap);
  snap.PerEngine[0].Calls = 99;
  m_.SetSnapshot("today", snap);
  EXPECT_EQ(m_.Snapshots.at("week").PerEngine[0].Calls, 3);
  EXPECT_EQ(m_.Snapshots.at("today").PerEngine[0].Calls, 99);
  EXPECT_TRUE(m_.LastUpdatedAt.Equal(kNow));
  m_.SetSnapshot("week", week({}));
  EXPECT_TRUE(m_.Snapshots.at("week").PerEngine.empty());
  EXPECT_EQ(m_.Snapshots.size(), 2u);
}

// With no rows the name comes from the display-name map; a matching row's Name is used even when
// empty; with neither, the id itself.
TEST_F(SessionsModel, SelectedAgentName) {
  EXPECT_EQ(m_.SelectedAgentName(), "Claude Code");  // the display-name map
  shared_->Agents = {{.ID = "claude-code", .Name = ""}};
  EXPECT_EQ(m_.SelectedAgentName(), "");  // the row wins, even empty
  // The empty name leaves the title as "Sessions " with its trailing space.
  EXPECT_NE(tui::Strip(m_.renderEnginesBox(40)).find("│  Sessions "), std::string::npos);
  shared_->Agents = {{.ID = "codex", .Name = "Codex"}, {.ID = "aider", .Name = "Aider"}};
  // Claude-code is not among these rows, so the first cycle goes to codex and the second to aider.
  m_.CycleAgent();
  m_.CycleAgent();  // aider
  shared_->Agents.clear();
  EXPECT_EQ(m_.SelectedAgentName(), "aider");  // no row, no display name: the id
}

TEST_F(SessionsModel, EngineLines) {
  shared_->Agents = threeAgents();
  struct Case {
    const char* name;
    bool on;
    bool focused;
    std::optional<types::StatsSnapshot> snap;
    std::string want;
  };
  // Calls are printed with thousands separators, zero calls or no compressor entry or no week
  // snapshot show "active", of two compressor entries the later one is shown, and focus puts ">"
  // in the first column.
  const Case cases[] = {
      {"on with runs", true, false, week({{.Engine = "compressor", .Calls = 1234}}),
       "  ●  compressor      on        1,234 runs this week"},
      {"on without runs", true, false, week({{.Engine = "compressor", .Calls = 0}}),
       "  ●  compressor      on        active"},
      {"on, no compressor entry", true, false, week({{.Engine = "cache", .Calls = 5}}),
       "  ●  compressor      on        active"},
      {"on, no week snapshot", true, false, std::nullopt, "  ●  compressor      on        active"},
      {"later entry wins", true, false,
       week({{.Engine = "compressor", .Calls = 7}, {.Engine = "compressor", .Calls = 8}}),
       "  ●  compressor      on        8 runs this week"},
      {"off", false, false, std::nullopt, "  ○  compressor      off       press space to enable"},
      {"focused", false, true, std::nullopt, "> ○  compressor      off       press space to enable"},
  };
  for (const auto& c : cases) {
    Model m(plain_);
    m.Engines(shared_);
    // Reassigned per case, since every case shares the fixture's engines model.
    shared_->Toggles = {{"claude-code", {{"compressor", c.on}}}};
    m.RowFocused = c.focused;
    if (c.snap) m.SetSnapshot("week", *c.snap);
    const auto lines = tui::splitLines(tui::Strip(m.renderEnginesBox(70)));
    EXPECT_EQ(lines[4], "│  " + tui::padRight(c.want, 64) + "  │") << c.name;
    EXPECT_EQ(lines[5], "│  " + tui::padRight("  ○  localizer       —         Coming soon", 64) + "  │") << c.name;
    EXPECT_EQ(lines[6], "│  " + tui::padRight("  ○  cache           —         Coming soon", 64) + "  │") << c.name;
  }
}

// A control byte in a name is shown as a visible symbol, and a byte that is not valid UTF-8
// becomes U+FFFD, so no escape sequence reaches the terminal.
TEST_F(SessionsModel, AgentNamesAreSanitised) {
  shared_->Agents = {{.ID = "claude-code", .Name = "C\x1b[2J\x9b"}, {.ID = "codex", .Name = "Codex"}};
  const std::string v = m_.View(60, 10);
  EXPECT_EQ(v.find("\x1b"), std::string::npos);
  EXPECT_NE(v.find("Sessions: C␛[2J\xef\xbf\xbd"), std::string::npos);
}

// A 10000-character name must not widen the lines or push rows down.
TEST_F(SessionsModel, ALongAgentNameIsCutAndTheRowsStayInTheBox) {
  shared_->Agents = {{.ID = "claude-code", .Name = std::string(10000, 'n')}};
  const auto lines = tui::splitLines(m_.View(100, 27));
  // The title is one line ending in "…"; the compressor row and its switch
  // sit where a short name leaves them.
  int title = -1, compressor = -1;
  for (int i = 0; i < int(lines.size()); ++i) {
    if (lines[i].find("Sessions: nnn") != std::string::npos) title = i;
    if (lines[i].find("○  compressor") != std::string::npos) compressor = i;
    // Every line, title included, is exactly the view width.
    EXPECT_EQ(tui::StringWidth(lines[i]), 100) << i;
  }
  ASSERT_GE(title, 0);
  EXPECT_NE(lines[title].find("n…"), std::string::npos);
  ASSERT_EQ(compressor, title + 3);
  EXPECT_NE(lines[compressor].find("press space to enable"), std::string::npos);
}

// The view always has max(h, 1) lines, each at least max(w, 1) cells wide, so a 0×0 view still
// gives one line.
TEST_F(SessionsModel, ViewSizeAndNoVerticalCentring) {
  for (const auto& [w, h] : std::vector<std::pair<int, int>>{{100, 27}, {28, 5}, {0, 0}, {20, 30}}) {
    const auto lines = tui::splitLines(m_.View(w, h));
    EXPECT_EQ(int(lines.size()), std::max(h, 1)) << w << "x" << h;
    for (const auto& l : lines) EXPECT_GE(tui::StringWidth(l), std::max(w, 1)) << w << "x" << h;
  }
  // The two spaces before the corner are ASCII, so the byte offset 2 is also column 2.
  EXPECT_EQ(tui::splitLines(m_.View(100, 27))[0].find("╭"), 2u);
  // Width 20: the box is 24 cells, wider than the area, and not centred.
  const auto narrow = tui::splitLines(m_.View(20, 12));
  // At width 20 the box keeps its 24-cell floor and starts at column 0 rather than being centred
  // with a negative margin.
  EXPECT_EQ(tui::StringWidth(narrow[0]), 24);
  EXPECT_EQ(narrow[0].rfind("╭", 0), 0u);
}

// The tab at the widths where its layout changes (the 24-cell box floor at
// 28, the smallest frame at 100) in each profile.
TEST_F(SessionsModel, Goldens) {
  ExpectGolden("ui/sessions/testdata/no_agents_100x27.golden", m_.View(100, 27));
  shared_->Agents = threeAgents();
  shared_->Toggles = {{"claude-code", {{"compressor", true}}}};
  m_.SetSnapshot("week", week({{.Engine = "compressor", .Calls = 1234}}));
  m_.RowFocused = true;
  ExpectGolden("ui/sessions/testdata/on_100x27.golden", m_.View(100, 27));
  ExpectGolden("ui/sessions/testdata/on_28x14.golden", m_.View(28, 14));
  // 27 is one below the 28-cell width named above, where the box floor stops fitting.
  ExpectGolden("ui/sessions/testdata/on_27x14.golden", m_.View(27, 14));
  {
    tui::ScopedProfile colour(tui::ColorProfile::TrueColor);
    // Built from tokens with colour enabled, so the TrueColor goldens carry real colours.
    Model coloured(theme::forTheme("tokyo-night-storm", false));
    coloured.Engines(shared_);
    coloured.RowFocused = true;
    coloured.SetSnapshot("week", week({{.Engine = "compressor", .Calls = 1234}}));
    ExpectGolden("ui/sessions/testdata/on_colour_100x27.golden", coloured.View(100, 27));
    // Shared with m_, so clearing the toggles here also turns the compressor off for the NoColor
    // golden below.
    shared_->Toggles.clear();
    coloured.RowFocused = false;
    ExpectGolden("ui/sessions/testdata/off_colour_100x27.golden", coloured.View(100, 27));
  }
  {
    tui::ScopedProfile noColour(tui::ColorProfile::NoColor);
    // The TrueColor scope has ended, and this scope replaces the Ascii profile for this render
    // only.
    ExpectGolden("ui/sessions/testdata/off_nocolor_100x27.golden", m_.View(100, 27));
  }
}

}  // namespace
}  // namespace brinwex::sessions
