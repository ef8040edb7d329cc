// The message loop: every message the program hands the root model, what
// it changes, what it logs and which commands follow. One table keyed by
// the message's type holds the handling of each; a second, the change of
// each pushed event, which reaches the loop only as the ServiceEventMsg the
// pump hands over: placed by the link (applied, held or dropped), and the
// pump re-armed after every one, whatever the event.
#include <algorithm>
#include <functional>
#include <typeindex>
#include <unordered_map>
#include <utility>

#include "core/errors/envelope.hpp"
#include "tui/keys.hpp"
#include "tui/sanitize.hpp"
#include "ui/app/model.hpp"

namespace brinwex::app {

// The handlers of the table: free functions with access to the model.
struct MessageTable {
  enum class Draws {
    Always,
    // Nothing on screen changes (a log record at most, shown only by the
    // debug panel).
    Never,
    // The loading spinner moves: while a request is pending, and once more
    // after the last one.
    Spinner,
  };
  enum class Reply {
    None,
    Request,
    // A request of the Dashboard tab's data: a refresh asked for meanwhile
    // may follow.
    DashboardData,
  };
  struct Entry {
    std::function<tui::Cmd(AppModel&, const tui::Msg&)> apply;
    // What the message does to the view.
    Draws draws = Draws::Always;
    // The result of a request: one fewer in flight.
    Reply reply = Reply::None;
    // A request's failure message: its error, which may tell that the link
    // is gone.
    const errors::Error* (*failure)(const tui::Msg&) = nullptr;
  };
  using Table = std::unordered_map<std::type_index, Entry>;

  template <class M>
  static Table::value_type on(tui::Cmd (*handle)(AppModel&, const M&), Draws draws = Draws::Always) {
    return {std::type_index(typeid(M)),
            Entry{[handle](AppModel& m, const tui::Msg& msg) { return handle(m, msg.As<M>()); }, draws}};
  }
  template <class M>
  static Table::value_type onReply(tui::Cmd (*handle)(AppModel&, const M&), Draws draws = Draws::Always,
                                   Reply reply = Reply::Request) {
    auto entry = on(handle, draws);
    entry.second.reply = reply;
    return entry;
  }
  template <class M>
  static Table::value_type onDashboardData(tui::Cmd (*handle)(AppModel&, const M&), Draws draws = Draws::Always) {
    return onReply(handle, draws, Reply::DashboardData);
  }
  // A request's failure: its result (counted as reply says) whose error
  // may tell that the link is gone.
  template <class M>
  static Table::value_type onFailure(tui::Cmd (*handle)(AppModel&, const M&), Draws draws = Draws::Always,
                                     Reply reply = Reply::Request) {
    auto entry = onReply(handle, draws, reply);
    entry.second.failure = [](const tui::Msg& msg) -> const errors::Error* { return &msg.As<M>().Err; };
    return entry;
  }
  // A pushed event's change (the event table).
  template <class M>
  static Table::value_type onEvent(void (*apply)(AppModel&, const M&), Draws draws = Draws::Always) {
    return {std::type_index(typeid(M)), Entry{[apply](AppModel& m, const tui::Msg& msg) {
                                                apply(m, msg.As<M>());
                                                return tui::Cmd{};
                                              },
                                              draws}};
  }

  // ---- Handshake.
  // A restart that failed is told, whatever the handshake after it says.
  static tui::Cmd restartFailure(AppModel& m, const errors::Error& err) {
    if (!err) return {};
    errors::Error root = err;
    while (root.Cause()) root = root.Cause();
    return m.ShowToast(ToastError, ToastRestartFailed + tui::Sanitize(root.Text()));
  }
  static tui::Cmd handshakeCompleted(AppModel& m, const HandshakeCompletedMsg& r) {
    const LinkStep step = m.link_.On(
        link::Answered{r.Handshake, r.Result.Protocol, r.Result.Daemon, r.Connection, r.Frame});
    if (step.logRefusal) {
      m.warnLimited("tui.handshake_version_mismatch", {{"protocol", r.Result.Protocol}, {"daemon", r.Result.Daemon}});
    }
    tui::Cmd linkCmd = tui::Batch({restartFailure(m, r.RestartErr), m.follow(step)});
    if (!step.up) return linkCmd;
    if (m.dispatcher_) m.dispatcher_->HandshakeAccepted(r.Connection);
    if (m.dismissedBannerCode_ == "ErrDaemonUnreachable") m.dismissedBannerCode_.clear();
    m.applyHandshake(r.Result, r.HasToggles);
    m.acceptedHadToggles_ = r.HasToggles;
    // What the service pushed meanwhile follows the result it amends.
    tui::Cmd held = m.replayHeld();
    const types::Window window = m.streamWindow();
    return tui::Batch({m.streamStatsCmd(window), m.refreshAccountCmd(), m.heroMetricsCmd(),
                       m.dashboardStatsCmd(types::WindowToday), m.dashboardStatsCmd(types::WindowLifetime),
                       m.lastForwardedAtCmd(), m.weeklyUsageCmd(), m.latestVersionCacheCmd(), m.startPump(),
                       std::move(linkCmd), std::move(held)});
  }
  static tui::Cmd handshakeFailed(AppModel& m, const HandshakeFailedMsg& r) {
    const LinkStep step = m.link_.On(link::Failed{r.Handshake, r.Connection});
    if (step.logFailure) m.warnLimited("tui.handshake_failed", {{"err", r.Err}});
    return tui::Batch({restartFailure(m, r.RestartErr), m.follow(step)});
  }
  static tui::Cmd handshakeRetry(AppModel& m, const HandshakeRetryMsg& t) {
    return m.follow(m.link_.On(link::RetryDue{t.Chain}));
  }
  // The dispatcher's notices of a connection made and ended; the next is
  // waited for after each.
  static tui::Cmd nextNotice(AppModel& m, std::uint64_t seq) {
    if (seq == 0) return {};
    m.noticeSeen_ = std::max(m.noticeSeen_, seq);
    return m.noticesCmd(m.noticeSeen_);
  }
  static tui::Cmd dispatcherConnected(AppModel& m, const DispatcherConnectedMsg& c) {
    return tui::Batch({m.follow(m.link_.On(link::Connected{c.Connection})), nextNotice(m, c.Seq)});
  }
  static tui::Cmd dispatcherLost(AppModel& m, const DispatcherLostMsg& l) {
    return tui::Batch({m.follow(m.link_.On(link::Lost{l.Connection})), nextNotice(m, l.Seq)});
  }
  static tui::Cmd probeDone(AppModel& m, const ProbeDoneMsg& p) {
    if (p.Answered || p.Heard) (void)m.link_.On(link::Heard{m.now()});
    return m.follow(m.link_.On(link::ProbeDone{p.Probe, p.Answered, p.Heard, p.Connection}));
  }
  static tui::Cmd quietTick(AppModel& m, const QuietTickMsg& t) {
    return m.follow(m.link_.On(link::QuietDue{t.Chain, m.now()}));
  }

  // ---- Pushed events.
  static void statsTick(AppModel& m, const StatsTickMsg& e) { m.applyStatsTick(e.Window, e.Snap); }
  static void agentsUpdated(AppModel& m, const AgentsUpdatedMsg& e) {
    m.applyAgentsUpdated(e.Known, e.Configured, e.Running);
  }
  static void agentStateChanged(AppModel& m, const AgentStateChangedMsg& e) {
    m.applyAgentStateChanged(e.Agent, e.State);
  }
  static void daemonStateChanged(AppModel& m, const DaemonStateChangedMsg& e) {
    m.applyDaemonStateChanged(e.Healthy, e.AuthState, e.Err);
  }
  static void configChanged(AppModel& m, const ConfigChangedMsg& e) { m.applyConfigChanged(e.Toggles); }
  static void enginesUpdated(AppModel& m, const EnginesUpdatedMsg& e) { m.applyEnginesUpdated(e.Engines); }
  static void backendStatus(AppModel& m, const BackendStatusChangedMsg& e) { m.applyBackendStatus(e.Status); }
  static void eventConsumed(AppModel& m, const IPCEventConsumedMsg& e) {
    if (!e.Warning.empty()) m.warnLimited(e.Warning, {{"err", e.Err}});
  }

  // ---- Request results.
  static tui::Cmd accountRefreshed(AppModel& m, const AccountRefreshedMsg& r) {
    tui::Cmd cmd = m.applyAccountRefresh(r.Result);
    return tui::Batch({std::move(cmd), m.accountReturned()});
  }
  static tui::Cmd accountRefreshFailed(AppModel& m, const AccountRefreshFailedMsg& r) {
    m.warnLimited("tui.account_refresh_failed", {{"err", r.Err}});
    return m.accountReturned();
  }
  // The Dashboard's 15 s refresh: one tick armed at most.
  static tui::Cmd armRefresh(AppModel& m) {
    if (m.tab() != TabDashboard || m.refreshArmed_) return {};
    m.refreshArmed_ = true;
    return m.tick(kRefreshInterval, HeroMetricsTickMsg{});
  }
  static tui::Cmd heroLoaded(AppModel& m, const HeroMetricsLoadedMsg& r) {
    m.tabRef(TabDashboard).Apply(components::HeroMetricsSeen{r.Result});
    return armRefresh(m);
  }
  static tui::Cmd heroFailed(AppModel& m, const HeroMetricsFailedMsg& r) {
    m.tabRef(TabDashboard).Apply(components::HeroMetricsFailed{r.Err.Text()});
    m.warnLimited("tui.hero_metrics_failed", {{"err", r.Err}});
    return armRefresh(m);
  }
  static tui::Cmd statsLoaded(AppModel& m, const DashboardStatsLoadedMsg& r) {
    m.tabRef(TabDashboard).Apply(components::WindowStatsSeen{r.Window, r.Result.Snap});
    return {};
  }
  static tui::Cmd statsFailed(AppModel& m, const DashboardStatsFailedMsg& r) {
    m.tabRef(TabDashboard).Apply(components::WindowStatsFailed{r.Err.Text()});
    m.warnLimited("tui.dashboard_stats_failed", {{"window", r.Window}, {"err", r.Err}});
    return {};
  }
  static tui::Cmd lastForwardedLoaded(AppModel& m, const LastForwardedAtLoadedMsg& r) {
    m.tabRef(TabDashboard).Apply(components::LastForwardedSeen{r.Result.AsOf, r.Result.DaemonSessionID});
    return {};
  }
  static tui::Cmd lastForwardedFailed(AppModel& m, const LastForwardedAtFailedMsg& r) {
    m.logger_.Debug("tui.last_forwarded_at_failed", {{"err", r.Err}});
    return {};
  }
  static tui::Cmd weeklyLoaded(AppModel& m, const WeeklyUsageLoadedMsg& r) {
    m.tabRef(TabDashboard).Apply(components::WeeklyUsageSeen{r.Result});
    return {};
  }
  static tui::Cmd weeklyFailed(AppModel& m, const WeeklyUsageFailedMsg& r) {
    m.logger_.Debug("tui.weekly_usage_failed", {{"err", r.Err}});
    return {};
  }
  // One stream is open at a time: a stream that a later request replaces
  // is cancelled when it opens, and the one a new stream replaces when that
  // one opens (or fails to).
  static tui::Cmd cancelStream(AppModel& m, const std::string& id) {
    if (id.empty() || !m.linked()) return {};
    return m.cancelStreamCmd(id);
  }
  static tui::Cmd streamOpened(AppModel& m, const StatsStreamOpenedMsg& r) {
    if (r.Seq != m.streamSeq_) return cancelStream(m, r.StreamID);
    m.streamOpening_ = false;
    if (!std::exchange(m.streamWanted_, true)) return cancelStream(m, r.StreamID);
    tui::Cmd replaced;
    if (m.statsStreamID_ != r.StreamID) replaced = cancelStream(m, m.statsStreamID_);
    m.statsStreamID_ = r.StreamID;
    m.tabRef(TabSessions).Apply(components::StatsLive{true});
    return replaced;
  }
  static tui::Cmd streamFailed(AppModel& m, const StatsStreamFailedMsg& r) {
    bool wanted = true;
    if (r.Seq == m.streamSeq_) {
      m.streamOpening_ = false;
      wanted = std::exchange(m.streamWanted_, true);
    }
    if (r.Seq != m.streamSeq_ || !wanted) {
      m.logger_.Debug("tui.stats_stream_failed", {{"err", r.Err}});
      return {};
    }
    tui::Cmd replaced = cancelStream(m, m.statsStreamID_);
    m.statsStreamID_.clear();
    m.tabRef(TabSessions).Apply(components::StatsLive{false});
    m.warnLimited("tui.stats_stream_failed", {{"err", r.Err}});
    if (m.retryArmed_) return replaced;
    m.retryArmed_ = true;
    return tui::Batch({std::move(replaced), m.tick(kStreamRetryDelay, StatsStreamRetryMsg{})});
  }
  static tui::Cmd signedLinkReceived(AppModel& m, const SignedLinkReceivedMsg& r) {
    m.linksOut_.erase(r.Destination);
    Modal link{ModalPaymentRedirect, r.URL, std::string("account/") + r.Destination};
    // Over another modal it waits until that one closes (see Update).
    if (m.ModalStack.empty()) {
      m.ModalStack.push_back(std::move(link));
    } else {
      m.pendingLink_ = std::move(link);
    }
    return {};
  }
  static tui::Cmd signedLinkFailed(AppModel& m, const SignedLinkFailedMsg& r) {
    m.linksOut_.erase(r.Destination);
    return m.ShowToast(ToastError, ToastSignedLinkFailed);
  }
  static tui::Cmd linkOpenFailed(AppModel& m, const LinkOpenFailedMsg& r) {
    m.logger_.Warn("tui.open_link_failed", {{"err", r.Err}});
    return m.ShowToast(ToastError, ToastLinkOpenFailed);
  }
  static tui::Cmd switchOrgConfirmed(AppModel& m, const SwitchOrgConfirmedMsg& r) {
    tui::Cmd cmd = m.applyOrgSwitched(r.Result.Account);
    return tui::Batch({std::move(cmd), m.ShowToast(ToastSuccess, ToastOrgSwitched), m.switchOrgReturned()});
  }
  static tui::Cmd switchOrgFailed(AppModel& m, const SwitchOrgFailedMsg& r) {
    m.logger_.Warn("tui.switch_org_failed", {{"org_id", r.OrgID}, {"err", r.Err}});
    return tui::Batch({m.ShowToast(ToastError, ToastOrgSwitchFailed), m.switchOrgReturned()});
  }
  static tui::Cmd toggleAcknowledged(AppModel& m, const SetToggleAcknowledgedMsg& r) {
    return m.toggleReturned(r.Agent, r.Engine);
  }
  static tui::Cmd toggleFailed(AppModel& m, const SetToggleFailedMsg& r) {
    m.tabRef(TabEngines).Apply(components::ToggleRefused{r.Agent, r.Engine, r.On});
    return tui::Batch({m.ShowToast(ToastError, ToastToggleReverted), m.toggleReturned(r.Agent, r.Engine)});
  }
  static tui::Cmd latestVersion(AppModel& m, const LatestVersionCachedMsg& r) {
    m.latestVersion_ = r.Latest;
    return {};
  }

  // ---- Timers.
  // The armed tick has come: the next is armed after the message, when
  // something on screen still moves with time.
  static tui::Cmd spinnerTick(AppModel& m, const PendingSpinnerTickMsg& t) {
    if (t.Chain == m.spinnerChain_) m.spinnerArmed_ = false;
    return {};
  }
  static tui::Cmd heroTick(AppModel& m, const HeroMetricsTickMsg&) {
    m.refreshArmed_ = false;
    if (m.tab() != TabDashboard || !m.linked()) return {};
    return m.dashboardRefreshBatch();
  }
  static tui::Cmd streamRetry(AppModel& m, const StatsStreamRetryMsg&) {
    m.retryArmed_ = false;
    if (m.tab() == TabSessions && m.statsStreamID_.empty() && !m.streamOpening_ && m.linked()) {
      return m.streamStatsCmd(m.streamWindow());
    }
    return {};
  }
  static tui::Cmd toastClear(AppModel& m, const ToastClearMsg&) {
    if (!m.Toasts.empty()) m.Toasts.erase(m.Toasts.begin());
    return {};
  }

  // ---- The program's own messages.
  static tui::Cmd key(AppModel& m, const tui::KeyMsg& k) { return m.handleKey(k.String()); }
  // No tab takes text: a paste is ignored as a whole, never run as keys.
  static tui::Cmd paste(AppModel&, const tui::PasteMsg&) { return {}; }
  static tui::Cmd windowSize(AppModel& m, const tui::WindowSizeMsg& w) {
    m.width_ = w.width;
    m.height_ = w.height;
    return {};
  }

  static const Table& table() {
    static const auto* t = new Table{
        on(handshakeCompleted),
        on(handshakeFailed),
        on(handshakeRetry, Draws::Never),
        on(dispatcherConnected),
        on(dispatcherLost),
        on(probeDone, Draws::Never),
        on(quietTick, Draws::Never),
        onReply(accountRefreshed),
        onFailure(accountRefreshFailed, Draws::Never),
        onDashboardData(heroLoaded),
        onFailure(heroFailed, Draws::Always, Reply::DashboardData),
        onDashboardData(statsLoaded),
        onFailure(statsFailed, Draws::Always, Reply::DashboardData),
        onDashboardData(lastForwardedLoaded),
        onFailure(lastForwardedFailed, Draws::Never, Reply::DashboardData),
        onDashboardData(weeklyLoaded),
        onFailure(weeklyFailed, Draws::Never, Reply::DashboardData),
        onReply(streamOpened),
        onFailure(streamFailed),
        onReply(signedLinkReceived),
        onFailure(signedLinkFailed),
        on(linkOpenFailed),
        onReply(switchOrgConfirmed),
        onFailure(switchOrgFailed),
        onReply(toggleAcknowledged, Draws::Never),
        onFailure(toggleFailed),
        onReply(latestVersion, Draws::Never),
        on(spinnerTick, Draws::Spinner),
        on(heroTick, Draws::Never),
        on(streamRetry, Draws::Never),
        on(toastClear),
        on(key),
        on(paste, Draws::Never),
        on(windowSize),
    };
    return *t;
  }
  // The change of each pushed event, reached only through ServiceEventMsg.
  static const Table& events() {
    static const auto* t = new Table{
        onEvent(statsTick),
        onEvent(agentsUpdated),
        onEvent(agentStateChanged),
        onEvent(daemonStateChanged),
        onEvent(configChanged),
        onEvent(enginesUpdated),
        onEvent(backendStatus),
        onEvent(eventConsumed, Draws::Never),
    };
    return *t;
  }
  // Whether a message drawn as d changes the frame.
  static bool draws(AppModel& m, Draws d) {
    switch (d) {
      case Draws::Always: return true;
      case Draws::Never: return false;
      case Draws::Spinner: {
        const bool pending = m.pendingSince().has_value();
        const bool changed = pending || m.spinnerWasPending_ || m.clockTextOnScreen() != m.drawnClockText_;
        m.spinnerWasPending_ = pending;
        return changed;
      }
    }
    return true;
  }
};

tui::Cmd AppModel::Update(const tui::Msg& msg) { return handleMessage(msg); }

tui::Cmd AppModel::handleMessage(const tui::Msg& msg) {
  const bool wasAccepted = link_.Accepted();
  tui::Cmd cmd;
  if (const auto* ev = msg.Get<ServiceEventMsg>()) {
    // Whatever the event and wherever it goes, the pump takes the next.
    cmd = tui::Batch({serviceEvent(*ev), pumpEventsCmd()});
  } else {
    const auto& table = MessageTable::table();
    const auto it = table.find(std::type_index(msg.Type()));
    if (it == table.end()) {
      // Anything else (the log viewer's own messages) goes to the log model
      // when it exists.
      viewChanged_ = hasLogs();
      cmd = hasLogs() ? tabRef(TabLogs).Update(msg) : tui::Cmd{};
      if (ViewChanged()) drawnClockText_ = clockTextOnScreen();
      return tui::Batch({std::move(cmd), rearmSpinner()});
    }
    const auto& entry = it->second;
    if (entry.reply != MessageTable::Reply::None) pendingReturned();
    // The service answered (its own error is an answer too).
    if (entry.reply != MessageTable::Reply::None || msg.Is<HandshakeCompletedMsg>()) {
      if (!entry.failure || fromService(*entry.failure(msg))) (void)link_.On(link::Heard{now()});
    }
    cmd = entry.apply(*this, msg);
    if (entry.reply == MessageTable::Reply::DashboardData) cmd = tui::Batch({std::move(cmd), dashboardDataReturned()});
    if (entry.failure) {
      cmd = tui::Batch({std::move(cmd), follow(link_.On(link::RequestFailed{timedOut(*entry.failure(msg))}))});
    }
    viewChanged_ = MessageTable::draws(*this, entry.draws);
  }
  if (pendingLink_ && ModalStack.empty()) {
    ModalStack.push_back(std::move(*pendingLink_));
    pendingLink_.reset();
  }
  // The link came or went: the banner and the status line change.
  if (link_.Accepted() != wasAccepted) viewChanged_ = true;
  // The frame this message asks for shows the clock's texts as they read
  // now.
  if (ViewChanged()) drawnClockText_ = clockTextOnScreen();
  return tui::Batch({std::move(cmd), rearmSpinner()});
}

tui::Cmd AppModel::serviceEvent(const ServiceEventMsg& ev) {
  switch (link_.Place(ev.Connection, ev.Frame)) {
    case EventPlace::Take:
      (void)link_.On(link::Heard{now()});
      return applyEvent(ev.Event);
    case EventPlace::TakeUnlessSuperseded:
      (void)link_.On(link::Heard{now()});
      if (!supersededByHandshake(ev.Event)) return applyEvent(ev.Event);
      break;
    case EventPlace::Hold:
      if (held_.size() >= kHeldEvents) {
        held_.pop_front();
        warnLimited("tui.held_event_dropped", {{"connection", ev.Connection}});
      }
      held_.push_back(ev);
      break;
    case EventPlace::Drop: break;
  }
  viewChanged_ = false;
  return {};
}

tui::Cmd AppModel::applyEvent(const tui::Msg& event) {
  const auto& events = MessageTable::events();
  const auto it = events.find(std::type_index(event.Type()));
  if (it == events.end()) {
    viewChanged_ = false;
    return {};
  }
  tui::Cmd cmd = it->second.apply(*this, event);
  viewChanged_ = MessageTable::draws(*this, it->second.draws);
  return cmd;
}

bool AppModel::supersededByHandshake(const tui::Msg& event) const {
  if (event.Is<AgentsUpdatedMsg>() || event.Is<AgentStateChangedMsg>() || event.Is<EnginesUpdatedMsg>()) return true;
  return event.Is<ConfigChangedMsg>() && acceptedHadToggles_;
}

tui::Cmd AppModel::replayHeld() {
  std::deque<ServiceEventMsg> held;
  held.swap(held_);
  std::vector<tui::Cmd> cmds;
  for (const auto& ev : held) cmds.push_back(serviceEvent(ev));
  return tui::Batch(std::move(cmds));
}

std::optional<std::chrono::steady_clock::duration> AppModel::spinnerDelay() const {
  if (pendingSince() || spinnerWasPending_ || DebugOn) return kSpinnerInterval;
  if (clockTextOnScreen().empty()) return std::nullopt;
  const auto in = tabRef(tab()).ClockTextChangesIn();
  if (!in) return std::nullopt;
  return std::min<std::chrono::steady_clock::duration>(*in, kClockRecheck);
}

tui::Cmd AppModel::rearmSpinner() {
  const auto delay = spinnerDelay();
  if (!delay) return {};
  const auto due = now() + *delay;
  if (spinnerArmed_ && spinnerDue_ <= due) return {};
  spinnerArmed_ = true;
  spinnerDue_ = due;
  return tick(*delay, PendingSpinnerTickMsg{++spinnerChain_});
}

std::string AppModel::clockTextOnScreen() const {
  if (!hasTabModel(tab()) || !ModalStack.empty() || width_ < kMinFrameWidth || height_ < kMinFrameHeight) return "";
  return tabRef(tab()).ClockText();
}

tui::Cmd AppModel::follow(const LinkStep& step) {
  switch (step.banner) {
    case LinkBanner::Keep: break;
    case LinkBanner::Lost: SetBanner({"ErrDaemonUnreachable"}); break;
    case LinkBanner::Refused: Banner = versionMismatchBanner(); break;
    case LinkBanner::Clear:
      if (Banner.Code.empty() || Banner.Code == "ErrDaemonUnreachable" || Banner == versionMismatchBanner()) {
        Banner = {};
      }
      break;
    case LinkBanner::ClearLost:
      if (Banner.Code == "ErrDaemonUnreachable") Banner = {};
      break;
  }
  if (step.moved) {
    logger_.Debug("tui.link", {{"phase", std::string(PhaseName(step.moved->first)) + " → " +
                                             std::string(PhaseName(step.moved->second))}});
  }
  // The Dashboard's status line says whether the link is up: never "live"
  // while no handshake is accepted.
  if ((step.up || step.down) && hasDashboard()) tabRef(TabDashboard).Apply(components::LinkSeen{link_.Accepted()});
  if (step.restartEnded) pendingReturned();
  if (step.cancelHandshake) handshakeCancel_.RequestStop();
  std::vector<tui::Cmd> cmds;
  if (step.restart) {
    // The tab bar's spinner shows that the restart is under way.
    markPending();
    cmds.push_back(restartAndHandshakeCmd());
  }
  if (step.handshake) cmds.push_back(handshakeCmd());
  if (step.retryIn) cmds.push_back(tick(*step.retryIn, HandshakeRetryMsg{link_.RetryChain()}));
  if (step.probe) cmds.push_back(probeCmd());
  if (step.quietIn) cmds.push_back(tick(*step.quietIn, QuietTickMsg{link_.QuietChain()}));
  return tui::Batch(std::move(cmds));
}

void AppModel::warnLimited(std::string_view msg, std::vector<logging::Attr> attrs) {
  logBudget_.Warn(logger_, msg, std::move(attrs), now());
}

bool AppModel::timedOut(const errors::Error& err) { return errors::Is(err, base::ErrDeadlineExceeded); }

bool AppModel::fromService(const errors::Error& err) {
  const auto env = errors::AsEnvelope(err);
  return env && env->Code != errors::ErrDaemonUnreachable;
}

tui::Cmd AppModel::startPump() {
  tui::Cmd pump;
  if (!pumpArmed_) {
    pump = pumpEventsCmd();
    pumpArmed_ = static_cast<bool>(pump);
  }
  return pump;
}

tui::Cmd AppModel::dashboardRefreshBatch() {
  if (!dashboardData_.Ask()) return {};
  return tui::Batch({heroMetricsCmd(), dashboardStatsCmd(types::WindowToday), dashboardStatsCmd(types::WindowLifetime),
                      lastForwardedAtCmd(), weeklyUsageCmd()});
}

tui::Cmd AppModel::dashboardDataReturned() {
  if (!dashboardData_.Returned() || !linked()) return {};
  return dashboardRefreshBatch();
}

}  // namespace brinwex::app
