// The root model driven with messages against an in-process dispatcher
// that records calls: handshake, events, results and failures, banners and
// toasts, the pump and the timers.
#include "ui/app/model.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <cstdlib>
#include <filesystem>
#include <fcntl.h>

#include <fstream>
#include <thread>

#include "core/base/stop.hpp"
#include "core/errors/envelope.hpp"
#include "core/logging/dashboard.hpp"
#include "support/scratch.hpp"
#include "tui/keys.hpp"
#include "ui/app/fake_dispatcher.hpp"
#include "ui/app/handshakes.hpp"
#include "ui/app/test_env.hpp"

namespace brinwex::app {
namespace {

using testing::Answer;
using testing::FailHandshake;
using testing::FakeDispatcher;
using testing::RunCmd;
using testing::TestOptions;
using Ms = std::chrono::milliseconds;

struct Ticks {
  std::vector<std::chrono::steady_clock::duration> armed;
  std::vector<tui::Msg> msgs;
};

// The test options, with timers that record what they were armed with and
// hand their message back at once when run, and no pause after a restart.
Options RecordingOptions(const std::shared_ptr<Ticks>& t) {
  Options o = TestOptions();
  o.tick = [t](std::chrono::steady_clock::duration dur, tui::Msg msg) -> tui::Cmd {
    t->armed.push_back(dur);
    t->msgs.push_back(msg);
    return [msg]() -> std::optional<tui::Msg> { return msg; };
  };
  o.restartSettle = Ms(0);
  return o;
}

struct Fixture {
  std::shared_ptr<FakeDispatcher> d = std::make_shared<FakeDispatcher>();
  std::shared_ptr<Ticks> ticks = std::make_shared<Ticks>();
  std::shared_ptr<logging::RingBuffer> ring = logging::NewRing(50);
  // Room for the link's Debug lines beside the warnings a test looks for.
  logging::DashboardLogger log = logging::New(std::nullopt, 2000, logging::Level::Debug);
  std::unique_ptr<AppModel> m;

  explicit Fixture(bool withDispatcher = true) {
    m = New(log.logger, log.ring, "1.2.3", withDispatcher ? d : nullptr, RecordingOptions(ticks));
  }

  // The ring's lines that hold text.
  bool Logged(const std::string& text) const {
    for (const auto& l : log.ring->Snapshot()) {
      if (l.find(text) != std::string::npos) return true;
    }
    return false;
  }
  tui::Cmd Key(const std::string& k) { return m->Update(tui::KeyMsg{k}); }
  // An event the pump took on the accepted connection, after the
  // handshake's reply (a handshake is accepted first when none is).
  tui::Cmd Event(tui::Msg event) {
    if (!m->linked()) Accept();
    return m->Update(ServiceEventMsg{m->link().AcceptedOn(), std::uint64_t{1} << 40, std::move(event)});
  }
  // Accepts a handshake with a typical service answer.
  void Accept() {
    types::HandshakeResult r;
    r.Daemon = "brinwexd";
    r.Protocol = 1;
    r.Agents.Configured = {{"claude-code", "Claude Code"}, {"codex", "Codex"}};
    r.Engines = {{"compressor", "Compressor", ""}, {"cache", "Cache", ""}};
    r.Toggles = {{"claude-code", {{"compressor", true}}}};
    (void)m->Update(Answer(*m, r, true));
    // Its Dashboard data and stream requests are answered.
    (void)m->Update(StatsStreamOpenedMsg{"", m->statsStreamRequest()});
    (void)m->Update(HeroMetricsLoadedMsg{});
    (void)m->Update(DashboardStatsLoadedMsg{"today", {}});
    (void)m->Update(DashboardStatsLoadedMsg{"lifetime", {}});
    (void)m->Update(LastForwardedAtLoadedMsg{});
    (void)m->Update(WeeklyUsageLoadedMsg{});
  }
};

// How many handshakes running cmd sends (with the event queue closed, so
// that a pump in it returns at once).
int CountHandshakes(const tui::Cmd& cmd);
long HandshakeCalls(const FakeDispatcher& d);

template <class T>
int Count(const std::vector<tui::Msg>& msgs) {
  int n = 0;
  for (const auto& m : msgs) n += m.Is<T>() ? 1 : 0;
  return n;
}

// The messages of type T among msgs.
template <class T>
std::vector<tui::Msg> Only(const std::vector<tui::Msg>& msgs) {
  std::vector<tui::Msg> out;
  for (const auto& m : msgs) {
    if (m.Is<T>()) out.push_back(m);
  }
  return out;
}

// The message of an event the pump took.
tui::Msg Unwrapped(const tui::Msg& m) { return m.Is<ServiceEventMsg>() ? m.As<ServiceEventMsg>().Event : m; }

// ---- Construction and handshake.

TEST(AppModel, NewStartsOnTheDashboardWithNothingCreated) {
  Fixture f;
  EXPECT_EQ(f.m->Tabs, (std::vector<Tab>{TabDashboard, TabSessions, TabAccount}));
  EXPECT_EQ(f.m->ActiveTab, 0);
  EXPECT_TRUE(f.m->NavFocused);
  EXPECT_FALSE(f.m->Banner.Visible);
  EXPECT_FALSE(f.m->hasDashboard() || f.m->hasEngines() || f.m->hasAccount() || f.m->hasSessions() || f.m->hasLogs());
  EXPECT_TRUE(f.d->Calls().empty());
  EXPECT_FALSE(f.m->pendingSince());
}

TEST(AppModel, InitSendsTheHandshakeWithTheGivenVersion) {
  Fixture f;
  f.d->SetResult("handshake", R"({"daemon":"brinwexd","protocol":1})");
  auto msgs = RunCmd(f.m->Init());
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0].Is<HandshakeCompletedMsg>());
  ASSERT_EQ(f.d->Calls().size(), 1u);
  EXPECT_EQ(f.d->Calls()[0].method, "handshake");
  EXPECT_EQ(f.d->Calls()[0].params, R"({"client":"brinwex","version":"1.2.3","protocol":[1]})");
}

TEST(AppModel, HandshakeWithAnEmptyVersionSendsTheBuildVersion) {
  auto d = std::make_shared<FakeDispatcher>();
  auto m = New(std::nullopt, nullptr, "", d, TestOptions());
  (void)RunCmd(m->Init());
  ASSERT_EQ(d->Calls().size(), 1u);
  EXPECT_NE(d->Calls()[0].params.find("\"version\":\"" + buildVersion() + "\""), std::string::npos);
}

TEST(AppModel, WithoutADispatcherTheHandshakeFailsAtOnceAndNothingIsRequested) {
  Fixture f(false);
  auto msgs = RunCmd(f.m->Init());
  ASSERT_EQ(msgs.size(), 1u);
  ASSERT_TRUE(msgs[0].Is<HandshakeFailedMsg>());
  EXPECT_EQ(msgs[0].As<HandshakeFailedMsg>().Err.Text(), "tui: no IPC dispatcher wired");
  auto cmd = f.m->Update(msgs[0]);
  EXPECT_EQ(f.m->Banner.Code, "ErrDaemonUnreachable");
  // Nothing follows: no pump, no request, and no timer, as nothing on
  // screen moves with time.
  EXPECT_FALSE(cmd);
  EXPECT_FALSE(f.m->heroMetricsCmd());
  EXPECT_FALSE(f.m->pumpEventsCmd());
  EXPECT_FALSE(f.m->pendingSince());
}

TEST(AppModel, AcceptedHandshakeRequestsEverythingInOrderAndArmsThePump) {
  Fixture f;
  f.d->CloseEvents();
  types::HandshakeResult r;
  r.Daemon = "brinwexd";
  r.Protocol = 1;
  auto cmd = f.m->Update(Answer(*f.m, r, false));
  auto msgs = RunCmd(cmd);
  EXPECT_EQ(f.d->Methods(),
            (std::vector<std::string>{"streamStats", "refreshAccount", "getHeroMetrics", "getStats", "getStats",
                                      "getLastForwardedAt", "getWeeklyUsage", "getDaemonStatus"}));
  EXPECT_EQ(f.d->Calls()[0].params, R"({"window":"week"})");
  EXPECT_EQ(f.d->Calls()[3].params, R"({"window":"today"})");
  EXPECT_EQ(f.d->Calls()[4].params, R"({"window":"lifetime"})");
  EXPECT_EQ(f.d->EventsCalls(), 1);
  EXPECT_EQ(Count<PendingSpinnerTickMsg>(msgs), 1);
  // The spinner's timer, and the one that notices a quiet service.
  EXPECT_EQ(Count<QuietTickMsg>(msgs), 1);
  ASSERT_EQ(f.ticks->armed.size(), 2u);
  // Every request is out until its result is handled.
  EXPECT_TRUE(f.m->pendingSince());
  for (const auto& msg : msgs) (void)f.m->Update(msg);
  EXPECT_FALSE(f.m->pendingSince());
}

struct RefusedCase {
  const char* name;
  std::string daemon;
  int protocol;
};

TEST(AppModel, RefusedHandshakesShowTheMismatchBannerAndRequestNothing) {
  for (const auto& c : {RefusedCase{"protocol 2", "brinwexd", 2}, RefusedCase{"no name", "", 1}}) {
    SCOPED_TRACE(c.name);
    Fixture f;
    types::HandshakeResult r;
    r.Daemon = c.daemon;
    r.Protocol = c.protocol;
    f.d->CloseEvents();
    (void)RunCmd(f.m->Update(Answer(*f.m, r, false)));
    EXPECT_EQ(f.d->Methods(), std::vector<std::string>{});
    EXPECT_FALSE(f.m->linked());
    EXPECT_EQ(f.m->Banner, versionMismatchBanner());
    EXPECT_TRUE(f.m->Banner.Retryable);
    EXPECT_EQ(f.m->Banner.Copy, "brinwex daemon version mismatch — please upgrade or restart");
    EXPECT_TRUE(f.Logged("tui.handshake_version_mismatch"));
  }
}

TEST(AppModel, AcceptedHandshakeClearsTheUnreachableAndRefusedHandshakeBanners) {
  Fixture f;
  f.d->CloseEvents();
  (void)f.m->Update(FailHandshake(*f.m, errors::Error::New("dial")));
  ASSERT_EQ(f.m->Banner.Code, "ErrDaemonUnreachable");
  EXPECT_TRUE(f.Logged("tui.handshake_failed"));
  f.Accept();
  EXPECT_FALSE(f.m->Banner.Visible);

  // The banner of a refused handshake goes with the accepted retry.
  f.m->Banner = versionMismatchBanner();
  f.Accept();
  EXPECT_FALSE(f.m->Banner.Visible);

  // The service's own mismatch state (the catalogue's row) stays.
  f.m->SetBanner({"ErrVersionMismatch"});
  f.Accept();
  EXPECT_EQ(f.m->Banner.Code, "ErrVersionMismatch");

  // A dismissed "Connection lost" is forgotten: the next loss shows again.
  f.m->SetBanner({"ErrDaemonUnreachable"});
  (void)f.Key("x");
  ASSERT_EQ(f.m->dismissedBannerCode(), "ErrDaemonUnreachable");
  f.Accept();
  EXPECT_EQ(f.m->dismissedBannerCode(), "");
  (void)f.m->Update(FailHandshake(*f.m, errors::Error::New("dial")));
  EXPECT_EQ(f.m->Banner.Code, "ErrDaemonUnreachable");
}

TEST(AppModel, HandshakeFillsRowsEnginesAndToggles) {
  Fixture f;
  f.Accept();
  const auto& eng = *f.m->enginesView();
  ASSERT_EQ(eng.Agents.size(), 2u);
  EXPECT_EQ(eng.Agents[0].ID, "claude-code");
  EXPECT_EQ(eng.Engines.size(), 2u);
  EXPECT_TRUE(eng.Toggles.at("claude-code").at("compressor"));

  // A result without toggles keeps them; one with an empty engine list
  // empties the engines.
  types::HandshakeResult r;
  r.Daemon = "brinwexd";
  r.Protocol = 1;
  (void)f.m->Update(Answer(*f.m, r, false));
  EXPECT_TRUE(f.m->enginesView()->Toggles.at("claude-code").at("compressor"));
  EXPECT_TRUE(f.m->enginesView()->Engines.empty());
  // An empty toggles object replaces them.
  (void)f.m->Update(Answer(*f.m, r, true));
  EXPECT_TRUE(f.m->enginesView()->Toggles.empty());
}

TEST(AppModel, HandshakeDecodeTellsAnEmptyTogglesObjectFromAMissingOne) {
  for (auto [json, has] :
       std::vector<std::pair<std::string, bool>>{{R"({"daemon":"d","protocol":1})", false},
                                                 {R"({"daemon":"d","protocol":1,"toggles":null})", false},
                                                 {R"({"daemon":"d","protocol":1,"toggles":{}})", true}}) {
    SCOPED_TRACE(json);
    Fixture f;
    f.d->SetResult("handshake", json);
    auto msgs = RunCmd(f.m->handshakeCmd());
    ASSERT_EQ(msgs.size(), 1u);
    ASSERT_TRUE(msgs[0].Is<HandshakeCompletedMsg>());
    EXPECT_EQ(msgs[0].As<HandshakeCompletedMsg>().HasToggles, has);
  }
}

TEST(AppModel, EnginesTabAndRootShareOneEnginesModel) {
  Fixture f;
  auto& s = f.m->sessionsView();
  EXPECT_EQ(s.EnginesModel(), f.m->enginesView());
  f.m->enginesView()->Toggles["codex"]["compressor"] = true;
  EXPECT_TRUE(s.EnginesModel()->Toggles.at("codex").at("compressor"));
  EXPECT_EQ(s.ActiveWindow, "week");
  EXPECT_TRUE(f.m->dashboardView().Loading());
}

// ---- Events and the pump.

struct EventCase {
  std::string event;
  std::string params;
  const std::type_info& type;
};

TEST(AppModel, PumpTurnsEachEventIntoItsMessage) {
  const std::vector<EventCase> cases = {
      {"StatsTick", R"({"window":"week","snap":{},"asOf":"2026-01-02T03:04:05Z"})", typeid(StatsTickMsg)},
      {"AgentsUpdated", R"({"known":[],"configured":[{"id":"codex","name":"Codex"}],"running":[]})",
       typeid(AgentsUpdatedMsg)},
      {"ConfigChanged", R"({"toggles":{"codex":{"compressor":true}},"source":"cli"})", typeid(ConfigChangedMsg)},
      {"EnginesUpdated", R"({"engines":[{"id":"compressor","name":"C","description":""}]})", typeid(EnginesUpdatedMsg)},
      {"BackendStatusChanged", R"({"status":"degraded"})", typeid(BackendStatusChangedMsg)},
      {"DaemonStateChanged", R"({"healthy":true,"authState":"ok"})", typeid(DaemonStateChangedMsg)},
      {"AgentStateChanged", R"({"agent":"codex","state":"entered_running","as_of":"2026-01-02T03:04:05Z"})",
       typeid(AgentStateChangedMsg)},
      {"Unknown", R"({})", typeid(IPCEventConsumedMsg)},
      {"StatsTick", "", typeid(IPCEventConsumedMsg)},
      {"AgentsUpdated", R"({"known":5})", typeid(IPCEventConsumedMsg)},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.event + " " + c.params);
    Fixture f;
    f.d->Push(c.event, c.params);
    auto msgs = RunCmd(f.m->pumpEventsCmd());
    ASSERT_EQ(msgs.size(), 1u);
    EXPECT_EQ(Unwrapped(msgs[0]).Type(), c.type);
    // Every message the pump returns re-arms it exactly once.
    f.d->CloseEvents();
    auto next = f.m->Update(msgs[0]);
    const int before = f.d->EventsCalls();
    EXPECT_TRUE(RunCmd(next).empty()) << "closed queue: no message";
    EXPECT_EQ(f.d->EventsCalls(), before + 1);
  }
}

TEST(AppModel, UndecodableEventsAreLoggedWithTheirWarningName) {
  Fixture f;
  f.Accept();
  f.d->Push("DaemonStateChanged", "nope");
  (void)f.m->Update(RunCmd(f.m->pumpEventsCmd()).at(0));
  EXPECT_TRUE(f.Logged("tui.daemon_state_changed_decode_failed"));
}

// The pump waits as long as no event comes: it runs apart from the
// command threads, which stay free for the requests.
TEST(AppModel, ThePumpWaitsApartFromTheCommandThreads) {
  Fixture f;
  EXPECT_EQ(f.m->pumpEventsCmd().kind(), tui::Cmd::Kind::kWaiting);
}

TEST(AppModel, ClosedQueueEndsThePumpWithoutAMessage) {
  Fixture f;
  f.d->CloseEvents();
  EXPECT_TRUE(RunCmd(f.m->pumpEventsCmd()).empty());
}

TEST(AppModel, AgentRowsFromConfiguredThenRunning) {
  Fixture f;
  (void)f.Event(
      AgentsUpdatedMsg{{{"cursor", "Cursor"}}, {{"a", "A"}, {"b", "B"}, {"a", "A2"}}, {{"b", "B"}, {"c", "C"}}});
  const auto& rows = f.m->enginesView()->Agents;
  ASSERT_EQ(rows.size(), 3u);
  EXPECT_EQ(rows[0], (engines::AgentRow{"a", "A", false}));
  EXPECT_EQ(rows[1], (engines::AgentRow{"b", "B", true}));
  EXPECT_EQ(rows[2], (engines::AgentRow{"c", "C", true}));

  (void)f.Event(AgentStateChangedMsg{"a", "entered_running", {}});
  EXPECT_TRUE(f.m->enginesView()->Agents[0].Running);
  (void)f.Event(AgentStateChangedMsg{"b", "exited", {}});
  EXPECT_FALSE(f.m->enginesView()->Agents[1].Running);
  (void)f.Event(AgentStateChangedMsg{"codex", "entered_running", {}});
  EXPECT_EQ(f.m->enginesView()->Agents.size(), 3u);
}

TEST(AppModel, ConfigChangedReplacesTheMatrixOnlyWhenOneCame) {
  Fixture f;
  f.Accept();
  (void)f.Event(ConfigChangedMsg{std::nullopt, "x"});
  EXPECT_FALSE(f.m->enginesView()->Toggles.empty());
  (void)f.Event(ConfigChangedMsg{types::ToggleMatrix{}, "x"});
  EXPECT_TRUE(f.m->enginesView()->Toggles.empty());
}

TEST(AppModel, StatsTicksReplaceTheWindowsSnapshot) {
  Fixture f;
  types::StatsSnapshot a, b;
  a.Window = "week";
  b.Window = "week";
  b.Agents.resize(1);
  (void)f.Event(StatsTickMsg{"week", a, {}});
  (void)f.Event(StatsTickMsg{"week", b, {}});
  ASSERT_EQ(f.m->sessionsView().Snapshots.size(), 1u);
  EXPECT_EQ(f.m->sessionsView().Snapshots.at("week").Agents.size(), 1u);
}

// ---- Banners.

TEST(AppModel, SetBannerPicksByPriorityThenOrder) {
  Fixture f;
  f.m->SetBanner({"ErrAuthExpired", "ErrDaemonUnreachable"});
  EXPECT_EQ(f.m->Banner.Code, "ErrDaemonUnreachable");
  f.m->SetBanner({"ErrDaemonUnreachable", "ErrVersionMismatch"});
  EXPECT_EQ(f.m->Banner.Code, "ErrDaemonUnreachable");
  f.m->SetBanner({"ErrVersionMismatch"});
  EXPECT_FALSE(f.m->Banner.Retryable);
  EXPECT_EQ(f.m->Banner.Copy, "brinwexd version mismatch — reinstall brinwex to recover. live updates paused.");
  f.m->SetBanner({"ErrRateLimited"});
  EXPECT_FALSE(f.m->Banner.Visible);
  f.m->SetBanner({"ErrAuthExpired"});
  f.m->SetBanner({});
  EXPECT_EQ(f.m->Banner, BannerState{});
}

struct DaemonStateCase {
  const char* name;
  BannerState before;
  DaemonStateChangedMsg msg;
  std::string wantCode;
};

TEST(AppModel, DaemonStateRules) {
  const BannerState unreachable{true, "ErrDaemonUnreachable", "x", true};
  const std::vector<DaemonStateCase> cases = {
      {"expired wins over the code", {}, {false, "expired", "ErrDaemonUnreachable"}, "ErrAuthExpired"},
      {"code outside the catalogue clears", unreachable, {false, "", "ErrRateLimited"}, ""},
      {"healthy clears unreachable", unreachable, {true, "", std::nullopt}, ""},
      {"healthy keeps offline", backendOfflineBanner(), {true, "", std::nullopt}, "BackendStatusOffline"},
      {"unhealthy without code changes nothing", unreachable, {false, "", std::nullopt}, "ErrDaemonUnreachable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.d->CloseEvents();
    f.Accept();
    f.m->Banner = c.before;
    (void)f.Event(c.msg);
    EXPECT_EQ(f.m->Banner.Code, c.wantCode);
  }
}

TEST(AppModel, DismissedBannerStaysHiddenUntilHealthy) {
  Fixture f;
  f.d->CloseEvents();
  f.Accept();
  (void)f.Event(DaemonStateChangedMsg{false, "expired", std::nullopt});
  ASSERT_EQ(f.m->Banner.Code, "ErrAuthExpired");
  (void)f.Key("x");
  EXPECT_FALSE(f.m->Banner.Visible);
  EXPECT_EQ(f.m->dismissedBannerCode(), "ErrAuthExpired");
  f.m->Banner = backendDegradedBanner();
  (void)f.Event(DaemonStateChangedMsg{false, "expired", std::nullopt});
  EXPECT_FALSE(f.m->Banner.Visible) << "the dismissed code also clears another banner";
  (void)f.Event(DaemonStateChangedMsg{true, "", std::nullopt});
  EXPECT_EQ(f.m->dismissedBannerCode(), "");
  (void)f.Event(DaemonStateChangedMsg{false, "expired", std::nullopt});
  EXPECT_EQ(f.m->Banner.Code, "ErrAuthExpired");
}

TEST(AppModel, BackendStatusBanners) {
  Fixture f;
  f.d->CloseEvents();
  f.Accept();
  f.m->Banner = {true, "ErrDaemonUnreachable", "x", true};
  (void)f.Event(BackendStatusChangedMsg{"offline"});
  EXPECT_EQ(f.m->Banner.Code, "ErrDaemonUnreachable");
  f.m->Banner = {true, "ErrAuthExpired", "x", true};
  (void)f.Event(BackendStatusChangedMsg{"offline"});
  EXPECT_EQ(f.m->Banner, backendOfflineBanner());
  (void)f.Key("x");
  (void)f.Event(BackendStatusChangedMsg{"degraded"});
  EXPECT_EQ(f.m->Banner, backendDegradedBanner()) << "a dismissed backend banner comes back";
  (void)f.Event(BackendStatusChangedMsg{"weird"});
  EXPECT_EQ(f.m->Banner, backendDegradedBanner());
  (void)f.Event(BackendStatusChangedMsg{"connected"});
  EXPECT_FALSE(f.m->Banner.Visible);
}

// ---- Toasts.

TEST(AppModel, ToastsShowOneAfterAnotherEachRemovedByItsTimer) {
  Fixture f;
  std::vector<tui::Cmd> timers;
  timers.push_back(f.m->Update(SwitchOrgFailedMsg{"o", errors::Error::New("x")}));
  timers.push_back(f.m->Update(SignedLinkFailedMsg{"/billing", errors::Error::New("x")}));
  timers.push_back(f.m->Update(SetToggleFailedMsg{"a", "e", true, errors::Error::New("x")}));
  ASSERT_EQ(f.m->Toasts.size(), 3u);
  EXPECT_EQ(f.m->Toasts[0], (Toast{ToastError, "Couldn't switch organization — try again."}));
  EXPECT_EQ(f.m->Toasts[1].Body, "Couldn't reach brinwexd — open the dashboard manually.");
  EXPECT_EQ(f.m->Toasts[2].Body, "Couldn't reach brinwexd — toggle reverted");
  for (auto d : f.ticks->armed) EXPECT_EQ(d, kToastLifetime);
  for (int i = 0; i < 3; ++i) {
    auto msgs = RunCmd(timers[i]);
    ASSERT_EQ(msgs.size(), 1u);
    ASSERT_TRUE(msgs[0].Is<ToastClearMsg>());
    (void)f.m->Update(msgs[0]);
    EXPECT_EQ(f.m->Toasts.size(), static_cast<size_t>(2 - i));
  }
  // esc with no modal and no toast does nothing.
  EXPECT_FALSE(f.Key("esc"));
}

// ---- Request results.

TEST(AppModel, ToggleFailureAndRefusalRevertTheToggle) {
  struct Case {
    const char* name;
    std::function<void(FakeDispatcher&)> setup;
  };
  const std::vector<Case> cases = {
      {"error", [](FakeDispatcher& d) { d.SetError("setToggle", errors::Error::New("ErrDaemonUnreachable: gone")); }},
      {"ok false", [](FakeDispatcher& d) { d.SetResult("setToggle", R"({"ok":false})"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.Accept();
    c.setup(*f.d);
    // The user switched the compressor of claude-code off.
    f.m->enginesView()->Toggles["claude-code"]["compressor"] = false;
    auto msgs = RunCmd(f.m->setToggleCmd("claude-code", "compressor", false));
    ASSERT_EQ(msgs.size(), 1u);
    ASSERT_TRUE(msgs[0].Is<SetToggleFailedMsg>());
    (void)f.m->Update(msgs[0]);
    EXPECT_TRUE(f.m->enginesView()->Toggles.at("claude-code").at("compressor"));
    ASSERT_EQ(f.m->Toasts.size(), 1u);
    EXPECT_EQ(f.m->Toasts[0], (Toast{ToastError, "Couldn't reach brinwexd — toggle reverted"}));
  }
}

TEST(AppModel, ToggleOkIsAcknowledged) {
  Fixture f;
  f.d->SetResult("setToggle", R"({"ok":true})");
  auto msgs = RunCmd(f.m->setToggleCmd("codex", "compressor", true));
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(msgs[0].Is<SetToggleAcknowledgedMsg>());
  EXPECT_EQ(f.d->Calls()[0].params, R"({"agent":"codex","engine":"compressor","on":true})");
}

TEST(AppModel, ToggleFailureRevertsTheFlippedCellWithoutRowsOrEngines) {
  // The handshake announced no engines and no row for the agent; the
  // Engines tab flipped its own row's compressor anyway.
  for (const bool on : {true, false}) {
    SCOPED_TRACE(on);
    Fixture f;
    types::HandshakeResult r;
    r.Daemon = "brinwexd";
    r.Protocol = 1;
    (void)f.m->Update(Answer(*f.m, r, false));
    f.m->enginesView()->Toggles["claude-code"]["compressor"] = on;
    (void)f.m->Update(SetToggleFailedMsg{"claude-code", "compressor", on, errors::Error::New("x")});
    EXPECT_EQ(f.m->enginesView()->Toggles.at("claude-code").at("compressor"), !on);
    ASSERT_EQ(f.m->Toasts.size(), 1u);
  }
  // A newer matrix from the service has replaced the cell: it stays.
  Fixture f;
  f.m->enginesView()->Toggles["codex"]["compressor"] = false;
  (void)f.m->Update(SetToggleFailedMsg{"codex", "compressor", true, errors::Error::New("x")});
  EXPECT_FALSE(f.m->enginesView()->Toggles.at("codex").at("compressor"));
}

TEST(AppModel, ToggleFailureForAnUnknownAgentStillToasts) {
  Fixture f;
  f.Accept();
  const auto before = f.m->enginesView()->Toggles;
  (void)f.m->Update(SetToggleFailedMsg{"nobody", "compressor", true, errors::Error::New("x")});
  EXPECT_EQ(f.m->enginesView()->Toggles, before);
  EXPECT_EQ(f.m->Toasts.size(), 1u);
}

TEST(AppModel, EachRequestFailureBecomesItsMessage) {
  Fixture f;
  const errors::Error boom = errors::Error::New("ErrUpstreamUnavailable: boom");
  for (const char* m : {"refreshAccount", "getHeroMetrics", "getStats", "getLastForwardedAt", "getWeeklyUsage",
                        "streamStats", "requestSignedLink", "switchOrg", "setToggle", "getDaemonStatus"}) {
    f.d->SetError(m, boom);
  }
  std::vector<tui::Msg> all;
  auto one = [&](tui::Cmd c) {
    auto msgs = RunCmd(c);
    EXPECT_EQ(msgs.size(), 1u);
    all.insert(all.end(), msgs.begin(), msgs.end());
    return msgs.empty() ? tui::Msg() : msgs[0];
  };
  EXPECT_TRUE(one(f.m->refreshAccountCmd()).Is<AccountRefreshFailedMsg>());
  EXPECT_TRUE(one(f.m->heroMetricsCmd()).Is<HeroMetricsFailedMsg>());
  auto stats = one(f.m->dashboardStatsCmd("today"));
  ASSERT_TRUE(stats.Is<DashboardStatsFailedMsg>());
  EXPECT_EQ(stats.As<DashboardStatsFailedMsg>().Window, "today");
  EXPECT_EQ(stats.As<DashboardStatsFailedMsg>().Err.Text(), boom.Text());
  EXPECT_TRUE(one(f.m->lastForwardedAtCmd()).Is<LastForwardedAtFailedMsg>());
  EXPECT_TRUE(one(f.m->weeklyUsageCmd()).Is<WeeklyUsageFailedMsg>());
  EXPECT_TRUE(one(f.m->streamStatsCmd("week")).Is<StatsStreamFailedMsg>());
  auto link = one(f.m->requestSignedLinkCmd("/billing"));
  ASSERT_TRUE(link.Is<SignedLinkFailedMsg>());
  EXPECT_EQ(link.As<SignedLinkFailedMsg>().Destination, "/billing");
  auto org = one(f.m->switchOrgCmd("org_b"));
  ASSERT_TRUE(org.Is<SwitchOrgFailedMsg>());
  EXPECT_EQ(org.As<SwitchOrgFailedMsg>().OrgID, "org_b");
  auto ver = one(f.m->latestVersionCacheCmd());
  ASSERT_TRUE(ver.Is<LatestVersionCachedMsg>());
  EXPECT_EQ(ver.As<LatestVersionCachedMsg>().Latest, "");
  // A failure ends its request as an answer does.
  for (const auto& msg : all) (void)f.m->Update(msg);
  EXPECT_FALSE(f.m->pendingSince());
  EXPECT_TRUE(RunCmd(f.m->cancelStreamCmd()).empty());
}

TEST(AppModel, FailuresLogAndKeepWhatWasShown) {
  Fixture f;
  const auto err = errors::Error::New("boom");
  (void)f.m->Update(AccountRefreshFailedMsg{err});
  EXPECT_TRUE(f.Logged("tui.account_refresh_failed"));
  auto t = f.m->Update(HeroMetricsFailedMsg{err});
  EXPECT_TRUE(f.Logged("tui.hero_metrics_failed"));
  EXPECT_TRUE(t) << "the 15 s refresh follows on the Dashboard tab";
  (void)f.m->Update(DashboardStatsFailedMsg{"today", err});
  EXPECT_TRUE(f.Logged("tui.dashboard_stats_failed"));
  (void)f.m->Update(LastForwardedAtFailedMsg{err});
  EXPECT_TRUE(f.Logged("tui.last_forwarded_at_failed"));
  (void)f.m->Update(WeeklyUsageFailedMsg{err});
  EXPECT_TRUE(f.Logged("tui.weekly_usage_failed"));
  auto retry = f.m->Update(StatsStreamFailedMsg{err});
  EXPECT_TRUE(f.Logged("tui.stats_stream_failed"));
  EXPECT_TRUE(retry);
  EXPECT_EQ(f.ticks->armed.back(), kStreamRetryDelay);
  EXPECT_FALSE(f.m->Banner.Visible);
}

TEST(AppModel, HeroResultOnAnotherTabStartsNoRefresh) {
  Fixture f;
  f.m->ActiveTab = 2;
  EXPECT_FALSE(f.m->Update(HeroMetricsLoadedMsg{}));
  f.m->ActiveTab = 0;
  EXPECT_TRUE(f.m->Update(HeroMetricsLoadedMsg{}));
  EXPECT_EQ(f.ticks->armed.back(), kRefreshInterval);
}

TEST(AppModel, RefreshTickOnlyOnTheDashboard) {
  Fixture f;
  f.Accept();
  auto cmd = f.m->Update(HeroMetricsTickMsg{});
  (void)RunCmd(cmd);
  EXPECT_EQ(f.d->Methods(), (std::vector<std::string>{"getHeroMetrics", "getStats", "getStats", "getLastForwardedAt",
                                                      "getWeeklyUsage"}));
  f.m->ActiveTab = 1;
  EXPECT_FALSE(f.m->Update(HeroMetricsTickMsg{}));
}

TEST(AppModel, StreamRetryOnlyOnTheEnginesTabWithoutAStream) {
  Fixture f;
  f.Accept();
  EXPECT_FALSE(f.m->Update(StatsStreamRetryMsg{})) << "Dashboard tab";
  f.m->ActiveTab = 1;
  (void)f.m->Update(StatsStreamOpenedMsg{"s1", f.m->statsStreamRequest()});
  EXPECT_EQ(f.m->statsStreamID(), "s1");
  EXPECT_TRUE(f.m->sessionsView().TickActive);
  EXPECT_FALSE(f.m->Update(StatsStreamRetryMsg{})) << "a stream is open";
  (void)f.m->Update(StatsStreamFailedMsg{errors::Error::New("x"), f.m->statsStreamRequest()});
  EXPECT_EQ(f.m->statsStreamID(), "");
  EXPECT_TRUE(f.m->Update(StatsStreamRetryMsg{}));
}

TEST(AppModel, StatsForOtherWindowsStoreNothingButEndLoading) {
  Fixture f;
  (void)f.m->Update(DashboardStatsLoadedMsg{"week", {}});
  EXPECT_FALSE(f.m->dashboardView().Loading());
}

TEST(AppModel, SignedLinkOpensTheConfirmModalOnceNoOtherIsOpen) {
  Fixture f;
  (void)f.m->Update(SignedLinkReceivedMsg{"/billing", "https://x.test/b"});
  ASSERT_EQ(f.m->ModalStack.size(), 1u);
  EXPECT_EQ(f.m->ModalStack[0], (Modal{ModalPaymentRedirect, "https://x.test/b", "account//billing"}));
  (void)f.Key("esc");

  // Arriving under the help overlay, it waits for the overlay to close.
  (void)f.Key("?");
  (void)f.m->Update(SignedLinkReceivedMsg{"/dashboard", "https://x.test/d"});
  ASSERT_EQ(f.m->ModalStack.size(), 1u);
  EXPECT_EQ(f.m->ModalStack[0].Kind, ModalHelp);
  (void)f.Key("esc");
  ASSERT_EQ(f.m->ModalStack.size(), 1u);
  EXPECT_EQ(f.m->ModalStack[0], (Modal{ModalPaymentRedirect, "https://x.test/d", "account//dashboard"}));
  (void)f.Key("esc");
  EXPECT_TRUE(f.m->ModalStack.empty());
}

TEST(AppModel, SignedLinkSendsTheAccountEmail) {
  Fixture f;
  (void)RunCmd(f.m->requestSignedLinkCmd("/billing"));
  EXPECT_EQ(f.d->Calls().back().params, R"({"destination":"/billing","account_id":""})");
  types::RefreshAccountResult r;
  r.Account.Email = "me@x.test";
  (void)f.m->Update(AccountRefreshedMsg{r});
  (void)RunCmd(f.m->requestSignedLinkCmd("/dashboard"));
  EXPECT_EQ(f.d->Calls().back().params, R"({"destination":"/dashboard","account_id":"me@x.test"})");
}

TEST(AppModel, SwitchOrgConfirmedKeepsPlanAndUsage) {
  Fixture f;
  types::RefreshAccountResult r;
  r.Plan = "Team";
  r.Usage.TokensThisMonth = 5;
  (void)f.m->Update(AccountRefreshedMsg{r});
  types::SwitchOrgResult s;
  s.Account.ActiveOrgID = "org_b";
  (void)f.m->Update(SwitchOrgConfirmedMsg{s});
  EXPECT_EQ(f.m->accountView().Plan, "Team");
  EXPECT_EQ(f.m->accountView().Usage.TokensThisMonth, 5);
  EXPECT_EQ(f.m->accountView().Account.ActiveOrgID, "org_b");
  EXPECT_EQ(f.m->Toasts.back(), (Toast{ToastSuccess, "Active organization switched."}));
}

// The Dashboard's first-run intro: the account's arrival decides it and
// gives the command that writes its flag; drawing the frame reads and
// writes no file.
TEST(AppModel, TheAccountWritesTheIntroFlagInACommandAndTheFrameOnlyDraws) {
  const std::string scratch = MakeScratchDir("brinwex-app-intro");
  ASSERT_NE(scratch, "");
  const std::filesystem::path flag = std::filesystem::path(scratch) / "config" / "welcome_seen_v2";
  Options o;
  o.env = base::Env::Of({{"BRINWEX_CONFIG_DIR", (std::filesystem::path(scratch) / "config").string()}, {"NO_COLOR", "1"}});
  auto m = New(std::nullopt, nullptr, "1", nullptr, o);
  (void)m->Update(tui::WindowSizeMsg{120, 40});
  types::RefreshAccountResult r;
  r.Account.Email = "me@x.test";
  const tui::Cmd cmd = m->Update(AccountRefreshedMsg{r});
  for (int i = 0; i < 2; ++i) {
    EXPECT_NE(m->View().find("brinwex keeps your AI coding costs low"), std::string::npos);
    EXPECT_FALSE(std::filesystem::exists(flag)) << "written while drawing";
  }
  (void)RunCmd(cmd);
  EXPECT_TRUE(std::filesystem::exists(flag));
  // The next refresh of the same account reads nothing and writes nothing.
  std::filesystem::remove(flag);
  EXPECT_FALSE(m->Update(AccountRefreshedMsg{r}));
  EXPECT_NE(m->View().find("brinwex keeps your AI coding costs low"), std::string::npos);
  std::filesystem::remove_all(scratch);
}

TEST(AppModel, LatestVersionIsCachedAndClearedByAFailure) {
  Fixture f;
  (void)f.m->Update(LatestVersionCachedMsg{"9.9"});
  EXPECT_EQ(f.m->latestVersion(), "9.9");
  (void)f.m->Update(LatestVersionCachedMsg{""});
  EXPECT_EQ(f.m->latestVersion(), "");
}

// ---- Requests in flight.

// After a handshake eight requests go out together: the spinner shows
// until the last of them is answered or given up, also when the others
// came back long before.
TEST(AppModel, TheSpinnerShowsUntilTheLastRequestInFlightReturns) {
  Fixture f;
  f.d->CloseEvents();
  auto clock = std::make_shared<std::chrono::steady_clock::time_point>();
  {
    Options o = TestOptions();
    o.now = [clock] { return *clock; };
    o.tick = [](std::chrono::steady_clock::duration, tui::Msg) -> tui::Cmd { return {}; };
    f.m = New(f.log.logger, f.log.ring, "1.2.3", f.d, o);
  }
  f.d->SetError("getWeeklyUsage", errors::Error::New("context deadline exceeded"));
  const auto start = *clock;
  types::HandshakeResult accepted;
  accepted.Daemon = "brinwexd";
  accepted.Protocol = 1;
  std::vector<tui::Msg> replies = RunCmd(f.m->Update(Answer(*f.m, accepted, false)));
  ASSERT_EQ(replies.size(), 8u);
  // Seven answers arrive; the weekly usage has not come back.
  std::optional<tui::Msg> hung;
  for (auto& r : replies) {
    if (r.Is<WeeklyUsageFailedMsg>()) {
      hung = r;
      continue;
    }
    (void)f.m->Update(r);
  }
  ASSERT_TRUE(hung);
  *clock = start + Ms(600);
  ASSERT_TRUE(f.m->pendingSince());
  EXPECT_EQ(*f.m->pendingSince(), start);
  EXPECT_NE(f.m->pendingSpinnerSuffix().second, 0) << "the spinner shows while one request is out";
  // It is given up (its deadline passed): nothing is in flight any more.
  (void)f.m->Update(*hung);
  EXPECT_FALSE(f.m->pendingSince());
  EXPECT_EQ(f.m->pendingSpinnerSuffix().second, 0);
  // A cancel is not waited for.
  EXPECT_TRUE(f.m->cancelStreamCmd());
  EXPECT_FALSE(f.m->pendingSince());
}

TEST(AppModel, ACommandOutlivesItsModel) {
  // A request still blocked in its call when the model is gone returns
  // late and touches nothing of the model.
  auto d = std::make_shared<FakeDispatcher>();
  tui::Cmd cmd;
  {
    auto m = New(std::nullopt, nullptr, "1", d, TestOptions());
    cmd = m->heroMetricsCmd();
  }
  auto msgs = RunCmd(cmd);
  EXPECT_EQ(msgs.size(), 1u);
}

// ---- Restart then handshake.

TEST(AppModel, AFailedRestartIsLoggedThenPausesAndHandshakes) {
  Fixture f;
  Options o = TestOptions();
  o.restartSettle = Ms(0);
  int restarts = 0;
  o.restart = [&](const base::Context& ctx) {
    ++restarts;
    EXPECT_TRUE(ctx.Deadline().has_value());
    return errors::Error::New("restart-daemon: launchctl [kickstart]: nope");
  };
  auto m = New(f.log.logger, f.log.ring, "1", f.d, o);
  f.d->SetResult("handshake", R"({"daemon":"brinwexd","protocol":1})");
  (void)m->Update(FailHandshake(*m, errors::Error::New("dial")));
  const tui::Cmd r = m->Update(tui::KeyMsg{"r"});
  ASSERT_TRUE(m->restarting());
  auto msgs = Only<HandshakeCompletedMsg>(RunCmd(r));
  EXPECT_EQ(restarts, 1);
  ASSERT_EQ(msgs.size(), 1u);
  // The handshake follows all the same, and its answer carries the
  // restart's failure, which the user is told of.
  EXPECT_EQ(msgs[0].As<HandshakeCompletedMsg>().Handshake, m->link().Handshake());
  EXPECT_EQ(msgs[0].As<HandshakeCompletedMsg>().RestartErr.Text(), "restart-daemon: launchctl [kickstart]: nope");
  EXPECT_EQ(HandshakeCalls(*f.d), 1);
  EXPECT_TRUE(f.Logged("tui.daemon_restart_failed"));
  (void)m->Update(msgs[0]);
  EXPECT_TRUE(m->linked());
  ASSERT_EQ(m->Toasts.size(), 1u);
  EXPECT_EQ(m->Toasts[0].Body, "Couldn't restart brinwexd — restart-daemon: launchctl [kickstart]: nope");
}

long HandshakeCalls(const FakeDispatcher& d) {
  const auto methods = d.Methods();
  return std::count(methods.begin(), methods.end(), "handshake");
}

int CountHandshakes(const tui::Cmd& cmd) {
  int n = 0;
  for (const auto& m : RunCmd(cmd)) n += (m.Is<HandshakeCompletedMsg>() || m.Is<HandshakeFailedMsg>()) ? 1 : 0;
  return n;
}

// ---- Frames only after a visible change.

TEST(AppModel, OnlyMessagesThatChangeTheScreenAskForAFrame) {
  struct Case {
    const char* name;
    tui::Msg msg;
    bool changed;
    // A pushed event, taken on an accepted link (without a dispatcher, so
    // that no request is pending).
    bool event = false;
  };
  const std::vector<Case> cases = {
      {"an event the pump skipped", IPCEventConsumedMsg{}, false, true},
      {"a spinner tick with nothing pending", PendingSpinnerTickMsg{}, false},
      {"the cached service version", LatestVersionCachedMsg{"1.0"}, false},
      {"an acknowledged toggle", SetToggleAcknowledgedMsg{"codex", "compressor", true}, false},
      {"a weekly usage failure (logged only)", WeeklyUsageFailedMsg{errors::Error::New("x")}, false},
      {"the refresh tick (it only sends requests)", HeroMetricsTickMsg{}, false},
      {"a statistics tick", StatsTickMsg{"week", {}, {}}, true, true},
      {"a key", tui::KeyMsg{"?"}, true},
      {"a resize", tui::WindowSizeMsg{120, 40}, true},
      {"a hero result", HeroMetricsLoadedMsg{}, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f(!c.event);
    if (c.event) {
      (void)f.Event(c.msg);
    } else {
      (void)f.m->Update(c.msg);
    }
    EXPECT_EQ(f.m->ViewChanged(), c.changed);
  }
}

TEST(AppModel, SpinnerTicksDrawOnlyWhileARequestIsPending) {
  Fixture f;
  (void)f.m->Update(PendingSpinnerTickMsg{});
  EXPECT_FALSE(f.m->ViewChanged());
  auto request = f.m->latestVersionCacheCmd();
  (void)f.m->Update(PendingSpinnerTickMsg{});
  EXPECT_TRUE(f.m->ViewChanged());
  // The last request returns (its result is handled): one more frame
  // takes the spinner away, then the ticks draw nothing.
  for (const auto& msg : RunCmd(request)) (void)f.m->Update(msg);
  ASSERT_FALSE(f.m->pendingSince());
  (void)f.m->Update(PendingSpinnerTickMsg{});
  EXPECT_TRUE(f.m->ViewChanged());
  (void)f.m->Update(PendingSpinnerTickMsg{});
  EXPECT_FALSE(f.m->ViewChanged());
  // The debug panel shows the log, which changes on its own.
  f.m->DebugOn = true;
  (void)f.m->Update(PendingSpinnerTickMsg{});
  EXPECT_TRUE(f.m->ViewChanged());
}

// The Dashboard's status line reads the clock ("live", then "idle · last
// activity 1m ago"): a spinner tick asks for a frame exactly when that text
// would read differently from the one last drawn.
struct ClockScene {
  Fixture f;
  std::shared_ptr<types::Time> now = std::make_shared<types::Time>(types::Time::Unix(1767225600, 0));
  const types::Time activity = types::Time::Unix(1767225600, 0);

  ClockScene() {
    auto clock = now;
    f.m->dashboardView().SetClock([clock] { return *clock; });
    (void)f.m->Update(tui::WindowSizeMsg{120, 40});
  }
  // The clock moves on to activity + offset, then one spinner tick.
  bool TickAt(std::chrono::milliseconds offset) {
    *now = activity.Add(offset);
    (void)f.m->Update(PendingSpinnerTickMsg{});
    return f.m->ViewChanged();
  }
  // The last activity arrives and is drawn at activity + offset.
  void ActivityShownAt(std::chrono::milliseconds offset) {
    *now = activity.Add(offset);
    (void)f.m->Update(LastForwardedAtLoadedMsg{types::GetLastForwardedAtResult{activity, "s-1"}});
    ASSERT_TRUE(f.m->ViewChanged());
  }
};

TEST(AppModel, SpinnerTicksDrawNothingWhenNothingOnScreenReadsTheClock) {
  ClockScene s;
  // No activity time yet: the status line says "loading…".
  for (int ms : {0, 120, 1000, 61000, 3600000}) {
    SCOPED_TRACE(ms);
    EXPECT_FALSE(s.TickAt(Ms(ms)));
  }
}

TEST(AppModel, SpinnerTicksDrawWhenTheStatusLineReadsDifferently) {
  struct Case {
    const char* name;
    int shownAt;  // ms after the activity
    std::vector<int> sameText;
    int changed;
  };
  const std::vector<Case> cases = {
      {"live, then idle at one minute", 2'000, {2'120, 30'000, 59'990}, 60'000},
      {"a minutes age", 65'000, {65'420, 90'000, 119'980}, 120'100},
      {"the next minute", 120'100, {120'220, 179'900}, 180'000},
      {"an hours age", 3'600'000, {3'600'120, 5'400'000, 7'199'900}, 7'200'000},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ClockScene s;
    s.ActivityShownAt(Ms(c.shownAt));
    for (int ms : c.sameText) EXPECT_FALSE(s.TickAt(Ms(ms))) << ms;
    EXPECT_TRUE(s.TickAt(Ms(c.changed)));
    EXPECT_FALSE(s.TickAt(Ms(c.changed + 120)));
  }
}

TEST(AppModel, OnlyTheStatusLineOnScreenAsksForAFrame) {
  ClockScene s;
  s.ActivityShownAt(Ms(65'000));
  // Another tab on screen.
  (void)s.f.Key("tab");
  ASSERT_NE(s.f.m->tab(), TabDashboard);
  EXPECT_FALSE(s.TickAt(Ms(120'100)));
  // Back on the Dashboard, then the help overlay in place of the tab.
  (void)s.f.Key("shift+tab");
  ASSERT_EQ(s.f.m->tab(), TabDashboard);
  (void)s.f.Key("?");
  ASSERT_FALSE(s.f.m->ModalStack.empty());
  EXPECT_FALSE(s.TickAt(Ms(180'100)));
  // The terminal too small for the frame.
  (void)s.f.Key("?");
  ASSERT_TRUE(s.f.m->ModalStack.empty());
  (void)s.f.m->Update(tui::WindowSizeMsg{60, 20});
  EXPECT_FALSE(s.TickAt(Ms(240'100)));
  // Back on screen: the tick draws once the text moved on.
  (void)s.f.m->Update(tui::WindowSizeMsg{120, 40});
  EXPECT_FALSE(s.TickAt(Ms(240'220)));
  EXPECT_TRUE(s.TickAt(Ms(300'000)));
}

// The spinner timer sleeps while nothing moves: with no request pending it
// wakes when the status line next reads differently (at most a minute
// away, as the wall clock may jump), and not at all while nothing on screen
// reads the clock. A request that starts while it sleeps arms a quick tick
// at once; the sleeping one then arms nothing when it comes.
TEST(AppModel, TheSpinnerTimerSleepsUntilTheScreenMovesWithTime) {
  ClockScene s;
  auto& armed = s.f.ticks->armed;
  ASSERT_TRUE(armed.empty());  // no activity time: nothing reads the clock
  s.ActivityShownAt(Ms(65'000));
  ASSERT_EQ(armed.size(), 1u);
  EXPECT_EQ(armed.back(), Ms(55'000));
  tui::Msg sleeping = s.f.ticks->msgs.back();

  // A request starts: the spinner ticks at once at its own pace.
  auto request = s.f.m->latestVersionCacheCmd();
  (void)s.f.m->Update(ToastClearMsg{});
  ASSERT_EQ(armed.size(), 2u);
  EXPECT_EQ(armed.back(), kSpinnerInterval);
  tui::Msg quick = s.f.ticks->msgs.back();
  // The sleeping tick comes late: it arms nothing.
  *s.now = s.activity.Add(Ms(120'000));
  (void)s.f.m->Update(sleeping);
  EXPECT_EQ(armed.size(), 2u);
  // The quick tick arms the next while the request runs.
  (void)s.f.m->Update(quick);
  ASSERT_EQ(armed.size(), 3u);
  EXPECT_EQ(armed.back(), kSpinnerInterval);
  // The request returns; the next tick takes the spinner away and sleeps
  // until the next whole minute of the age.
  for (const auto& msg : RunCmd(request)) (void)s.f.m->Update(msg);
  ASSERT_FALSE(s.f.m->pendingSince());
  *s.now = s.activity.Add(Ms(130'500));
  (void)s.f.m->Update(s.f.ticks->msgs.back());
  EXPECT_TRUE(s.f.m->ViewChanged());
  ASSERT_EQ(armed.size(), 4u);
  EXPECT_EQ(armed.back(), Ms(49'500));

  // An age of hours changes on the hour, but the timer looks every minute.
  *s.now = s.activity.Add(Ms(3'600'000));
  (void)s.f.m->Update(s.f.ticks->msgs.back());
  ASSERT_EQ(armed.size(), 5u);
  EXPECT_EQ(armed.back(), kClockRecheck);

  // Another tab on screen: the tick that comes arms nothing, and the chain
  // starts again when the Dashboard is back.
  (void)s.f.Key("tab");
  ASSERT_NE(s.f.m->tab(), TabDashboard);
  (void)s.f.m->Update(s.f.ticks->msgs.back());
  EXPECT_EQ(armed.size(), 5u);
  (void)s.f.Key("shift+tab");
  ASSERT_EQ(armed.size(), 6u);
  EXPECT_EQ(armed.back(), kClockRecheck);

  // The debug panel shows the log, which moves on its own.
  (void)s.f.Key("tab");
  (void)s.f.m->Update(s.f.ticks->msgs.back());
  const auto before = armed.size();
  s.f.m->DebugOn = true;
  (void)s.f.m->Update(LatestVersionCachedMsg{"1.0"});
  ASSERT_EQ(armed.size(), before + 1);
  EXPECT_EQ(armed.back(), kSpinnerInterval);
}

// ---- The link to the service: a handshake on every new connection, no
// data before one is accepted, and one of each background chain.

// An accepted handshake's result; full: with two agents, two engines and a
// toggle.
types::HandshakeResult AcceptedResult(bool full = false) {
  types::HandshakeResult r;
  r.Daemon = "brinwexd";
  r.Protocol = 1;
  if (full) {
    r.Agents.Configured = {{"claude-code", "Claude Code"}, {"codex", "Codex"}};
    r.Engines = {{"compressor", "Compressor", ""}, {"cache", "Cache", ""}};
    r.Toggles = {{"claude-code", {{"compressor", true}}}};
  }
  return r;
}

bool IsTimer(const tui::Msg& m) {
  return m.Is<PendingSpinnerTickMsg>() || m.Is<HeroMetricsTickMsg>() || m.Is<StatsStreamRetryMsg>() ||
         m.Is<ToastClearMsg>() || m.Is<QuietTickMsg>();
}

// Hands msgs to the model and then every message their commands return,
// until none is left; timers are not fed back (each would arm the next).
void Settle(Fixture& f, std::vector<tui::Msg> msgs) {
  for (int round = 0; round < 50 && !msgs.empty(); ++round) {
    std::vector<tui::Msg> next;
    for (const auto& m : msgs) {
      if (IsTimer(m)) continue;
      testing::RunInto(f.m->Update(m), next);
    }
    msgs = std::move(next);
  }
}

// The timers armed for d, the quiet service's aside.
int Armed(const Fixture& f, std::chrono::steady_clock::duration d) {
  int n = 0;
  for (size_t i = 0; i < f.ticks->armed.size(); ++i) {
    n += f.ticks->armed[i] == d && !f.ticks->msgs[i].Is<QuietTickMsg>() ? 1 : 0;
  }
  return n;
}

TEST(AppLink, HandshakesRetriesAndRefusalsLeaveOnePumpAndOneSpinnerChain) {
  Fixture f;
  f.d->CloseEvents();  // each pump run returns at once; EventsCalls counts them
  for (int i = 0; i < 10; ++i) {
    (void)RunCmd(f.m->Update(Answer(*f.m, AcceptedResult(), false)));
    (void)RunCmd(f.m->Update(FailHandshake(*f.m, errors::Error::New("dial"))));
    (void)RunCmd(f.m->Update(Answer(*f.m, types::HandshakeResult{}, false)));
  }
  EXPECT_EQ(f.d->EventsCalls(), 1);
  EXPECT_EQ(Armed(f, kSpinnerInterval), 1);
  // The chain goes on while a request is pending: its tick arms the next.
  f.m->markPending();
  const auto spinner = std::find_if(f.ticks->msgs.rbegin(), f.ticks->msgs.rend(),
                                    [](const tui::Msg& m) { return m.Is<PendingSpinnerTickMsg>(); });
  ASSERT_NE(spinner, f.ticks->msgs.rend());
  (void)f.m->Update(*spinner);
  EXPECT_EQ(Armed(f, kSpinnerInterval), 2);
}

TEST(AppLink, TabVisitsKeepOneRefreshChainAndOneStreamRetry) {
  Fixture f;
  f.Accept();
  for (int i = 0; i < 30; ++i) {
    (void)f.m->Update(HeroMetricsLoadedMsg{});
    // The visits' requests are answered.
    for (const char* k : {"2", "1"}) {
      for (const auto& msg : RunCmd(f.Key(k))) (void)f.m->Update(msg);
    }
    (void)f.m->Update(HeroMetricsFailedMsg{errors::Error::New("x")});
  }
  EXPECT_EQ(Armed(f, kRefreshInterval), 1);
  // The tick comes: one refresh, whose result arms the next tick.
  EXPECT_TRUE(f.m->Update(HeroMetricsTickMsg{}));
  (void)f.m->Update(HeroMetricsLoadedMsg{});
  EXPECT_EQ(Armed(f, kRefreshInterval), 2);

  f.m->ActiveTab = 1;
  for (int i = 0; i < 5; ++i)
    (void)f.m->Update(StatsStreamFailedMsg{errors::Error::New("x"), f.m->statsStreamRequest()});
  EXPECT_EQ(Armed(f, kStreamRetryDelay), 1);
}

TEST(AppLink, NoDataIsRequestedBeforeAnAcceptedHandshake) {
  Fixture f;
  (void)f.m->Update(FailHandshake(*f.m, errors::Error::New("dial")));
  for (const char* k : {"x", "2", "3", "1", "r"}) (void)RunCmd(f.Key(k));
  f.m->ActiveTab = 1;
  (void)f.m->Update(StatsStreamOpenedMsg{"s1"});
  (void)RunCmd(f.Key("1"));
  (void)RunCmd(f.m->Update(HeroMetricsTickMsg{}));
  f.m->ActiveTab = 1;
  (void)f.m->Update(StatsStreamFailedMsg{errors::Error::New("x")});
  (void)RunCmd(f.m->Update(StatsStreamRetryMsg{}));
  // A refused handshake is no better.
  (void)f.m->Update(Answer(*f.m, types::HandshakeResult{}, false));
  (void)RunCmd(f.Key("3"));
  EXPECT_EQ(f.d->Methods(), std::vector<std::string>{});
}

TEST(AppLink, AServiceThatComesUpLaterGetsTheHandshake) {
  Fixture f;
  f.d->SetResult("handshake", R"({"daemon":"brinwexd","protocol":1})");
  f.d->FailNext("handshake", 1, errors::NewError(errors::ErrDaemonUnreachable, "ipc: daemon unreachable"));
  auto first = RunCmd(f.m->Init());
  ASSERT_EQ(first.size(), 1u);
  ASSERT_TRUE(first[0].Is<HandshakeFailedMsg>());
  auto chains = f.m->Update(first[0]);
  EXPECT_EQ(f.m->Banner.Code, "ErrDaemonUnreachable");
  (void)f.Key("x");  // dismissed: an accepted handshake clears it all the same

  // The dispatcher reaches the service: the next try finds it.
  f.d->Connect();
  f.d->CloseEvents();
  Settle(f, RunCmd(chains));
  EXPECT_TRUE(f.m->linked());
  EXPECT_FALSE(f.m->Banner.Visible);
  EXPECT_EQ(f.m->dismissedBannerCode(), "");
  const auto methods = f.d->Methods();
  ASSERT_GE(methods.size(), 3u);
  EXPECT_EQ(methods[0], "handshake");
  EXPECT_EQ(methods[1], "handshake");
  EXPECT_EQ(methods[2], "streamStats");
  EXPECT_EQ(std::count(methods.begin(), methods.end(), "handshake"), 2);
}

TEST(AppLink, ANoticeDuringAHandshakeLeadsToOneMoreAfterIt) {
  Fixture f;
  f.d->SetResult("handshake", R"({"daemon":"brinwexd","protocol":1})");
  f.d->Connect();
  auto hs = Only<HandshakeCompletedMsg>(RunCmd(f.m->Init()));  // sent on connection 1
  ASSERT_EQ(hs.size(), 1u);
  EXPECT_EQ(hs[0].As<HandshakeCompletedMsg>().Connection, 1u);
  // Connection 1's notice (already covered) and connection 2's arrive
  // while that handshake is out: none starts another yet.
  f.d->CloseEvents();
  EXPECT_EQ(CountHandshakes(f.m->Update(DispatcherConnectedMsg{1})), 0);
  EXPECT_EQ(CountHandshakes(f.m->Update(DispatcherConnectedMsg{2})), 0);
  // It comes back accepted, but from before connection 2: one more.
  f.d->ClearCalls();
  (void)RunCmd(f.m->Update(hs[0]));
  EXPECT_EQ(HandshakeCalls(*f.d), 1);
  // A notice of a connection already handshaken changes nothing.
  f.d->ClearCalls();
  (void)f.m->Update(Answer(*f.m, AcceptedResult(), false, 2));
  ASSERT_TRUE(f.m->linked());
  (void)RunCmd(f.m->Update(DispatcherConnectedMsg{2}));
  EXPECT_TRUE(f.m->linked());
  EXPECT_EQ(HandshakeCalls(*f.d), 0);
  // A new connection: no data until its handshake is accepted.
  f.d->ClearCalls();
  (void)f.m->Update(DispatcherConnectedMsg{3});
  EXPECT_FALSE(f.m->linked());
}

TEST(AppLink, RestartHandshakesUntilOneIsAnsweredOrItsLimitEnds) {
  Fixture f;
  Options o = TestOptions();
  o.restartSettle = Ms(0);
  o.restartRetry = Ms(1);
  o.restart = [](const base::Context&) { return errors::Error(); };
  auto m = New(f.log.logger, f.log.ring, "1", f.d, o);
  f.d->SetResult("handshake", R"({"daemon":"brinwexd","protocol":1})");
  f.d->FailNext("handshake", 3, errors::NewError(errors::ErrDaemonUnreachable, "ipc: daemon unreachable"));
  (void)m->Update(FailHandshake(*m, errors::Error::New("dial")));
  auto msgs = RunCmd(m->Update(tui::KeyMsg{"r"}));
  std::erase_if(msgs, IsTimer);
  ASSERT_EQ(msgs.size(), 1u);
  ASSERT_TRUE(msgs[0].Is<HandshakeCompletedMsg>());
  // The restart's handshakes are one as the link counts them.
  EXPECT_EQ(msgs[0].As<HandshakeCompletedMsg>().Handshake, m->link().Handshake());
  EXPECT_EQ(f.d->Methods(), (std::vector<std::string>{"handshake", "handshake", "handshake", "handshake"}));

  // A service that never answers: the restart's limit ends the retries and
  // the banner stays.
  o.restartLimit = Ms(50);
  auto late = New(f.log.logger, f.log.ring, "1", f.d, o);
  f.d->SetError("handshake", errors::NewError(errors::ErrDaemonUnreachable, "ipc: daemon unreachable"));
  (void)late->Update(FailHandshake(*late, errors::Error::New("dial")));
  auto cmd = late->Update(tui::KeyMsg{"r"});
  EXPECT_TRUE(late->restarting());
  EXPECT_FALSE(late->Update(tui::KeyMsg{"r"})) << "one restart at a time";
  auto failed = RunCmd(cmd);
  // Beside the spinner's tick, which the restart arms:
  std::erase_if(failed, IsTimer);
  ASSERT_EQ(failed.size(), 1u);
  ASSERT_TRUE(failed[0].Is<HandshakeFailedMsg>());
  EXPECT_TRUE(late->pendingSince()) << "the spinner runs until the restart's result is handled";
  (void)late->Update(failed[0]);
  EXPECT_FALSE(late->pendingSince()) << "the spinner stops with the restart";
  EXPECT_FALSE(late->restarting());
  EXPECT_EQ(late->Banner.Code, "ErrDaemonUnreachable");
  EXPECT_TRUE(late->Update(tui::KeyMsg{"r"})) << "a new restart may start";
}

// The waits armed for anything but the known timers: the handshake's
// retries.
std::vector<std::chrono::steady_clock::duration> RetryWaits(const Fixture& f) {
  std::vector<std::chrono::steady_clock::duration> out;
  for (size_t i = 0; i < f.ticks->msgs.size(); ++i) {
    if (!IsTimer(f.ticks->msgs[i])) out.push_back(f.ticks->armed[i]);
  }
  return out;
}

TEST(AppLink, AHandshakeThatTimesOutIsTriedAgainWithMoreTimeUntilOneIsAccepted) {
  Fixture f;
  f.d->CloseEvents();
  f.d->SetResult("handshake", R"({"daemon":"brinwexd","protocol":1})");
  f.d->FailNext("handshake", 3, base::ErrDeadlineExceeded);
  Settle(f, RunCmd(f.m->Init()));
  EXPECT_TRUE(f.m->linked());
  std::vector<std::chrono::steady_clock::duration> budgets;
  for (const auto& c : f.d->Calls()) {
    if (c.method == "handshake") budgets.push_back(c.budget);
  }
  // One handshake per try, each given longer than the one before.
  ASSERT_EQ(budgets.size(), 4u);
  EXPECT_LE(budgets[0], Link::kDeadlineFirst);
  for (size_t i = 1; i < budgets.size(); ++i) EXPECT_GT(budgets[i], budgets[i - 1] + std::chrono::seconds(1)) << i;
  // The pause before each try grows as well.
  const auto waits = RetryWaits(f);
  ASSERT_EQ(waits.size(), 3u);
  EXPECT_LT(waits.front(), waits.back());
  EXPECT_LE(waits.back(), std::chrono::seconds(5));
  // Within a second, one warning stands for them all.
  int warnings = 0;
  for (const auto& l : f.log.ring->Snapshot()) {
    if (l.find("tui.handshake_failed") == std::string::npos) continue;
    warnings += l.find("\"level\":\"WARN\"") != std::string::npos ? 1 : 0;
  }
  EXPECT_EQ(warnings, 1);
}

TEST(AppLink, ARefusedHandshakeKeepsItsBannerTakesNoEventAndIsRetriedNoSoonerThanASecond) {
  Fixture f;
  f.d->SetResult("handshake", R"({"daemon":"brinwexd","protocol":2})");
  // Connection 1's notice waits in the queue.
  f.d->Connect();
  f.d->CloseEvents();
  auto hs = Only<HandshakeCompletedMsg>(RunCmd(f.m->Init()));
  ASSERT_EQ(hs.size(), 1u);
  (void)RunCmd(f.m->Update(hs[0]));
  EXPECT_EQ(f.m->Banner, versionMismatchBanner());
  EXPECT_EQ(f.d->EventsCalls(), 0) << "no event is taken before a handshake is accepted";
  EXPECT_EQ(HandshakeCalls(*f.d), 1) << "one handshake per connection";
  // The automatic retry of a refusal waits at least a second.
  const auto waits = RetryWaits(f);
  ASSERT_EQ(waits.size(), 1u);
  EXPECT_GE(waits[0], std::chrono::seconds(1));
  // "r" on the banner handshakes again at once.
  f.d->ClearCalls();
  auto again = RunCmd(f.Key("r"));
  EXPECT_EQ(HandshakeCalls(*f.d), 1);
  ASSERT_EQ(again.size(), 1u);
  (void)f.m->Update(again[0]);
  EXPECT_EQ(f.m->Banner, versionMismatchBanner());
  // Once the service accepts, the banner goes and the pump starts.
  f.d->SetResult("handshake", R"({"daemon":"brinwexd","protocol":1})");
  f.d->ClearCalls();
  Settle(f, RunCmd(f.Key("r")));
  EXPECT_TRUE(f.m->linked());
  EXPECT_FALSE(f.m->Banner.Visible);
  EXPECT_GE(f.d->EventsCalls(), 1);
  EXPECT_EQ(HandshakeCalls(*f.d), 1);
  // Later the link is lost and the new connection's handshake is refused:
  // an event the running pump takes meanwhile leaves the banner alone.
  (void)f.m->Update(DispatcherLostMsg{1});
  (void)f.m->Update(Answer(*f.m, types::HandshakeResult{}, false, 2));
  ASSERT_EQ(f.m->Banner, versionMismatchBanner());
  (void)f.m->Update(ServiceEventMsg{2, 100, BackendStatusChangedMsg{types::BackendOffline}});
  EXPECT_EQ(f.m->Banner, versionMismatchBanner());
}

TEST(AppLink, ALostLinkShowsOnEveryTabAndClearsOnTheNextAcceptedHandshake) {
  struct Case {
    const char* name;
    std::function<tui::Msg(AppModel&)> lost;
  };
  // A probe out: a request passed its deadline.
  const auto probing = [](AppModel& m) {
    (void)m.Update(WeeklyUsageFailedMsg{base::ErrDeadlineExceeded});
    return m.link().Probe();
  };
  const std::vector<Case> cases = {
      {"the connection ended", [](AppModel&) { return tui::Msg(DispatcherLostMsg{1}); }},
      {"a probe heard nothing", [&](AppModel& m) { return tui::Msg(ProbeDoneMsg{probing(m), false, false, 1}); }},
      {"a probe found no connection",
       [&](AppModel& m) { return tui::Msg(ProbeDoneMsg{probing(m), false, false, 0}); }},
      {"a later connection's handshake timed out",
       [](AppModel& m) { return tui::Msg(FailHandshake(m, base::ErrDeadlineExceeded, 2)); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Fixture f;
    f.d->Connect();
    f.d->CloseEvents();
    (void)f.m->Update(Answer(*f.m, AcceptedResult(), false, 1));
    ASSERT_TRUE(f.m->linked());
    f.m->dashboardView().SetLastForwardedAt(types::Time::Now(), "s1");
    ASSERT_NE(f.m->dashboardView().renderStrapline(100).find("live"), std::string::npos);

    (void)f.m->Update(c.lost(*f.m));
    EXPECT_FALSE(f.m->linked());
    EXPECT_TRUE(f.m->ViewChanged());
    for (int t = 0; t < 3; ++t) {
      f.m->ActiveTab = t;
      EXPECT_NE(f.m->Frame(120, 40).find("Connection lost"), std::string::npos) << tabLabel(f.m->tab());
    }
    EXPECT_EQ(f.m->dashboardView().renderStrapline(100).find("live"), std::string::npos);
    // The handshakes start again.
    EXPECT_FALSE(RetryWaits(f).empty());

    (void)f.m->Update(Answer(*f.m, AcceptedResult(), false, 2));
    EXPECT_TRUE(f.m->linked());
    for (int t = 0; t < 3; ++t) {
      f.m->ActiveTab = t;
      EXPECT_EQ(f.m->Frame(120, 40).find("Connection lost"), std::string::npos) << tabLabel(f.m->tab());
    }
    EXPECT_NE(f.m->dashboardView().renderStrapline(100).find("live"), std::string::npos);
  }
}

// A root model whose clock the test moves, with the fixture's dispatcher,
// log and timers.
struct Clocked {
  Fixture f;
  std::shared_ptr<std::chrono::steady_clock::time_point> clock =
      std::make_shared<std::chrono::steady_clock::time_point>(std::chrono::steady_clock::now());
  std::unique_ptr<AppModel> m;

  Clocked() {
    Options o = RecordingOptions(f.ticks);
    auto c = clock;
    o.now = [c] { return *c; };
    m = New(f.log.logger, f.log.ring, "1.2.3", f.d, o);
  }
  void Advance(std::chrono::steady_clock::duration d) { *clock += d; }
  tui::Cmd Key(const std::string& key) { return m->Update(tui::KeyMsg{key}); }
  // The lines of the log with text, at Warn.
  std::vector<std::string> Warnings(const std::string& text) const {
    std::vector<std::string> out;
    for (const auto& l : f.log.ring->Snapshot()) {
      if (l.find(text) != std::string::npos && l.find("\"level\":\"WARN\"") != std::string::npos) out.push_back(l);
    }
    return out;
  }
  // The last quiet timer armed.
  QuietTickMsg LastQuietTick() const {
    for (auto it = f.ticks->msgs.rbegin(); it != f.ticks->msgs.rend(); ++it) {
      if (it->Is<QuietTickMsg>()) return it->As<QuietTickMsg>();
    }
    return {};
  }
};

// Runs cmd, whose one ping goes unanswered: the link is lost.
void PingGoesUnanswered(Clocked& k, const tui::Cmd& cmd) {
  auto msgs = RunCmd(cmd);
  ASSERT_EQ(Count<ProbeDoneMsg>(msgs), 1);
  (void)k.m->Update(Only<ProbeDoneMsg>(msgs)[0]);
  EXPECT_FALSE(k.m->linked());
  EXPECT_EQ(k.m->Banner.Code, "ErrDaemonUnreachable");
}

TEST(AppLink, ARequestsOwnFailureChangesNoBannerAndOnlyASlowOneIsFollowedByAPing) {
  const errors::Error unreachable = errors::NewError(errors::ErrDaemonUnreachable, "ipc: daemon unreachable");
  const errors::Error refused = errors::NewError(errors::ErrRateLimited, "later");
  struct Case {
    const char* name;
    tui::Msg failure;
    bool pings;
  };
  const std::vector<Case> cases = {
      {"weekly usage past its deadline", WeeklyUsageFailedMsg{base::ErrDeadlineExceeded}, true},
      {"hero metrics past their deadline", HeroMetricsFailedMsg{base::ErrDeadlineExceeded}, true},
      {"statistics without a connection", DashboardStatsFailedMsg{"today", unreachable}, false},
      {"the stream refused by the service", StatsStreamFailedMsg{refused}, false},
      {"the account refresh refused", AccountRefreshFailedMsg{refused}, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clocked k;
    k.f.d->CloseEvents();
    (void)k.m->Update(Answer(*k.m, AcceptedResult(), false));
    k.f.d->ClearCalls();
    auto msgs = RunCmd(k.m->Update(c.failure));
    EXPECT_TRUE(k.m->linked());
    EXPECT_FALSE(k.m->Banner.Visible);
    // No handshake, no new batch: at most the one ping.
    EXPECT_EQ(k.f.d->Methods(), c.pings ? std::vector<std::string>{"ping"} : std::vector<std::string>{});
    if (!c.pings) continue;
    ASSERT_EQ(Count<ProbeDoneMsg>(msgs), 1);
    // Another slow request while the ping is out sends no second one.
    k.f.d->ClearCalls();
    (void)RunCmd(k.m->Update(c.failure));
    EXPECT_TRUE(k.f.d->Methods().empty());
    // The service answered the ping: the link holds.
    (void)k.m->Update(Only<ProbeDoneMsg>(msgs)[0]);
    EXPECT_TRUE(k.m->linked());
    // A ping that goes unanswered loses it.
    k.f.d->SetError("ping", base::ErrDeadlineExceeded);
    PingGoesUnanswered(k, k.m->Update(c.failure));
  }
}

TEST(AppLink, AServiceSilentForFifteenSecondsIsPingedAndLostWhenThePingGoesUnanswered) {
  Clocked k;
  k.f.d->CloseEvents();
  (void)k.m->Update(Answer(*k.m, AcceptedResult(), false));
  k.f.d->ClearCalls();
  // Frames keep coming: the quiet timer sends nothing.
  for (int i = 0; i < 3; ++i) {
    k.Advance(std::chrono::seconds(10));
    (void)k.m->Update(ServiceEventMsg{0, 100 + static_cast<std::uint64_t>(i), StatsTickMsg{}});
    (void)RunCmd(k.m->Update(k.LastQuietTick()));
  }
  EXPECT_TRUE(k.f.d->Methods().empty());
  // Then nothing for 15 s: one ping, which goes unanswered.
  k.f.d->SetError("ping", base::ErrDeadlineExceeded);
  k.Advance(std::chrono::seconds(15));
  PingGoesUnanswered(k, k.m->Update(k.LastQuietTick()));
  EXPECT_EQ(k.f.d->Methods(), std::vector<std::string>{"ping"});
}

// A probe waits at least as long as a data request, and whatever comes on
// the probed connection while it waits (a late reply, an event) shows the
// service is there; only a probe that hears nothing at all loses the link.
TEST(AppLink, AProbeLosesTheLinkOnlyWhenNothingCameOnTheConnectionWhileItWaited) {
  struct Case {
    const char* name;
    // What the service does while the ping waits; the ping's own fate.
    std::function<void(FakeDispatcher&)> during;
    bool pingAnswered;
    bool lost;
  };
  const std::vector<Case> cases = {
      {"the ping is answered", nullptr, true, false},
      {"a late reply comes instead", [](FakeDispatcher& d) { d.Hear(); }, false, false},
      {"an event comes instead", [](FakeDispatcher& d) { d.Push("StatsTick", "{}"); }, false, false},
      {"nothing comes", nullptr, false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    Clocked k;
    k.f.d->Connect();
    (void)k.m->Update(Answer(*k.m, AcceptedResult(), false, 1));
    if (c.during) k.f.d->During("ping", [d = k.f.d.get(), fn = c.during] { fn(*d); });
    if (!c.pingAnswered) k.f.d->SetError("ping", base::ErrDeadlineExceeded);
    k.f.d->ClearCalls();
    auto msgs = RunCmd(k.m->Update(WeeklyUsageFailedMsg{base::ErrDeadlineExceeded}));
    const auto calls = k.f.d->Calls();
    ASSERT_EQ(calls.size(), 1u);
    EXPECT_EQ(calls[0].method, "ping");
    EXPECT_GT(calls[0].budget, std::chrono::milliseconds(4900)) << "as long as a data request";
    ASSERT_EQ(Count<ProbeDoneMsg>(msgs), 1);
    (void)k.m->Update(Only<ProbeDoneMsg>(msgs)[0]);
    EXPECT_EQ(k.m->linked(), !c.lost);
    EXPECT_EQ(k.m->Banner.Visible, c.lost);
  }
}

// A quick reconnect can reach the dashboard as the new connection's notice
// alone: the accepted link is gone all the same, and the status line never
// says "live" while the new connection's handshake is out or refused.
TEST(AppLink, TheStatusLineSaysLiveOnlyWhileAHandshakeIsAccepted) {
  Fixture f;
  f.d->CloseEvents();
  (void)f.m->Update(Answer(*f.m, AcceptedResult(), false, 1));
  f.m->dashboardView().SetLastForwardedAt(types::Time::Now(), "s1");
  ASSERT_NE(f.m->dashboardView().renderStrapline(100).find("live"), std::string::npos);
  (void)f.m->Update(DispatcherConnectedMsg{2, 0});
  EXPECT_FALSE(f.m->linked());
  EXPECT_EQ(f.m->dashboardView().renderStrapline(100).find("live"), std::string::npos);
  types::HandshakeResult refused = AcceptedResult();
  refused.Protocol = 2;
  (void)f.m->Update(Answer(*f.m, refused, false, 2));
  EXPECT_EQ(f.m->Banner, versionMismatchBanner());
  EXPECT_EQ(f.m->dashboardView().renderStrapline(100).find("live"), std::string::npos);
  (void)f.m->Update(Answer(*f.m, AcceptedResult(), false, 2));
  EXPECT_NE(f.m->dashboardView().renderStrapline(100).find("live"), std::string::npos);
}

// "r" while a handshake is out on a wedged service: the restart's own
// handshake is the one awaited, and the one before it ends at once; its
// outcome, however late, drops nothing.
TEST(AppLink, ARestartEndsTheHandshakeOutAndItsOutcomeChangesNothing) {
  Fixture f;
  f.d->BlockCalls(true);
  (void)f.m->Update(FailHandshake(*f.m, base::ErrDeadlineExceeded));
  const auto retry = f.m->Update(HandshakeRetryMsg{f.m->link().RetryChain()});
  ASSERT_EQ(f.m->link().Phase(), LinkPhase::Connecting);
  // The retry's handshake waits on the wedged service…
  std::vector<tui::Msg> out;
  std::thread wedged([&] { out = RunCmd(retry); });
  while (f.d->Calls().empty()) std::this_thread::yield();
  // …when "r" restarts it.
  const tui::Cmd restart = f.Key("r");
  ASSERT_TRUE(f.m->restarting());
  wedged.join();
  std::erase_if(out, IsTimer);
  ASSERT_EQ(out.size(), 1u);
  ASSERT_TRUE(out[0].Is<HandshakeFailedMsg>());
  // The restart's handshake is accepted; the old one's failure comes after.
  f.d->BlockCalls(false);
  (void)f.m->Update(Answer(*f.m, AcceptedResult(), false));
  ASSERT_TRUE(f.m->linked());
  f.d->ClearCalls();
  (void)RunCmd(f.m->Update(out[0]));
  EXPECT_TRUE(f.m->linked());
  EXPECT_FALSE(f.m->Banner.Visible);
  EXPECT_EQ(f.d->Methods(), std::vector<std::string>{}) << "no handshake and no batch follow";
  (void)restart;
}

// Whatever the pump hands over, it takes the next event, and an event is
// never handled as another kind of message.
TEST(AppLink, ThePumpTakesTheNextEventAfterEveryOne) {
  Fixture f;
  f.d->CloseEvents();
  f.Accept();
  for (const tui::Msg& inner : {tui::Msg(tui::KeyMsg{"q"}), tui::Msg(IPCEventConsumedMsg{}), tui::Msg(StatsTickMsg{})}) {
    const int before = f.d->EventsCalls();
    const auto msgs = RunCmd(f.m->Update(ServiceEventMsg{0, 1 << 20, inner}));
    EXPECT_EQ(f.d->EventsCalls(), before + 1);
    EXPECT_EQ(Count<tui::QuitMsg>(msgs), 0) << "a key inside an event is no key";
  }
}

// What the service pushes on a connection before its handshake is accepted
// waits; once it is, each event follows the result: the agents, their
// running state, the engines and (when the result has them) the toggles
// are the result's, as it answered after those events; statistics, backend
// status and service state are applied in the order they came. Events of
// an earlier connection are dropped.
TEST(AppLink, WhatTheServicePushedDuringTheHandshakeIsAppliedUnlessTheResultCarriesIt) {
  for (const bool resultHasToggles : {true, false}) {
    SCOPED_TRACE(resultHasToggles ? "the result has toggles" : "the result has none");
    Fixture f;
    (void)f.m->Update(DispatcherConnectedMsg{1, 0});
    (void)testing::AwaitHandshake(*f.m);
    types::StatsSnapshot week;
    week.Window = "week";
    week.Agents.resize(2);
    std::uint64_t frame = 0;
    for (const tui::Msg& e : {tui::Msg(BackendStatusChangedMsg{types::BackendDegraded}),
                              tui::Msg(AgentsUpdatedMsg{{}, {{"cursor", "Cursor"}}, {}}),
                              tui::Msg(StatsTickMsg{"week", week, {}}),
                              tui::Msg(ConfigChangedMsg{types::ToggleMatrix{}, "ipc"}),
                              tui::Msg(EnginesUpdatedMsg{{}}),
                              tui::Msg(BackendStatusChangedMsg{types::BackendOffline})}) {
      (void)f.m->Update(ServiceEventMsg{1, ++frame, e});
    }
    // Connection 0 is gone: its word is not the service's now.
    (void)f.m->Update(ServiceEventMsg{0, 1, DaemonStateChangedMsg{false, "expired", std::nullopt}});
    EXPECT_FALSE(f.m->Banner.Visible) << "nothing applies before the handshake is accepted";

    (void)f.m->Update(Answer(*f.m, AcceptedResult(true), resultHasToggles, 1, 10));
    ASSERT_TRUE(f.m->linked());
    EXPECT_EQ(f.m->Banner, backendOfflineBanner()) << "the last backend status pushed";
    const auto& eng = *f.m->enginesView();
    ASSERT_EQ(eng.Agents.size(), 2u);
    EXPECT_EQ(eng.Agents[0].ID, "claude-code");
    EXPECT_EQ(eng.Engines.size(), 2u);
    EXPECT_EQ(eng.Toggles.empty(), !resultHasToggles) << "the event's matrix only where the result had none";
    EXPECT_EQ(f.m->sessionsView().Snapshots.at("week").Agents.size(), 2u);

    // The same rule for such an event that the pump hands over late.
    (void)f.m->Update(ServiceEventMsg{1, 9, AgentsUpdatedMsg{{}, {{"cursor", "Cursor"}}, {}}});
    EXPECT_EQ(f.m->enginesView()->Agents.size(), 2u);
    (void)f.m->Update(ServiceEventMsg{1, 9, BackendStatusChangedMsg{types::BackendConnected}});
    EXPECT_FALSE(f.m->Banner.Visible);
    // After the reply, everything is newer than the result.
    (void)f.m->Update(ServiceEventMsg{1, 11, AgentsUpdatedMsg{{}, {{"cursor", "Cursor"}}, {}}});
    ASSERT_EQ(f.m->enginesView()->Agents.size(), 1u);
    EXPECT_EQ(f.m->enginesView()->Agents[0].ID, "cursor");
  }
}

TEST(AppLink, EventsWaitingForAHandshakeAreBoundedAndTheOldestGoFirst) {
  Fixture f;
  (void)testing::AwaitHandshake(*f.m);
  (void)f.m->Update(ServiceEventMsg{0, 1, BackendStatusChangedMsg{types::BackendOffline}});
  for (std::uint64_t i = 0; i < kHeldEvents; ++i) (void)f.m->Update(ServiceEventMsg{0, 2 + i, StatsTickMsg{}});
  EXPECT_TRUE(f.Logged("tui.held_event_dropped"));
  (void)f.m->Update(Answer(*f.m, AcceptedResult(), false));
  EXPECT_FALSE(f.m->Banner.Visible) << "the oldest event went to make room";
}

TEST(AppLink, NoticesAreTakenBeforeAnyHandshakeIsAccepted) {
  Clocked k;
  k.f.d->SetError("handshake", base::ErrDeadlineExceeded);
  k.f.d->Connect();
  auto msgs = RunCmd(k.m->Init());
  ASSERT_EQ(Count<DispatcherConnectedMsg>(msgs), 1);
  for (const auto& m : msgs) {
    // The handshakes they start fail in turn.
    for (const auto& r : Only<HandshakeFailedMsg>(RunCmd(k.m->Update(m)))) (void)k.m->Update(r);
  }
  EXPECT_FALSE(k.m->linked());
  // The next notice is waited for at once, not after a retry.
  k.f.d->Lose();
  k.f.d->Connect();
  k.f.d->ClearCalls();
  auto next = RunCmd(k.m->noticesCmd(Only<DispatcherConnectedMsg>(msgs)[0].As<DispatcherConnectedMsg>().Seq));
  ASSERT_EQ(next.size(), 1u);
  EXPECT_EQ(next[0].As<DispatcherConnectedMsg>().Connection, 2u);
  (void)RunCmd(k.m->Update(next[0]));
  EXPECT_EQ(HandshakeCalls(*k.f.d), 1) << "the new connection gets its handshake";
}

TEST(AppLink, XDismissesARefusalForAsLongAsTheServiceRefusesTheSameWay) {
  Clocked k;
  k.f.d->CloseEvents();
  const auto refused = [] {
    types::HandshakeResult r;
    r.Daemon = "brinwexd";
    r.Protocol = 2;
    return r;
  };
  (void)k.m->Update(Answer(*k.m, refused(), false));
  ASSERT_EQ(k.m->Banner, versionMismatchBanner());
  (void)k.Key("x");
  EXPECT_FALSE(k.m->Banner.Visible);
  for (int i = 0; i < 3; ++i) (void)k.m->Update(Answer(*k.m, refused(), false));
  EXPECT_FALSE(k.m->Banner.Visible) << "the same refusal again";
  // A lost link shows as the Parts say; the same refusal after it clears
  // that banner and raises none.
  (void)k.m->Update(FailHandshake(*k.m, base::ErrDeadlineExceeded));
  EXPECT_EQ(k.m->Banner.Code, "ErrDaemonUnreachable");
  (void)k.m->Update(Answer(*k.m, refused(), false));
  EXPECT_FALSE(k.m->Banner.Visible);
  // Another answer is another refusal.
  auto other = refused();
  other.Protocol = 3;
  (void)k.m->Update(Answer(*k.m, other, false));
  EXPECT_EQ(k.m->Banner, versionMismatchBanner());
}

TEST(AppLink, RepeatedFailuresAreWarnedAtMostOnceASecondWithTheirCount) {
  Clocked k;
  k.f.d->CloseEvents();
  // Sixteen refusals within a second: one line.
  for (int i = 0; i < 16; ++i) (void)k.m->Update(Answer(*k.m, types::HandshakeResult{}, false));
  ASSERT_EQ(k.Warnings("tui.handshake_version_mismatch").size(), 1u);
  // The next, a second later (asked for with "r"), is written with the
  // number folded since.
  k.Advance(std::chrono::milliseconds(1100));
  (void)k.m->Update(Answer(*k.m, types::HandshakeResult{}, false));
  const auto lines = k.Warnings("tui.handshake_version_mismatch");
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_NE(lines[1].find("\"count\":16"), std::string::npos) << lines[1];
  // Likewise the failures of requests, each name apart.
  (void)k.m->Update(Answer(*k.m, AcceptedResult(), false));
  for (int i = 0; i < 50; ++i) {
    (void)k.m->Update(HeroMetricsFailedMsg{errors::Error::New("x")});
    (void)k.m->Update(DashboardStatsFailedMsg{"today", errors::Error::New("x")});
    (void)k.m->Update(AccountRefreshFailedMsg{errors::Error::New("x")});
    (void)k.m->Update(StatsStreamFailedMsg{errors::Error::New("x"), k.m->statsStreamRequest()});
    (void)k.m->Update(FailHandshake(*k.m, errors::Error::New("x")));
    (void)k.m->Update(ServiceEventMsg{0, 0, IPCEventConsumedMsg{"tui.stats_tick_decode_failed", errors::Error::New("x")}});
  }
  for (const char* name : {"tui.hero_metrics_failed", "tui.dashboard_stats_failed", "tui.account_refresh_failed",
                           "tui.stats_stream_failed", "tui.handshake_failed"}) {
    EXPECT_EQ(k.Warnings(name).size(), 1u) << name;
  }
}

TEST(AppLink, AFailedRestartIsToldWithItsReasonAndStopsTheSpinner) {
  Fixture f;
  Options o = RecordingOptions(f.ticks);
  o.restartRetry = Ms(1);
  o.restartLimit = Ms(2000);
  o.restart = [](const base::Context&) {
    const auto cause = errors::Error::New("exec: \"launchctl\": executable file not found in $PATH");
    return errors::Error::Wrapping("restart-daemon: launchctl [bootout gui/0/ai.brinwex.daemon]: " + cause.Text(), cause);
  };
  auto m = New(f.log.logger, f.log.ring, "1", f.d, o);
  f.d->SetError("handshake", errors::NewError(errors::ErrDaemonUnreachable, "ipc: daemon unreachable"));
  (void)m->Update(FailHandshake(*m, errors::Error::New("dial")));
  auto cmd = m->Update(tui::KeyMsg{"r"});
  ASSERT_TRUE(m->restarting());
  ASSERT_TRUE(m->pendingSince());
  auto msgs = RunCmd(cmd);
  std::erase_if(msgs, IsTimer);
  ASSERT_EQ(msgs.size(), 1u);
  (void)m->Update(msgs[0]);
  EXPECT_FALSE(m->restarting());
  EXPECT_FALSE(m->pendingSince()) << "the spinner stops";
  ASSERT_EQ(m->Toasts.size(), 1u);
  EXPECT_EQ(m->Toasts[0].Kind, ToastError);
  EXPECT_EQ(m->Toasts[0].Body, "Couldn't restart brinwexd — exec: \"launchctl\": executable file not found in $PATH");
  EXPECT_EQ(m->Banner.Code, "ErrDaemonUnreachable");
  EXPECT_TRUE(m->Update(tui::KeyMsg{"r"})) << "a new restart may start";
}

}  // namespace
}  // namespace brinwex::app

namespace brinwex::app {
namespace {

// ---- Stopping: a command blocked on a silent or vanished service ends
// when the program stops, and sends nothing afterwards.

TEST(AppStop, PumpEndsWhenTheProgramStops) {
  auto d = std::make_shared<testing::FakeDispatcher>();
  auto m = New(std::nullopt, nullptr, "1", d, TestOptions());
  auto pump = m->pumpEventsCmd();
  base::StopSource stop;
  std::thread stopper([&] {
    // Stop once the pump is waiting on the queue.
    while (d->EventsCalls() == 0) std::this_thread::yield();
    stop.RequestStop();
  });
  EXPECT_FALSE(pump(stop.Token()).has_value());
  stopper.join();
}

TEST(AppStop, PumpEndsWhenTheQueueClosesWhileItWaits) {
  auto d = std::make_shared<testing::FakeDispatcher>();
  auto m = New(std::nullopt, nullptr, "1", d, TestOptions());
  auto pump = m->pumpEventsCmd();
  std::thread closer([&] {
    while (d->EventsCalls() == 0) std::this_thread::yield();
    d->CloseEvents();
  });
  EXPECT_FALSE(pump().has_value());
  closer.join();
}

TEST(AppStop, PumpStillDeliversAnEventQueuedBeforeTheClose) {
  auto d = std::make_shared<testing::FakeDispatcher>();
  auto m = New(std::nullopt, nullptr, "1", d, TestOptions());
  d->Push("BackendStatusChanged", R"({"status":"offline"})");
  d->CloseEvents();
  auto msgs = testing::RunCmd(m->pumpEventsCmd());
  ASSERT_EQ(msgs.size(), 1u);
  EXPECT_TRUE(Unwrapped(msgs[0]).Is<BackendStatusChangedMsg>());
}

TEST(AppStop, RequestBlockedOnASilentServiceEndsOnStopWithoutAMessage) {
  auto d = std::make_shared<testing::FakeDispatcher>();
  d->BlockCalls(true);
  Options o = TestOptions();
  o.restart = [](const base::Context&) { return errors::Error(); };
  auto m = New(std::nullopt, nullptr, "1", d, o);
  for (auto cmd : {m->heroMetricsCmd(), m->handshakeCmd(), m->cancelStreamCmd(), m->restartAndHandshakeCmd()}) {
    base::StopSource stop;
    std::thread stopper([&] {
      while (d->Calls().empty()) std::this_thread::yield();
      stop.RequestStop();
    });
    EXPECT_FALSE(cmd(stop.Token()).has_value());
    stopper.join();
    d->ClearCalls();
  }
}

TEST(AppStop, QuitWhileCallsHangReturnsAndRestoresNothingLate) {
  // The whole program: every call blocks until its context ends; the
  // handshake is in flight when the user quits.
  auto d = std::make_shared<testing::FakeDispatcher>();
  d->BlockCalls(true);
  auto m = New(std::nullopt, nullptr, "1", d, TestOptions());
  tui::Options o;
  o.no_input = true;
  o.size = tui::Size{120, 40};
  o.signals = false;
  o.output = base::File::FromFd(::open("/dev/null", O_WRONLY | O_CLOEXEC));
  tui::Program p(*m, o);
  std::thread quitter([&] {
    while (d->Calls().empty()) std::this_thread::yield();
    p.Quit();
  });
  EXPECT_FALSE(p.Run());
  quitter.join();
  EXPECT_EQ(d->Methods(), std::vector<std::string>{"handshake"});
}

}  // namespace
}  // namespace brinwex::app
