#include "ui/app/tab.hpp"

#include <gtest/gtest.h>

#include <optional>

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
  tui::Cmd Init() { return [] { return std::optional<tui::Msg>(Note{"started"}); }; }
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

}  // namespace
}  // namespace brinwex::app
