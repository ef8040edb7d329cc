#include "ui/app/tab.hpp"

#include <gtest/gtest.h>

#include <optional>

#include "tui/style_layout.hpp"
#include "tui/width.hpp"
#include "ui/dashboard/model.hpp"
#include "ui/enginestab/model.hpp"
#include "ui/logs/model.hpp"
#include "ui/matrix/model.hpp"
#include "ui/settings/model.hpp"

namespace brinwex::app {
namespace {

// A tab without keys, as the Dashboard tab is.
struct ShowOnly {
  explicit ShowOnly(const theme::Tokens&) {}
  tui::Cmd Init() const { return {}; }
  std::string View(int width, int height) const { return std::to_string(width) + "x" + std::to_string(height); }
  std::vector<components::KeyHint> FooterHints() const { return {{"r", "refresh"}}; }
};

struct Note {
  std::string text;
};

// A tab with keys and commands of its own, as the log viewer is.
struct Keyed {
  explicit Keyed(const theme::Tokens&) {}
  std::string LastAction;
  std::vector<std::string> updates;
  tui::Cmd Init() {
    return [] { return std::optional<tui::Msg>(Note{"started"}); };
  }
  tui::Cmd Update(const tui::Msg& msg) {
    if (auto* n = msg.Get<Note>()) updates.push_back(n->text);
    return {};
  }
  bool HandleKey(std::string_view key) {
    if (key != "j") return false;
    LastAction = "scroll-down";
    return true;
  }
  std::string View(int, int height) const { return std::string(std::size_t(height - 1), '\n'); }
  std::vector<components::KeyHint> FooterHints() const { return {{"j", "down"}}; }
};

// Takes a key as a std::string: not the contract's key.
struct OldKeys {
  explicit OldKeys(const theme::Tokens&) {}
  std::string LastAction;
  tui::Cmd Init() { return {}; }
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
static_assert(TabModel<OldKeys> && !KeyedTab<OldKeys>);
static_assert(!TabModel<NoTheme>);

// The dashboard's tabs.
static_assert(TabModel<dashboard::Model> && !KeyedTab<dashboard::Model> && !CommandTab<dashboard::Model>);
static_assert(TabModel<sessions::Model> && KeyedTab<sessions::Model> && !CommandTab<sessions::Model>);
static_assert(TabModel<account::Model> && KeyedTab<account::Model> && !CommandTab<account::Model>);
static_assert(TabModel<engines::Model> && KeyedTab<engines::Model> && !CommandTab<engines::Model>);
static_assert(TabModel<logs::Model> && KeyedTab<logs::Model> && CommandTab<logs::Model>);

const theme::Tokens& tokens() {
  static const theme::Tokens t = theme::forTheme("tokyo-night-storm", true);
  return t;
}

TEST(TabRef, ATabWithoutKeysConsumesNoneAndLeavesNoWord) {
  ShowOnly tab(tokens());
  const TabRef ref(tab);
  EXPECT_FALSE(ref.TakesKeys());
  EXPECT_FALSE(ref.HandleKey("r"));
  EXPECT_EQ(ref.LastAction(), "");
  EXPECT_EQ(ref.TakeLastAction(), "");
  EXPECT_FALSE(ref.Init());
  EXPECT_FALSE(ref.Update(tui::Msg(Note{"x"})));
  EXPECT_EQ(ref.View(12, 3), "12x3");
  EXPECT_EQ(ref.FooterHints(), (std::vector<components::KeyHint>{{"r", "refresh"}}));
}

TEST(TabRef, KeysReachTheTabAndTheRootTakesItsWord) {
  Keyed tab(tokens());
  const TabRef ref(tab);
  EXPECT_TRUE(ref.TakesKeys());
  EXPECT_FALSE(ref.HandleKey("k"));
  EXPECT_EQ(ref.LastAction(), "");
  EXPECT_TRUE(ref.HandleKey("j"));
  EXPECT_EQ(ref.LastAction(), "scroll-down");
  EXPECT_EQ(tab.LastAction, "scroll-down");
  EXPECT_EQ(ref.TakeLastAction(), "scroll-down");
  EXPECT_EQ(tab.LastAction, "");
  EXPECT_EQ(ref.TakeLastAction(), "");
}

TEST(TabRef, TheTabsOwnCommandsAndMessages) {
  Keyed tab(tokens());
  const TabRef ref(tab);
  const tui::Cmd start = ref.Init();
  ASSERT_TRUE(start);
  const std::optional<tui::Msg> msg = start();
  ASSERT_TRUE(msg.has_value());
  EXPECT_FALSE(ref.Update(*msg));
  EXPECT_FALSE(ref.Update(tui::Msg(42)));
  EXPECT_EQ(tab.updates, (std::vector<std::string>{"started"}));
  EXPECT_EQ(ref.View(5, 3), "\n\n");
}

TEST(TabRef, CopiesReferToTheSameModel) {
  Keyed a(tokens()), b(tokens());
  const TabRef ra(a);
  const TabRef copy = ra;
  EXPECT_EQ(copy, ra);
  EXPECT_NE(TabRef(b), ra);
  copy.HandleKey("j");
  EXPECT_EQ(ra.LastAction(), "scroll-down");
}

// Each tab through the handle: a key and the word it leaves, and a view of
// exactly the asked size.
TEST(TabRef, TheDashboardsTabs) {
  tui::ScopedProfile profile(tui::ColorProfile::Ascii);
  dashboard::Model dash(tokens());
  sessions::Model enginesTab(tokens());
  enginesTab.Engines(std::make_shared<engines::Model>(tokens()));
  account::Model settings(tokens());
  engines::Model matrix(tokens());
  logs::Model logViewer(tokens());
  struct Case {
    const char* name;
    TabRef tab;
    const char* key;
    bool consumed;
    std::string_view word;
  };
  const Case cases[] = {
      {"dashboard", TabRef(dash), "r", false, ""},
      {"engines tab", TabRef(enginesTab), " ", true, sessions::ActionToggleCompressor},
      {"settings", TabRef(settings), "b", true, account::ActionManageBilling},
      {"matrix", TabRef(matrix), "enter", true, engines::ActionOpenDetails},
      {"logs", TabRef(logViewer), "/", true, logs::ActionToggleFilter},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.tab.HandleKey(c.key), c.consumed) << c.name;
    EXPECT_EQ(c.tab.LastAction(), c.word) << c.name;
    EXPECT_EQ(c.tab.TakeLastAction(), c.word) << c.name;
    EXPECT_EQ(c.tab.LastAction(), "") << c.name;
    EXPECT_FALSE(c.tab.FooterHints().empty()) << c.name;
    const std::vector<std::string> lines = tui::splitLines(c.tab.View(100, 27));
    EXPECT_EQ(lines.size(), 27u) << c.name;
    for (const auto& line : lines) EXPECT_EQ(tui::StringWidth(line), 100) << c.name;
  }
}

}  // namespace
}  // namespace brinwex::app
