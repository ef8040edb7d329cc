// The help overlay's list of keys against the keys the dashboard takes:
// every documented key does something where the help says it acts, and
// every key that the root or a tab of the tab bar takes is in the help (or
// named below as one left out of it). Either side changing alone fails.
#include "ui/keymap/keymap.hpp"

#include <gtest/gtest.h>

#include <map>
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
