// The help overlay's list of keys against the keys the dashboard takes:
// every documented key does something where the help says it acts; on each
// tab, in each of its focus states, every key the help lists for it leaves
// the tab, the focus and the action word the help means; and every key that
// the root or a tab of the tab bar takes is in the help (or named below as
// one left out of it). Either side changing alone fails.
#include "ui/keymap/keymap.hpp"

#include <gtest/gtest.h>

#include <map>
#include <ostream>
#include <set>
#include <tuple>

#include "tui/keys.hpp"
#include "ui/app/fake_dispatcher.hpp"
#include "ui/app/handshakes.hpp"
#include "ui/app/model.hpp"
#include "ui/app/test_env.hpp"

namespace brinwex::keymap {
namespace {

using app::testing::FakeDispatcher;
using app::testing::RunCmd;

// Keys the tabs take that the help leaves out: the letters that stand for
// arrows ("j", "k", "h", "l", "[", "]"), and the Engines tab's "a" (next
// agent) and "p" (pause), which its footer names.
const std::map<Scope, std::set<std::string>>& notInHelp() {
  static const auto* keys = new std::map<Scope, std::set<std::string>>{
      {"engines", {"j", "k", "a", "p"}},
      {"account", {"j", "k", "h", "l", "[", "]"}},
  };
  return *keys;
}

// The keys a user presses for a documented one: "space" is typed as " ",
// a chord ("?d") as its two keys.
std::vector<std::string> typed(const std::string& documented) {
  if (documented == "space") return {" "};
  if (documented.size() == 2 && documented[0] == '?') return {"?", documented.substr(1)};
  return {documented};
}

// Whether key is in the help for one of scopes.
bool documented(const std::string& key, const std::vector<Scope>& scopes) {
  for (const auto& b : bindingRegistry()) {
    if (std::find(scopes.begin(), scopes.end(), b.Scope) == scopes.end()) continue;
    if (typed(b.Key) == std::vector<std::string>{key}) return true;
  }
  return false;
}

// Every key name the terminal decoder reports: its table, the printable
// characters and a lone ESC.
std::set<std::string> everyKey() {
  std::set<std::string> keys{"esc"};
  for (const auto& k : tui::KeyTable()) keys.insert(k.name);
  for (char c = ' '; c <= '~'; ++c) keys.insert(std::string(1, c));
  return keys;
}

// What a user sees and what reaches the outside.
struct Seen {
  std::string frame;
  std::size_t calls = 0;
  bool quit = false;
  int restarts = 0;
  std::size_t opened = 0;
  bool navFocused = false;
  bool operator==(const Seen&) const = default;
};

// A dashboard linked to a service that answers at once, with two agents,
// an engine and an account of two organisations; every command a key
// gives runs, and its messages are handled, before the next key.
struct World {
  std::shared_ptr<FakeDispatcher> d = std::make_shared<FakeDispatcher>();
  std::unique_ptr<app::AppModel> m;
  bool quit = false;
  int restarts = 0;
  std::size_t opened = 0;

  World() {
    d->CloseEvents();
    d->SetResult("refreshAccount",
                 R"({"account":{"email":"me@x.test","active_org_id":"org_a","orgs":[)"
                 R"({"id":"org_a","name":"Alpha","role":"owner"},{"id":"org_b","name":"Beta","role":"member"}]}})");
    app::Options o = app::testing::TestOptions();
    o.tick = [](std::chrono::steady_clock::duration, tui::Msg) -> tui::Cmd { return {}; };
    const auto start = std::chrono::steady_clock::now();
    o.now = [start] { return start; };
    o.restartSettle = std::chrono::milliseconds(0);
    o.restart = [this](const base::Context&) {
      ++restarts;
      return errors::Error();
    };
    o.openURL = [this](const std::string&) {
      ++opened;
      return errors::Error();
    };
    m = app::New(std::nullopt, nullptr, "1.2.3", d, o);
    Run(m->Update(tui::WindowSizeMsg{100, 30}));
    types::HandshakeResult r;
    r.Daemon = "brinwexd";
    r.Protocol = 1;
    r.Agents.Configured = {{"claude-code", "Claude Code"}, {"codex", "Codex"}};
    r.Engines = {{"compressor", "Compressor", ""}};
    Run(m->Update(app::testing::Answer(*m, r)));
    Run(m->tabFocusCmd());
  }

  void Run(const tui::Cmd& cmd) {
    for (const auto& msg : RunCmd(cmd)) {
      if (msg.Is<tui::QuitMsg>()) {
        quit = true;
        continue;
      }
      Run(m->Update(msg));
    }
  }
  void Press(const std::string& key) { Run(m->Update(tui::KeyMsg{key})); }
  void Press(const std::vector<std::string>& keys) {
    for (const auto& k : keys) Press(k);
  }
  Seen Now() const { return {m->View(), d->Calls().size(), quit, restarts, opened, m->NavFocused}; }
};

// Where each documented key is tried: the keys pressed (and the banner
// raised) first.
struct Place {
  std::vector<std::string> keys;
  std::string banner = "";
};

const std::map<std::pair<Scope, std::string>, Place>& places() {
  static const auto* table = new std::map<std::pair<Scope, std::string>, Place>{
      {{"global", "tab"}, {}},
      {{"global", "shift+tab"}, {}},
      {{"global", "right"}, {}},
      {{"global", "left"}, {}},
      {{"global", "down"}, {}},
      {{"global", "up"}, {{"2", "down"}}},
      {{"global", "r"}, {{}, "ErrAuthExpired"}},
      {{"global", "x"}, {{}, "ErrAuthExpired"}},
      {{"global", "1"}, {{"2"}}},
      {{"global", "2"}, {}},
      {{"global", "3"}, {}},
      {{"global", "?"}, {}},
      {{"global", "q"}, {}},
      {{"global", "ctrl+c"}, {}},
      {{"global", "esc"}, {{"?"}}},
      {{"global", "?d"}, {}},
      {{"global", "?v"}, {}},
      {{"engines", "down"}, {{"2"}}},
      {{"engines", "up"}, {{"2", "down"}}},
      {{"engines", "space"}, {{"2"}}},
      {{"engines", "r"}, {{"2"}}},
      {{"account", "down"}, {{"3"}}},
      {{"account", "up"}, {{"3", "down", "down"}}},
      {{"account", "tab"}, {{"3", "down"}}},
      {{"account", "shift+tab"}, {{"3", "down"}}},
      {{"account", "enter"}, {{"3", "down"}}},
      {{"account", "s"}, {{"3"}}},
      {{"account", "b"}, {{"3"}}},
      {{"account", "o"}, {{"3"}}},
      {{"modal", "esc"}, {{"?"}}},
  };
  return *table;
}

TEST(KeymapMatchesTheKeys, EveryDocumentedKeyActsWhereItIsDocumented) {
  for (const auto& b : bindingRegistry()) {
    SCOPED_TRACE(b.Scope + " " + b.Key);
    const auto place = places().find({b.Scope, b.Key});
    ASSERT_NE(place, places().end()) << "a documented key with no place to try it";
    World w;
    if (!place->second.banner.empty()) w.m->SetBanner({place->second.banner});
    w.Press(place->second.keys);
    std::vector<std::string> keys = typed(b.Key);
    const std::string last = keys.back();
    keys.pop_back();
    w.Press(keys);
    const Seen before = w.Now();
    w.Press(last);
    EXPECT_NE(w.Now(), before) << "the key changed nothing";
  }
}

// What a key did, as a user reads it: the active tab (its label), where
// the keyboard is ("tab bar", "content", the Engines tab's "row", the
// Settings tab's "button 0" to "button 2"; "tab bar, button 1" when both
// show focused) and the action word: the one the tab's model recorded, else
// the help's word for what the root did ("help", "quit", ...), else none.
struct Did {
  std::string tab;
  std::string focus;
  std::string word = "";
  bool operator==(const Did&) const = default;
};

void PrintTo(const Did& d, std::ostream* os) { *os << d.tab << ", " << d.focus << ", \"" << d.word << "\""; }

std::string focusOf(const app::AppModel& m) {
  std::string inner;
  if (m.tab() == app::TabSessions && m.sessionsView().RowFocused) inner = "row";
  if (m.tab() == app::TabAccount && m.accountView().ButtonRowFocused) {
    inner = "button " + std::to_string(static_cast<int>(m.accountView().Focus));
  }
  if (!m.NavFocused) return inner.empty() ? "content" : inner;
  return inner.empty() ? "tab bar" : "tab bar, " + inner;
}

// What the root shows of itself, for the words of the keys that only it
// handles.
struct RootState {
  bool quit = false;
  bool debug = false;
  std::vector<app::ModalKind> modals;
  bool banner = false;
  std::string dismissed;
  std::size_t accountRefreshes = 0;
};

RootState rootOf(const World& w) {
  RootState r{w.quit, w.m->DebugOn, {}, w.m->Banner.Visible, w.m->dismissedBannerCode(), 0};
  for (const auto& modal : w.m->ModalStack) r.modals.push_back(modal.Kind);
  for (const auto& call : w.d->Calls()) r.accountRefreshes += call.method == "refreshAccount";
  return r;
}

// The help's word for what the root did between before and after. The
// banner the tests raise is "ErrAuthExpired", whose retry refreshes the
// account.
std::string rootWord(const RootState& before, const RootState& after) {
  const auto onTop = [](const RootState& r, app::ModalKind kind) {
    return !r.modals.empty() && r.modals.back() == kind;
  };
  if (after.quit && !before.quit) return "quit";
  if (after.debug != before.debug) return "debug-toggle";
  if (onTop(after, app::ModalVersion) && !onTop(before, app::ModalVersion)) return "version-modal";
  if (onTop(after, app::ModalHelp) && !onTop(before, app::ModalHelp)) return "help";
  if (after.modals.size() < before.modals.size()) return "modal-dismiss";
  if (after.dismissed != before.dismissed) return "banner-dismiss";
  if (before.banner && after.accountRefreshes > before.accountRefreshes) return "banner-retry";
  return "";
}

// A tab in one of its focus states, reached from the start by keys.
struct Where {
  std::vector<std::string> keys;
  Did state;
  Scope scope;  // the help's group for the tab's own keys, empty for none
};

// The help's keys whose meaning is the root's alone (quit, help, the
// banner's and the modal's keys) do the same on every tab and change
// neither the tab nor the focus; they are checked by their word in the help.
// What they need first: a banner, an open modal.
struct Before {
  std::vector<std::string> keys;
  bool banner = false;
};
const std::map<Action, Before>& rootKeysNeed() {
  static const auto* table = new std::map<Action, Before>{
      {"banner-retry", {{}, true}},
      {"banner-dismiss", {{}, true}},
      {"modal-dismiss", {{"?"}}},
  };
  return *table;
}

// Every other key the help lists for a tab, in each focus state of the tab:
// the tab, the focus and the word after it. ("j", "k" and the other keys
// left out of the help are not checked here.)
struct TabKeys {
  Where where;
  std::vector<std::pair<std::string, Did>> keys;
};

const std::vector<TabKeys>& tabKeys() {
  // clang-format off
  static const auto* table = new std::vector<TabKeys>{
      {{{}, {"Dashboard", "tab bar"}, ""}, {
          {"tab", {"Engines", "tab bar"}},
          {"shift+tab", {"Settings", "tab bar"}},
          {"right", {"Engines", "tab bar"}},
          {"left", {"Settings", "tab bar"}},
          {"down", {"Dashboard", "content"}},
          {"up", {"Dashboard", "tab bar"}},
          {"1", {"Dashboard", "tab bar"}},
          {"2", {"Engines", "tab bar"}},
          {"3", {"Settings", "tab bar"}},
      }},
      // The Dashboard tab takes no keys: "up" goes nowhere, a tab key
      // brings the focus back to the tab bar; a digit keeps it where it is.
      {{{"down"}, {"Dashboard", "content"}, ""}, {
          {"tab", {"Engines", "tab bar"}},
          {"shift+tab", {"Settings", "tab bar"}},
          {"right", {"Engines", "tab bar"}},
          {"left", {"Settings", "tab bar"}},
          {"down", {"Dashboard", "content"}},
          {"up", {"Dashboard", "content"}},
          {"1", {"Dashboard", "content"}},
          {"2", {"Engines", "content"}},
          {"3", {"Settings", "content"}},
      }},
      {{{"2"}, {"Engines", "tab bar"}, "engines"}, {
          {"tab", {"Settings", "tab bar"}},
          {"shift+tab", {"Dashboard", "tab bar"}},
          {"right", {"Settings", "tab bar"}},
          {"left", {"Dashboard", "tab bar"}},
          {"down", {"Engines", "row", "enter-row"}},
          {"up", {"Engines", "tab bar"}},
          {"1", {"Dashboard", "tab bar"}},
          {"2", {"Engines", "tab bar"}},
          {"3", {"Settings", "tab bar"}},
          {"space", {"Engines", "tab bar", "toggle-compressor"}},
          {"r", {"Engines", "tab bar", "refresh"}},
      }},
      // "up" on the row only leaves the row.
      {{{"2", "down"}, {"Engines", "row"}, "engines"}, {
          {"tab", {"Settings", "tab bar"}},
          {"shift+tab", {"Dashboard", "tab bar"}},
          {"right", {"Settings", "tab bar"}},
          {"left", {"Dashboard", "tab bar"}},
          {"down", {"Engines", "row"}},
          {"up", {"Engines", "content", "leave-row"}},
          {"1", {"Dashboard", "content"}},
          {"2", {"Engines", "row"}},
          {"3", {"Settings", "content"}},
          {"space", {"Engines", "row", "toggle-compressor"}},
          {"r", {"Engines", "row", "refresh"}},
      }},
      // The next "up" reaches the tab bar.
      {{{"2", "down", "up"}, {"Engines", "content"}, "engines"}, {
          {"tab", {"Settings", "tab bar"}},
          {"shift+tab", {"Dashboard", "tab bar"}},
          {"right", {"Settings", "tab bar"}},
          {"left", {"Dashboard", "tab bar"}},
          {"down", {"Engines", "row", "enter-row"}},
          {"up", {"Engines", "tab bar"}},
          {"1", {"Dashboard", "content"}},
          {"2", {"Engines", "content"}},
          {"3", {"Settings", "content"}},
          {"space", {"Engines", "content", "toggle-compressor"}},
          {"r", {"Engines", "content", "refresh"}},
      }},
      // The shortcuts focus their button, also with the tab bar focused.
      {{{"3"}, {"Settings", "tab bar"}, "account"}, {
          {"tab", {"Dashboard", "tab bar"}},
          {"shift+tab", {"Engines", "tab bar"}},
          {"right", {"Dashboard", "tab bar"}},
          {"left", {"Engines", "tab bar"}},
          {"down", {"Settings", "button 0", "enter-buttons"}},
          {"up", {"Settings", "tab bar"}},
          {"1", {"Dashboard", "tab bar"}},
          {"2", {"Engines", "tab bar"}},
          {"3", {"Settings", "tab bar"}},
          {"enter", {"Settings", "tab bar"}},
          {"s", {"Settings", "tab bar, button 0", "switch-org"}},
          {"b", {"Settings", "tab bar, button 1", "manage-billing"}},
          {"o", {"Settings", "tab bar, button 2", "open-dashboard"}},
      }},
      // Inside the buttons "tab", "shift+tab" and "right" move between
      // them; "left" switches tabs.
      {{{"3", "down"}, {"Settings", "button 0"}, "account"}, {
          {"tab", {"Settings", "button 1", "next-button"}},
          {"shift+tab", {"Settings", "button 2", "prev-button"}},
          {"right", {"Settings", "button 1", "next-button"}},
          {"left", {"Engines", "tab bar"}},
          {"down", {"Settings", "button 1", "next-button"}},
          {"up", {"Settings", "content", "leave-buttons"}},
          {"1", {"Dashboard", "content"}},
          {"2", {"Engines", "content"}},
          {"3", {"Settings", "button 0"}},
          {"enter", {"Settings", "button 0", "switch-org"}},
          {"s", {"Settings", "button 0", "switch-org"}},
          {"b", {"Settings", "button 1", "manage-billing"}},
          {"o", {"Settings", "button 2", "open-dashboard"}},
      }},
      {{{"3", "down", "down"}, {"Settings", "button 1"}, "account"}, {
          {"tab", {"Settings", "button 2", "next-button"}},
          {"shift+tab", {"Settings", "button 0", "prev-button"}},
          {"right", {"Settings", "button 2", "next-button"}},
          {"left", {"Engines", "tab bar"}},
          {"down", {"Settings", "button 2", "next-button"}},
          {"up", {"Settings", "button 0", "prev-button"}},
          {"1", {"Dashboard", "content"}},
          {"2", {"Engines", "content"}},
          {"3", {"Settings", "button 1"}},
          {"enter", {"Settings", "button 1", "manage-billing"}},
          {"s", {"Settings", "button 0", "switch-org"}},
          {"b", {"Settings", "button 1", "manage-billing"}},
          {"o", {"Settings", "button 2", "open-dashboard"}},
      }},
      {{{"3", "down", "up"}, {"Settings", "content"}, "account"}, {
          {"tab", {"Dashboard", "tab bar"}},
          {"shift+tab", {"Engines", "tab bar"}},
          {"right", {"Dashboard", "tab bar"}},
          {"left", {"Engines", "tab bar"}},
          {"down", {"Settings", "button 0", "enter-buttons"}},
          {"up", {"Settings", "tab bar"}},
          {"1", {"Dashboard", "content"}},
          {"2", {"Engines", "content"}},
          {"3", {"Settings", "content"}},
          {"enter", {"Settings", "content"}},
          {"s", {"Settings", "button 0", "switch-org"}},
          {"b", {"Settings", "button 1", "manage-billing"}},
          {"o", {"Settings", "button 2", "open-dashboard"}},
      }},
  };
  // clang-format on
  return *table;
}

// Presses keys on a world in where's state (a banner raised first when
// asked) and tells what the last one did.
Did press(const Where& where, const Before& before, const std::vector<std::string>& keys) {
  World w;
  w.Press(where.keys);
  if (before.banner) w.m->SetBanner({"ErrAuthExpired"});
  w.Press(before.keys);
  w.Press(std::vector<std::string>(keys.begin(), keys.end() - 1));
  w.m->sessionsView().LastAction.clear();
  w.m->accountView().LastAction.clear();
  const RootState root = rootOf(w);
  w.Press(keys.back());
  std::string word = w.m->sessionsView().LastAction + w.m->accountView().LastAction;
  if (word.empty()) word = rootWord(root, rootOf(w));
  return {app::tabLabel(w.m->tab()), focusOf(*w.m), word};
}

// Tab by tab and in each focus state, every key the help lists for the tab
// (its own and the global ones) does what the help says there.
TEST(KeymapMatchesTheKeys, EachTabDoesWhatTheHelpSaysForEveryKeyItLists) {
  for (const auto& [where, keys] : tabKeys()) {
    SCOPED_TRACE(::testing::PrintToString(where.state) + " after " + ::testing::PrintToString(where.keys));
    World w;
    w.Press(where.keys);
    const Did reached{app::tabLabel(w.m->tab()), focusOf(*w.m)};
    EXPECT_EQ(reached, where.state) << "the state is not reached";
    if (reached != where.state) continue;
    std::set<std::string> checked;
    for (const auto& [key, did] : keys) {
      SCOPED_TRACE(key);
      EXPECT_EQ(press(where, {}, typed(key)), did);
      checked.insert(key);
    }
    for (const auto& b : bindingRegistry()) {
      if (b.Scope != "global" && b.Scope != "modal" && b.Scope != where.scope) continue;
      const auto need = rootKeysNeed().find(b.Action);
      const Before before = need == rootKeysNeed().end() ? Before{} : need->second;
      // A key with a row of its own is checked there, unless the help's
      // meaning needs a banner or a modal first ("r" retries a banner).
      if (checked.count(b.Key) > 0 && !before.banner && before.keys.empty()) continue;
      SCOPED_TRACE(b.Scope + " " + b.Key);
      Did expected = where.state;
      expected.word = b.Action;
      EXPECT_EQ(press(where, before, typed(b.Key)), expected);
    }
  }
}

// The keyed tabs of the tab bar in each of their focus states: every key
// their model takes is in the help (its own scope or the global one) or
// named as left out.
TEST(KeymapMatchesTheKeys, EveryKeyATabTakesIsInTheHelp) {
  struct State {
    app::Tab tab;
    Scope scope;
    std::vector<std::string> keys;
  };
  // Whether a copy of model takes key.
  const auto takes = [](const auto& model, const std::string& key) {
    auto copy = model;
    return components::Consumed(app::TabRef(copy).HandleKey(key));
  };
  const State states[] = {
      {app::TabSessions, "engines", {"2"}},
      {app::TabSessions, "engines", {"2", "down"}},
      {app::TabAccount, "account", {"3"}},
      {app::TabAccount, "account", {"3", "down"}},
      {app::TabAccount, "account", {"3", "down", "down"}},
      {app::TabAccount, "account", {"3", "down", "down", "down"}},
  };
  const std::set<std::string> keys = everyKey();
  for (const auto& s : states) {
    SCOPED_TRACE(s.scope + " after " + ::testing::PrintToString(s.keys));
    World w;
    w.Press(s.keys);
    for (const auto& key : keys) {
      // Each key on a copy of the tab's model in that state.
      const bool taken = s.tab == app::TabSessions ? takes(w.m->sessionsView(), key) : takes(w.m->accountView(), key);
      if (!taken) continue;
      const bool left = notInHelp().count(s.scope) > 0 && notInHelp().at(s.scope).count(key) > 0;
      EXPECT_TRUE(documented(key, {"global", s.scope}) || left) << "taken but not in the help: " << key;
    }
  }
}

// The root on its own (the Dashboard tab takes no keys), with the tab bar
// focused, from the tab's content, under a banner and under the help
// overlay: every key that changes what is seen or sent is a global one (or
// the modal's).
TEST(KeymapMatchesTheKeys, EveryKeyTheRootTakesIsInTheHelp) {
  struct State {
    std::vector<std::string> keys;
    std::vector<Scope> scopes;
    std::string banner = "";
  };
  // "x" after "?" leaves the help open with its chord cleared.
  const State states[] = {
      {{}, {"global"}},
      {{"down"}, {"global"}},
      {{}, {"global"}, "ErrAuthExpired"},
      {{"?", "x"}, {"global", "modal"}},
  };
  const std::set<std::string> keys = everyKey();
  for (const auto& s : states) {
    SCOPED_TRACE(::testing::PrintToString(s.keys) + " " + s.banner);
    const auto start = [&s] {
      auto w = std::make_unique<World>();
      if (!s.banner.empty()) w->m->SetBanner({s.banner});
      w->Press(s.keys);
      return w;
    };
    auto w = start();
    Seen seen = w->Now();
    for (const auto& key : keys) {
      w->Press(key);
      Seen after = w->Now();
      if (after == seen) continue;
      EXPECT_TRUE(documented(key, s.scopes)) << "taken but not in the help: " << key;
      // Start again from the state.
      w = start();
      seen = w->Now();
    }
  }
}

}  // namespace
}  // namespace brinwex::keymap
