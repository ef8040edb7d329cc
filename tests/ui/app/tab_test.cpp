/*
 * Checks the tab contract in two ways. First, static_asserts sort small test structs and the
 * dashboard's real tab models by the concepts they meet: TabModel, KeyedTab, CommandTab, IntentTab
 * and the service, focus, tab-key, clock and stream traits. Then the tests drive tabs through
 * TabRef, a copyable handle that refers to a model and forwards keys, commands, messages, service
 * data and views to it. For anything the model lacks, TabRef answers with a default: KeyIgnored,
 * an empty Cmd, empty clock text or no stream window.
 */
#include "ui/app/tab.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "tui/style_layout.hpp"
#include "tui/width.hpp"
#include "ui/dashboard/model.hpp"
#include "ui/sessions/model.hpp"
#include "ui/logs/model.hpp"
#include "ui/engines/model.hpp"
#include "ui/account/model.hpp"

namespace brinwex::app {
namespace {

// A tab without keys, as the Dashboard tab is.
struct ShowOnly {
  // The constructor taking theme tokens is what separates this struct from NoTheme, so it is what
  // TabModel asks for; a const Init is accepted as well as the non-const one in Keyed.
  explicit ShowOnly(const theme::Tokens&) {}
  tui::Cmd Init() const { return {}; }
  // The view echoes the size it was given, so a test can see what TabRef passed on: 12 by 3 gives
  // "12x3".
  std::string View(int width, int height) const { return std::to_string(width) + "x" + std::to_string(height); }
  std::vector<components::KeyHint> FooterHints() const { return {{"r", "refresh"}}; }
};

// The message that Keyed's Init command produces and its Update records.
struct Note {
  std::string text;
};

// A tab with keys and commands of its own, as the log viewer is: it only
// says whether it consumed a key.
struct Keyed {
  explicit Keyed(const theme::Tokens&) {}
  std::vector<std::string> keys;
  std::vector<std::string> updates;
  // Having an Update member is what makes this a CommandTab, and HandleKey taking a
  // std::string_view and returning bool makes it a KeyedTab.
  tui::Cmd Init() {
    // The command is not run here: the test calls it by hand and feeds the Note it returns back
    // through TabRef::Update.
    return [] { return std::optional<tui::Msg>(Note{"started"}); };
  }
  tui::Cmd Update(const tui::Msg& msg) {
    // Messages of other types, such as the int 42 in the test, leave updates unchanged; the
    // returned Cmd is always empty, so TabRef::Update reports false.
    if (auto* n = msg.Get<Note>()) updates.push_back(n->text);
    return {};
  }
  bool HandleKey(std::string_view key) {
    // TabRef turns this bool into an Intent: true becomes KeyTaken and false becomes KeyIgnored.
    if (key != "j") return false;
    keys.emplace_back(key);
    return true;
  }
  // Height - 1 newlines make exactly height lines, for example "\n\n" for a height of 3.
  std::string View(int, int height) const { return std::string(std::size_t(height - 1), '\n'); }
  std::vector<components::KeyHint> FooterHints() const { return {{"j", "down"}}; }
};

// A tab whose keys ask something of the root.
struct Asking {
  explicit Asking(const theme::Tokens&) {}
  tui::Cmd Init() { return {}; }
  components::Intent HandleKey(std::string_view key) {
    if (key == "r") return components::Refresh{};
    return components::KeyIgnored{};
  }
  std::string View(int, int) const { return ""; }
  std::vector<components::KeyHint> FooterHints() const { return {}; }
};

// Takes a key as a std::string: not the contract's key.
struct OldKeys {
  explicit OldKeys(const theme::Tokens&) {}
  tui::Cmd Init() { return {}; }
  // A std::string parameter leaves this a TabModel but keeps it out of KeyedTab.
  bool HandleKey(const std::string&) { return false; }
  std::string View(int, int) const { return ""; }
  std::vector<components::KeyHint> FooterHints() const { return {}; }
};

// Needs no theme: not a tab model.
struct NoTheme {
  tui::Cmd Init() { return {}; }
  std::string View(int, int) const { return ""; }
  std::vector<components::KeyHint> FooterHints() const { return {}; }
};

static_assert(TabModel<ShowOnly> && !KeyedTab<ShowOnly> && !CommandTab<ShowOnly>);
static_assert(TabModel<Keyed> && KeyedTab<Keyed> && CommandTab<Keyed>);
static_assert(TabModel<Asking> && IntentTab<Asking> && KeyedTab<Asking>);
static_assert(TabModel<OldKeys> && !KeyedTab<OldKeys>);
static_assert(!TabModel<NoTheme>);

// None of these structs has the members behind the service, focus or tab-key traits, so all of
// those checks are false.
static_assert(!ServiceTab<ShowOnly> && !ServiceTab<Keyed> && !FocusTab<ShowOnly> && !TabKeysTab<Keyed>);

// The dashboard's tabs.
static_assert(TabModel<dashboard::Model> && !KeyedTab<dashboard::Model> && !CommandTab<dashboard::Model> &&
              ServiceTab<dashboard::Model> && ClockTab<dashboard::Model> && !StreamTab<dashboard::Model>);
// Sessions take keys but have no commands of their own, have focus without tab keys, and have a
// stream window but no clock; the dashboard is the reverse on clock and stream.
static_assert(TabModel<sessions::Model> && KeyedTab<sessions::Model> && !CommandTab<sessions::Model> &&
              ServiceTab<sessions::Model> && FocusTab<sessions::Model> && !TabKeysTab<sessions::Model> &&
              StreamTab<sessions::Model> && !ClockTab<sessions::Model>);
static_assert(TabModel<account::Model> && KeyedTab<account::Model> && !CommandTab<account::Model> &&
              ServiceTab<account::Model> && FocusTab<account::Model> && TabKeysTab<account::Model>);
static_assert(TabModel<engines::Model> && KeyedTab<engines::Model> && !CommandTab<engines::Model> &&
              ServiceTab<engines::Model>);
static_assert(TabModel<logs::Model> && KeyedTab<logs::Model> && CommandTab<logs::Model>);

const theme::Tokens& tokens() {
  // Built once and shared by every test; the second argument true gives the colourless tokens.
  static const theme::Tokens t = theme::forTheme("tokyo-night-storm", true);
  return t;
}

TEST(TabRef, ATabWithoutKeysConsumesNone) {
  ShowOnly tab(tokens());
  const TabRef ref(tab);
  EXPECT_FALSE(ref.TakesKeys());
  EXPECT_EQ(ref.HandleKey("r"), components::Intent(components::KeyIgnored{}));
  EXPECT_FALSE(ref.Init());
  EXPECT_FALSE(ref.Update(tui::Msg(Note{"x"})));
  EXPECT_FALSE(ref.Apply(components::LinkSeen{true}));
  EXPECT_EQ(ref.TabKey("tab"), components::Intent(components::KeyIgnored{}));
  // Blur on a tab without focus must simply return.
  ref.Blur();
  EXPECT_EQ(ref.ClockText(), "");
  EXPECT_FALSE(ref.ClockTextChangesIn());
  EXPECT_FALSE(ref.StreamWindow());
  EXPECT_EQ(ref.View(12, 3), "12x3");
  EXPECT_EQ(ref.FooterHints(), (std::vector<components::KeyHint>{{"r", "refresh"}}));
}

TEST(TabRef, KeysReachTheTabAndComeBackAsIntents) {
  Keyed tab(tokens());
  const TabRef ref(tab);
  EXPECT_TRUE(ref.TakesKeys());
  EXPECT_EQ(ref.HandleKey("k"), components::Intent(components::KeyIgnored{}));
  EXPECT_EQ(ref.HandleKey("j"), components::Intent(components::KeyTaken{}));
  EXPECT_EQ(tab.keys, std::vector<std::string>{"j"});

  Asking asking(tokens());
  const TabRef ra(asking);
  EXPECT_EQ(ra.HandleKey("r"), components::Intent(components::Refresh{}));
  EXPECT_EQ(ra.HandleKey("x"), components::Intent(components::KeyIgnored{}));
}

TEST(TabRef, TheTabsOwnCommandsAndMessages) {
  Keyed tab(tokens());
  const TabRef ref(tab);
  // The command comes from Keyed's own Init, unchanged.
  const tui::Cmd start = ref.Init();
  ASSERT_TRUE(start);
  const std::optional<tui::Msg> msg = start();
  ASSERT_TRUE(msg.has_value());
  EXPECT_FALSE(ref.Update(*msg));
  EXPECT_FALSE(ref.Update(tui::Msg(42)));
  EXPECT_EQ(tab.updates, (std::vector<std::string>{"started"}));
  EXPECT_EQ(ref.View(5, 3), "\n\n");
}

TEST(TabRef, ServiceDataReachesTheTabThatShowsIt) {
  // The Ascii profile keeps escapes out of the view, so the text search below finds the greeting.
  tui::ScopedProfile profile(tui::ColorProfile::Ascii);
  dashboard::Model dash(tokens());
  dash.SetEnv(base::Env::Of({}));
  const TabRef ref(dash);
  // The dashboard takes the account through Apply, returns no command, and then greets the
  // account's name in its view.
  EXPECT_FALSE(ref.Apply(components::AccountSeen{{.Account = {.Email = "ada@example.com"}}}));
  EXPECT_NE(ref.View(100, 27).find("Welcome back, ada"), std::string::npos);
}

// TabRef compares by the model it refers to: a copy equals the original, and a handle to another
// model does not.
TEST(TabRef, CopiesReferToTheSameModel) {
  Keyed a(tokens()), b(tokens());
  const TabRef ra(a);
  const TabRef copy = ra;
  EXPECT_EQ(copy, ra);
  EXPECT_NE(TabRef(b), ra);
  (void)copy.HandleKey("j");
  EXPECT_EQ(a.keys, std::vector<std::string>{"j"});
}

// Each tab through the handle: a key and what it asks of the root, and a
// view of exactly the asked size.
TEST(TabRef, TheDashboardsTabs) {
  tui::ScopedProfile profile(tui::ColorProfile::Ascii);
  dashboard::Model dash(tokens());
  sessions::Model enginesTab(tokens());
  // The sessions tab is given an engines model before it is drawn or sent keys.
  enginesTab.Engines(std::make_shared<engines::Model>(tokens()));
  account::Model settings(tokens());
  engines::Model matrix(tokens());
  logs::Model logViewer(tokens());
  struct Case {
    const char* name;
    TabRef tab;
    const char* key;
    components::Intent intent;
  };
  // Each row holds a key and the intent that each model, in its starting state, is expected to
  // answer with.
  const Case cases[] = {
      {"dashboard", TabRef(dash), "r", components::KeyIgnored{}},
      {"engines tab", TabRef(enginesTab), " ", components::SendToggles{{{"claude-code", "compressor", true}}, ""}},
      {"settings", TabRef(settings), "b", components::RequestLink{"/billing"}},
      {"matrix", TabRef(matrix), "enter", components::OpenEngineDetails{"Engine details"}},
      {"logs", TabRef(logViewer), "/", components::KeyTaken{}},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.tab.HandleKey(c.key), c.intent) << c.name;
    EXPECT_FALSE(c.tab.FooterHints().empty()) << c.name;
    // Every view must fill exactly the asked area, 27 lines of 100 cells, so the root can place it
    // without measuring.
    const std::vector<std::string> lines = tui::splitLines(c.tab.View(100, 27));
    EXPECT_EQ(lines.size(), 27u) << c.name;
    for (const auto& line : lines) EXPECT_EQ(tui::StringWidth(line), 100) << c.name;
  }
}

}  // namespace
}  // namespace brinwex::app
