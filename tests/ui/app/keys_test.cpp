// The root model's key order as one table: a starting state, the keys
// pressed, then what changed and which requests reached the service.
#include <gtest/gtest.h>

#include <functional>
#include <random>
#include <set>

#include "tui/keys.hpp"
#include "ui/app/fake_dispatcher.hpp"
#include "ui/app/handshakes.hpp"
#include "ui/app/test_env.hpp"
#include "ui/app/model.hpp"

namespace brinwex::app {
namespace {

using testing::FakeDispatcher;
using testing::RunCmd;

// Runs cmd and hands the model the messages it returns.
void Deliver(AppModel& m, const tui::Cmd& cmd) {
  // Only one level is run: the commands that Update returns for these messages are dropped.
  for (const auto& msg : RunCmd(cmd)) (void)m.Update(msg);
}

// The service has accepted a handshake: data may be requested. The
// requests that follow it are answered.
void LinkUp(AppModel& m) {
  // Answer brings the link to an awaited handshake and stamps that handshake's number. The data
  // requests Update returns for the accepted handshake are then run and answered by the fake
  // dispatcher.
  types::HandshakeResult r;
  r.Daemon = "brinwexd";
  r.Protocol = 1;
  Deliver(m, m.Update(testing::Answer(m, r)));
}

// One model on a fake dispatcher, plus records of what the keys caused outside it: opened links,
// restarts and quit.
struct KeyWorld {
  std::shared_ptr<FakeDispatcher> d = std::make_shared<FakeDispatcher>();
  std::unique_ptr<AppModel> m;
  std::vector<std::string> opened;
  int restarts = 0;
  bool quit = false;

  KeyWorld() {
    d->CloseEvents();
    // This answer serves the handshakes that the r cases send again.
    d->SetResult("handshake", R"({"daemon":"brinwexd","protocol":1})");
    Options o = testing::TestOptions();
    // Ticks build nothing, so no timer message arrives while commands run. With a zero settle
    // time, a restart does not wait.
    o.tick = [](std::chrono::steady_clock::duration, tui::Msg) -> tui::Cmd { return {}; };
    o.restartSettle = std::chrono::milliseconds(0);
    o.restart = [this](const base::Context&) {
      ++restarts;
      return errors::Error();
    };
    o.openURL = [this](const std::string& url) {
      opened.push_back(url);
      return errors::Error();
    };
    m = New(std::nullopt, nullptr, "1.2.3", d, o);
    LinkUp(*m);
    // The first focus change has happened (Dashboard entered) and the
    // calls it made are answered and forgotten.
    Deliver(*m, m->tabFocusCmd());
  }

  // Runs the key's commands once and only looks for a QuitMsg. The other messages are not fed
  // back, so the model never sees answers to the requests a Press sends.
  void Press(const std::string& key) {
    auto msgs = RunCmd(m->Update(tui::KeyMsg{key}));
    for (const auto& msg : msgs) {
      if (msg.Is<tui::QuitMsg>()) quit = true;
    }
  }

  // The service hands out a new stream id for each "streamStats".
  std::set<std::string> streams;
  void HandOutStreams() {
    // Ids are numbered from the set's size: the first call gets "s1", the next "s2".
    d->SetResultFn("streamStats", [this] {
      const std::string id = "s" + std::to_string(streams.size() + 1);
      streams.insert(id);
      return R"({"streamId":")" + id + R"("})";
    });
  }
  // The streams handed out that the service was not asked to cancel; each
  // cancel names one that is open.
  std::set<std::string> OpenStreams() const {
    std::set<std::string> open = streams;
    for (const auto& call : d->Calls()) {
      if (call.method != "cancelStream") continue;
      // The params look like {"streamId":"s9"}. The prefix {"streamId":" is 13 characters and the
      // closing "} is 2, so size minus 15 characters from offset 13 is the id.
      const std::string id = call.params.substr(13, call.params.size() - 15);  // {"streamId":"…"}
      // Fails if a cancel names an id never handed out or already cancelled.
      EXPECT_EQ(open.erase(id), 1u) << call.params;
    }
    return open;
  }

  // Two organisations with org_a active, given straight to Update rather than through a
  // refreshAccount answer.
  void WithAccount() {
    types::RefreshAccountResult r;
    r.Account.Email = "me@x.test";
    r.Account.ActiveOrgID = "org_a";
    r.Account.Orgs = {{"org_a", "Alpha", "owner"}, {"org_b", "Beta", "member"}};
    (void)m->Update(AccountRefreshedMsg{r});
  }
};

// requests is the exact, ordered list of methods sent after setup, counting those the check itself
// causes. A null setup or check is skipped.
struct KeyCase {
  const char* name;
  std::function<void(KeyWorld&)> setup;
  std::vector<std::string> keys;
  std::function<void(KeyWorld&)> check;
  std::vector<std::string> requests;
};

// What entering or refreshing the Dashboard asks for; getStats is sent twice.
const std::vector<std::string> kDashboardData = {"getHeroMetrics", "getStats", "getStats", "getLastForwardedAt",
                                                 "getWeeklyUsage"};

std::vector<KeyCase> Cases() {
  return {
      // clang-format off
      {"digit outside the tab list keeps the tab and runs the focus command once", nullptr, {"4"},
       [](KeyWorld& w) { EXPECT_EQ(w.m->ActiveTab, 0); }, {}},
      {"first digit after start requests the Dashboard data again",
       [](KeyWorld& w) {
         // A fresh model that has not yet run the tab focus command, so pressing 1 enters the
         // Dashboard and fetches its data.
         w.m = New(std::nullopt, nullptr, "1", w.d, testing::TestOptions());
         LinkUp(*w.m);
       },
       {"1"}, [](KeyWorld& w) { EXPECT_EQ(w.m->ActiveTab, 0); }, kDashboardData},
      {"2 opens the Engines tab and a stream", nullptr, {"2"},
       [](KeyWorld& w) { EXPECT_EQ(w.m->ActiveTab, 1); }, {"streamStats"}},
      {"2 with a modal open switches under the modal", [](KeyWorld& w) { w.Press("?"); }, {"2"},
       [](KeyWorld& w) {
         EXPECT_EQ(w.m->ActiveTab, 1);
         ASSERT_EQ(w.m->ModalStack.size(), 1u);
         EXPECT_EQ(w.m->ModalStack[0].Kind, ModalHelp);
       },
       {"streamStats"}},
      {"tab on Settings wraps to the Dashboard", [](KeyWorld& w) { w.Press("3"); w.d->ClearCalls(); }, {"tab"},
       [](KeyWorld& w) { EXPECT_EQ(w.m->ActiveTab, 0); }, kDashboardData},
      {"left on the Dashboard goes to Settings", nullptr, {"left"},
       [](KeyWorld& w) { EXPECT_EQ(w.m->ActiveTab, 2); }, {"refreshAccount"}},
      {"leaving Engines with a stream cancels it",
       [](KeyWorld& w) {
         w.Press("2");
         (void)w.m->Update(StatsStreamOpenedMsg{"s9", w.m->statsStreamRequest()});
         // Only the calls the keys cause are counted from here.
         w.d->ClearCalls();
       },
       {"right"},
       [](KeyWorld& w) {
         EXPECT_EQ(w.m->statsStreamID(), "");
         EXPECT_FALSE(w.m->sessionsView().TickActive);
         // The cancel comes first and names s9; the refreshAccount after it is Settings being
         // entered.
         EXPECT_EQ(w.d->Calls().front().params, R"({"streamId":"s9"})");
       },
       {"cancelStream", "refreshAccount"}},
      {"leaving Engines without a stream sends no cancel", [](KeyWorld& w) { w.Press("2"); w.d->ClearCalls(); },
       {"1"}, nullptr, kDashboardData},
      {"? then esc then d toggles the debug panel", nullptr, {"?", "esc", "d"},
       [](KeyWorld& w) {
         // The chord armed by ? survives closing the help with esc, so d still toggles the panel.
         EXPECT_TRUE(w.m->DebugOn);
         EXPECT_TRUE(w.m->ModalStack.empty());
       },
       {}},
      {"? then x clears the chord", nullptr, {"?", "x", "d"},
       [](KeyWorld& w) {
         EXPECT_FALSE(w.m->DebugOn);
         EXPECT_FALSE(w.m->DebugView.HelpChord);
       },
       {}},
      {"? twice closes the help overlay", nullptr, {"?", "?"},
       [](KeyWorld& w) { EXPECT_TRUE(w.m->ModalStack.empty()); }, {}},
      {"? v opens the version modal in place of help", nullptr, {"?", "v"},
       [](KeyWorld& w) {
         ASSERT_EQ(w.m->ModalStack.size(), 1u);
         // v replaces the help modal rather than stacking on it.
         EXPECT_EQ(w.m->ModalStack[0], (Modal{ModalVersion, "brinwex 1.2.3", "global/version"}));
       },
       {}},
      {"? over the switch-org modal does nothing; esc closes it",
       [](KeyWorld& w) {
         w.WithAccount();
         // 3 enters Settings (one refreshAccount) and s opens the switch-org modal; ClearCalls
         // drops those calls.
         w.Press("3");
         w.Press("s");
         w.d->ClearCalls();
       },
       {"?"},
       [](KeyWorld& w) {
         ASSERT_EQ(w.m->ModalStack.size(), 1u);
         EXPECT_EQ(w.m->ModalStack[0].Kind, ModalSwitchOrg);
         // ? over this modal does not arm the chord either.
         EXPECT_FALSE(w.m->DebugView.HelpChord);
         w.Press("esc");
         EXPECT_TRUE(w.m->ModalStack.empty());
       },
       {}},
      {"switch-org modal: enter on the active organisation sends nothing",
       [](KeyWorld& w) {
         w.WithAccount();
         w.Press("3");
         w.Press("s");
         w.d->ClearCalls();
       },
       {"enter"}, [](KeyWorld& w) { EXPECT_TRUE(w.m->ModalStack.empty()); }, {}},
      {"switch-org modal: j then enter switches",
       [](KeyWorld& w) {
         w.WithAccount();
         w.Press("3");
         w.Press("s");
         w.d->ClearCalls();
       },
       {"j", "j", "enter"},
       [](KeyWorld& w) {
         EXPECT_TRUE(w.m->ModalStack.empty());
         // The selection starts on the active org_a, since enter there sends nothing. Two presses
         // of j end on org_b, so j does not wrap past the last organisation.
         EXPECT_EQ(w.d->Calls().back().params, R"({"org_id":"org_b"})");
       },
       {"switchOrg"}},
      {"switch-org modal without organisations: enter closes", [](KeyWorld& w) { w.Press("3"); w.Press("s"); w.d->ClearCalls(); },
       {"k", "enter"}, [](KeyWorld& w) { EXPECT_TRUE(w.m->ModalStack.empty()); }, {}},
      {"Settings b asks for the billing link", [](KeyWorld& w) { w.Press("3"); w.d->ClearCalls(); }, {"b"}, nullptr,
       {"requestSignedLink"}},
      {"Settings o asks for the dashboard link", [](KeyWorld& w) { w.Press("3"); w.d->ClearCalls(); }, {"o"},
       [](KeyWorld& w) { EXPECT_NE(w.d->Calls().back().params.find("/dashboard"), std::string::npos); },
       {"requestSignedLink"}},
      {"q quits from inside a modal", [](KeyWorld& w) { w.Press("?"); }, {"q"},
       [](KeyWorld& w) { EXPECT_TRUE(w.quit); }, {}},
      {"ctrl+c quits", nullptr, {"ctrl+c"}, [](KeyWorld& w) { EXPECT_TRUE(w.quit); }, {}},
      {"Q is not q", nullptr, {"Q"}, [](KeyWorld& w) { EXPECT_FALSE(w.quit); }, {}},
      {"r on the catalogue's mismatch banner passes on (to the Dashboard's refresh)",
       [](KeyWorld& w) { w.m->SetBanner({"ErrVersionMismatch"}); }, {"r"}, nullptr, kDashboardData},
      {"r on the handshake's mismatch banner repeats the handshake",
       [](KeyWorld& w) {
         types::HandshakeResult refused;
         refused.Daemon = "brinwexd";
         refused.Protocol = 2;
         (void)w.m->Update(testing::Answer(*w.m, refused));
         EXPECT_EQ(w.m->Banner, versionMismatchBanner());
       },
       {"r"}, nullptr, {"handshake"}},
      {"r on the expired banner refreshes the account", [](KeyWorld& w) { w.m->SetBanner({"ErrAuthExpired"}); },
       {"r"}, nullptr, {"refreshAccount"}},
      {"r on a backend banner reopens the stream and refreshes",
       [](KeyWorld& w) { w.m->Banner = backendOfflineBanner(); }, {"r"}, nullptr,
       {"streamStats", "refreshAccount"}},
      {"r on the unreachable banner restarts, then handshakes",
       [](KeyWorld& w) { w.m->SetBanner({"ErrDaemonUnreachable"}); }, {"r"},
       [](KeyWorld& w) { EXPECT_EQ(w.restarts, 1); }, {"handshake"}},
      {"x dismisses the banner also under a modal",
       [](KeyWorld& w) {
         w.m->SetBanner({"ErrAuthExpired"});
         // The help modal is opened over the banner.
         w.Press("?");
       },
       {"x"},
       [](KeyWorld& w) {
         EXPECT_FALSE(w.m->Banner.Visible);
         EXPECT_EQ(w.m->dismissedBannerCode(), "ErrAuthExpired");
         EXPECT_EQ(w.m->ModalStack.size(), 1u);
       },
       {}},
      {"x without a banner passes on", nullptr, {"x"},
       [](KeyWorld& w) { EXPECT_EQ(w.m->dismissedBannerCode(), ""); }, {}},
      {"Dashboard: down leaves the tab bar, up does not bring it back, the next tab key does", nullptr,
       {"down", "up"},
       [](KeyWorld& w) {
         EXPECT_FALSE(w.m->NavFocused);
         // This tab leaves the Dashboard for Engines. The streamStats in this case's requests
         // comes from here, since the calls are compared after the check.
         w.Press("tab");
         EXPECT_TRUE(w.m->NavFocused);
       },
       {"streamStats"}},
      {"Engines tab: up on the row leaves the row and is consumed; the next up focuses the tab bar",
       [](KeyWorld& w) { w.Press("2"); }, {"down", "up"},
       [](KeyWorld& w) {
         EXPECT_FALSE(w.m->NavFocused);
         // The first up only leaves the row; the tab bar needs a second up.
         EXPECT_FALSE(w.m->sessionsView().RowFocused);
         w.Press("up");
         EXPECT_TRUE(w.m->NavFocused);
       },
       {}},
      {"Engines tab: k not consumed gives the tab bar the focus",
       [](KeyWorld& w) { w.Press("2"); w.m->NavFocused = false; }, {"k"},
       [](KeyWorld& w) { EXPECT_TRUE(w.m->NavFocused); }, {}},
      {"Settings tab: up on the first button leaves the buttons and is consumed; the next up focuses the tab bar",
       [](KeyWorld& w) { w.Press("3"); }, {"down", "up"},
       [](KeyWorld& w) {
         EXPECT_FALSE(w.m->NavFocused);
         EXPECT_FALSE(w.m->accountView().ButtonRowFocused);
         w.Press("up");
         EXPECT_TRUE(w.m->NavFocused);
       },
       {}},
      {"Settings tab inside the buttons: right moves to the next button, left switches to the previous tab",
       [](KeyWorld& w) { w.Press("3"); w.Press("down"); }, {"right", "right"},
       [](KeyWorld& w) {
         EXPECT_EQ(w.m->ActiveTab, 2);
         // Two presses of right from the first focused button reach OpenDashboard. left then
         // leaves the buttons for the previous tab, which opens the Engines stream.
         EXPECT_EQ(w.m->accountView().Focus, account::Button::OpenDashboard);
         w.Press("left");
         EXPECT_EQ(w.m->ActiveTab, 1);
         EXPECT_TRUE(w.m->NavFocused);
         EXPECT_FALSE(w.m->accountView().ButtonRowFocused);
       },
       {"streamStats"}},
      {"Dashboard: k after down goes nowhere", nullptr, {"down", "k"},
       [](KeyWorld& w) { EXPECT_FALSE(w.m->NavFocused); }, {}},
      {"Settings tab: k after down leaves the buttons without focusing the tab bar",
       [](KeyWorld& w) { w.Press("3"); }, {"down", "k", "k"},
       [](KeyWorld& w) {
         EXPECT_FALSE(w.m->NavFocused);
         // Unlike up, k leaves the buttons without ever focusing the tab bar; the up after it
         // does.
         EXPECT_FALSE(w.m->accountView().ButtonRowFocused);
         w.Press("up");
         EXPECT_TRUE(w.m->NavFocused);
       },
       {}},
      {"Settings tab from the tab bar: right switches tabs", [](KeyWorld& w) { w.Press("3"); }, {"right"},
       [](KeyWorld& w) { EXPECT_EQ(w.m->ActiveTab, 0); }, kDashboardData},
      {"r on the Dashboard refetches what entering it fetches", nullptr, {"r"}, nullptr, kDashboardData},
      {"r on the Engines tab re-opens the stream",
       [](KeyWorld& w) {
         w.Press("2");
         (void)w.m->Update(StatsStreamOpenedMsg{"s9", w.m->statsStreamRequest()});
       },
       {"r"},
       [](KeyWorld& w) {
         // r cancels the known stream s9 before asking for a new one.
         EXPECT_EQ(w.d->Calls().front().params, R"({"streamId":"s9"})");
         EXPECT_EQ(w.m->statsStreamID(), "");
       },
       {"cancelStream", "streamStats"}},
      {"r on a retryable banner keeps its own meaning first on the Dashboard",
       [](KeyWorld& w) { w.m->SetBanner({"ErrAuthExpired"}); }, {"r"}, nullptr, {"refreshAccount"}},
      {"a second r while the restart runs starts nothing",
       [](KeyWorld& w) {
         w.m->SetBanner({"ErrDaemonUnreachable"});
         (void)w.m->Update(tui::KeyMsg{"r"});  // built, not run: the restart is under way
         EXPECT_TRUE(w.m->restarting());
         EXPECT_TRUE(w.m->pendingSince().has_value()) << "the spinner shows the restart";
       },
       {"r", "r"}, [](KeyWorld& w) { EXPECT_EQ(w.restarts, 0); }, {}},
      {"Engines tab: up not consumed gives the tab bar the focus",
       [](KeyWorld& w) {
         w.Press("2");
         w.d->ClearCalls();
       },
       {"down", "up", "up"}, [](KeyWorld& w) { EXPECT_TRUE(w.m->NavFocused); }, {}},
      {"Engines tab: space sends the selected agent's new compressor state",
       [](KeyWorld& w) {
         w.Press("2");
         w.d->ClearCalls();
       },
       {"space"},
       [](KeyWorld& w) {
         // The compressor is sent as on for the selected agent; the handshake here lists no
         // toggles.
         EXPECT_EQ(w.d->Calls().back().params, R"({"agent":"claude-code","engine":"compressor","on":true})");
       },
       {"setToggle"}},
      {"Settings tab inside the buttons: tab moves between buttons",
       [](KeyWorld& w) {
         w.Press("3");
         w.Press("down");
         w.d->ClearCalls();
       },
       {"tab"},
       [](KeyWorld& w) {
         EXPECT_EQ(w.m->ActiveTab, 2);
         // tab moves the focus inside the buttons instead of switching tabs.
         EXPECT_EQ(w.m->accountView().Focus, account::Button::ManageBilling);
       },
       {}},
      {"payment link: enter opens an https:// address",
       [](KeyWorld& w) { (void)w.m->Update(SignedLinkReceivedMsg{"/billing", "https://pay.test/x"}); }, {"enter"},
       [](KeyWorld& w) {
         EXPECT_EQ(w.opened, std::vector<std::string>{"https://pay.test/x"});
         EXPECT_TRUE(w.m->ModalStack.empty());
       },
       {}},
      {"payment link: anything but https:// is refused with a toast",
       [](KeyWorld& w) { (void)w.m->Update(SignedLinkReceivedMsg{"/billing", "file:///etc/passwd"}); }, {"enter"},
       [](KeyWorld& w) {
         EXPECT_TRUE(w.opened.empty());
         ASSERT_EQ(w.m->Toasts.size(), 1u);
         EXPECT_EQ(w.m->Toasts[0].Kind, ToastError);
       },
       {}},
      {"payment link: control characters are named in the refusal",
       [](KeyWorld& w) { (void)w.m->Update(SignedLinkReceivedMsg{"/billing", "https://pay.test/\x1b]8;;x"}); },
       {"enter"},
       [](KeyWorld& w) {
         EXPECT_TRUE(w.opened.empty());
         ASSERT_EQ(w.m->Toasts.size(), 1u);
         EXPECT_EQ(w.m->Toasts[0].Body, "Refusing to open a link with control characters in it");
       },
       {}},
      {"other modals swallow keys", [](KeyWorld& w) { w.Press("?"); }, {"2", "j", "enter"},
       [](KeyWorld& w) { EXPECT_EQ(w.m->ModalStack.size(), 1u); }, {"streamStats"}},
      // clang-format on
  };
}

TEST(AppKeys, Table) {
  // Each case gets a fresh KeyWorld. The calls made during setup are cleared, so only the keys'
  // and the check's requests are compared.
  for (const auto& c : Cases()) {
    SCOPED_TRACE(c.name);
    KeyWorld w;
    if (c.setup) c.setup(w);
    w.d->ClearCalls();
    for (const auto& k : c.keys) w.Press(k);
    if (c.check) c.check(w);
    EXPECT_EQ(w.d->Methods(), c.requests);
  }
}

TEST(AppKeys, EnginesMatrixCellToastsAndSends) {
  KeyWorld w;
  // A fourth tab is appended, so index 3 is the Engines matrix.
  w.m->Tabs.push_back(TabEngines);
  w.m->ActiveTab = 3;
  auto& eng = *w.m->enginesView();
  eng.Agents = {{"codex", "Co\x1b[31mdex", false}};
  eng.Engines = {{"compressor", "Compressor", ""}};
  w.d->ClearCalls();
  auto msgs = RunCmd(w.m->Update(tui::KeyMsg{"space"}));
  ASSERT_EQ(w.m->Toasts.size(), 1u);
  // The escape byte shows as the visible ␛ symbol, so the toast carries no live escape sequence.
  EXPECT_EQ(w.m->Toasts[0].Body, "Co␛[31mdex turned on") << "the agent's name is made safe";
  EXPECT_EQ(w.d->Methods(), std::vector<std::string>{"setToggle"});
  // codex is listed as off, so the space key sends on:true.
  EXPECT_EQ(w.d->Calls()[0].params, R"({"agent":"codex","engine":"compressor","on":true})");

  w.d->ClearCalls();
  (void)RunCmd(w.m->Update(tui::KeyMsg{"enter"}));
  ASSERT_EQ(w.m->ModalStack.size(), 1u);
  // enter on the cell opens the details modal titled with the engine's name.
  EXPECT_EQ(w.m->ModalStack[0], (Modal{ModalEngineDetails, "Compressor", "engines/details"}));
}

// Keys pressed faster than the service answers: each key's commands wait
// until Answer runs them, and every message they return, in order (and the
// commands those messages give, until none is left).
struct Backlog {
  explicit Backlog(KeyWorld& world) : w(world) {}

  KeyWorld& w;
  // Commands built but not yet run.
  std::vector<tui::Cmd> queue;

  void Press(const std::string& key) { queue.push_back(w.m->Update(tui::KeyMsg{key})); }
  void Answer() {
    for (std::size_t i = 0; i < queue.size(); ++i) {
      // The command is copied, not referenced: push_back below can reallocate the queue. The index
      // loop also reaches the commands appended during the pass, and ends when a pass adds none.
      const tui::Cmd cmd = queue[i];
      for (const auto& msg : RunCmd(cmd)) queue.push_back(w.m->Update(msg));
    }
    queue.clear();
  }
};

// One statistics stream is open at a time whatever the pace of the keys:
// the service hands out a new stream id for each "streamStats" and closes
// the ones cancelled; "answer" lets it answer everything asked so far.
TEST(AppKeys, OneStatisticsStreamIsOpenWhateverThePaceOfTheKeys) {
  struct Case {
    const char* name;
    std::vector<std::string> steps;
    // How many streams must be open once every step is done.
    std::size_t open;
  };
  // One 2, then twenty presses of r with no answer between them, then one answer.
  std::vector<std::string> quick = {"2"};
  for (int i = 0; i < 20; ++i) quick.push_back("r");
  quick.push_back("answer");
  const Case cases[] = {
      {"twenty quick presses of r", quick, 1},
      {"r after each answer", {"2", "answer", "r", "answer", "r", "answer"}, 1},
      {"leaving the tab while the stream opens", {"2", "r", "1", "answer"}, 0},
      {"back and forth before any answer", {"2", "1", "2", "1", "2", "answer"}, 1},
      {"a backend banner's r over an open stream", {"2", "answer", "offline", "r", "answer"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    KeyWorld w;
    w.HandOutStreams();
    Backlog b{w};
    for (const auto& step : c.steps) {
      if (step == "answer") {
        b.Answer();
      } else if (step == "offline") {
        // The backend banner is set directly, so the r after it takes the banner's meaning.
        w.m->Banner = backendOfflineBanner();
      } else {
        b.Press(step);
      }
    }
    // OpenStreams also checks that each cancel named a stream that was open.
    const std::set<std::string> open = w.OpenStreams();
    EXPECT_EQ(open.size(), c.open);
    if (c.open == 1) {
      // When one stream is open, the model's known id must be that stream.
      EXPECT_EQ(w.m->statsStreamID(), *open.begin()) << "the open one is the one known";
    }
  }
}

// On the Dashboard a refresh asked for while one runs is merged into it:
// 200 presses of r send the tab's five requests once, and once more when
// they are back.
TEST(AppKeys, RefreshesAskedForWhileOneRunsAreMergedIntoIt) {
  KeyWorld w;
  w.d->ClearCalls();
  Backlog b{w};
  for (int i = 0; i < 200; ++i) b.Press("r");
  b.Answer();
  // Ten methods: the first r sends the five, the 199 presses after it merge into one more round,
  // and that round is sent once the first is back.
  std::vector<std::string> twice = kDashboardData;
  twice.insert(twice.end(), kDashboardData.begin(), kDashboardData.end());
  EXPECT_EQ(w.d->Methods(), twice);
  // Nothing runs any more: the next r refreshes at once.
  w.d->ClearCalls();
  b.Press("r");
  b.Answer();
  EXPECT_EQ(w.d->Methods(), kDashboardData);
}

// The commands of cmd that the program hands its command threads (the
// requests), batches opened, nothing run.
void Jobs(const tui::Cmd& cmd, std::vector<tui::Cmd>& out) {
  // An empty command adds nothing.
  if (!cmd) return;
  if (cmd.kind() == tui::Cmd::Kind::kInline) {
    // Inline commands only compute a message, so they are run now. A batch is opened recursively;
    // any other message is dropped.
    const std::optional<tui::Msg> m = cmd();
    if (m && m->Is<tui::BatchMsg>()) {
      for (const auto& c : m->As<tui::BatchMsg>().cmds) Jobs(c, out);
    }
    return;
  }
  // Blocking commands are the requests; they are kept unrun. Other kinds are dropped.
  if (cmd.kind() == tui::Cmd::Kind::kBlocking) out.push_back(cmd);
}

// Keys far faster than a service that answers nothing meanwhile: a request
// asked for again while it is out is merged into it, so whatever the keys,
// no more than one of each is out (the Dashboard's five, the account, the
// stream, one switch per cell, one link per destination, one organisation
// switch). Once everything is answered, the service has the switch last
// asked for and one statistics stream is open at most.
TEST(AppKeys, AFloodOfKeysLeavesAFewRequestsOut) {
  KeyWorld w;
  w.WithAccount();
  // The backend banner gives r a meaning here: reopening the stream and refreshing.
  w.m->Banner = backendOfflineBanner();
  w.d->SetResult("setToggle", R"({"ok":true})");
  w.HandOutStreams();
  w.d->ClearCalls();
  const std::vector<std::string> keys = {"1", "2", "3", "4",  "tab", "shift+tab", "left", "right", "up", "down",
                                         "j", "k", "h", "l",  "[",   "]",         " ",    "a",     "p",  "r",
                                         "x", "s", "b", "o",  "enter", "esc",     "?",    "d",     "v"};
  // A fixed seed makes the 20000 keys the same sequence on every run.
  std::mt19937 rng(40);
  std::vector<tui::Cmd> out;
  for (int i = 0; i < 20000; ++i) Jobs(w.m->Update(tui::KeyMsg{keys[rng() % keys.size()]}), out);
  EXPECT_LE(out.size(), 12u);
  // No job has run yet, so the service has seen nothing.
  EXPECT_TRUE(w.d->Calls().empty());

  // The service answers, also what the answers ask for, until nothing is
  // left.
  while (!out.empty()) {
    // Each round runs the jobs so far. The requests their answers lead to form the next round,
    // until a round is empty.
    std::vector<tui::Cmd> more;
    for (const auto& job : out) {
      for (const auto& msg : RunCmd(job)) Jobs(w.m->Update(msg), more);
    }
    out = std::move(more);
  }
  std::string lastSwitch;
  for (const auto& call : w.d->Calls()) {
    if (call.method == "setToggle") lastSwitch = call.params;
  }
  EXPECT_LE(w.OpenStreams().size(), 1u);
  const bool on = w.m->enginesView()->Toggles.at("claude-code").at("compressor");
  // The last toggle the service got must match the state the Engines view ends with.
  EXPECT_EQ(lastSwitch, std::string(R"({"agent":"claude-code","engine":"compressor","on":)") + (on ? "true}" : "false}"));
}

}  // namespace
}  // namespace brinwex::app
