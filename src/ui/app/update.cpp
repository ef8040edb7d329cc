// The message loop: every message the program hands the root model, what
// it changes, what it logs and which commands follow. One table keyed by
// the message's type holds the handling of each; a pushed event applies its
// change and then re-arms the event pump, written once in Update.
#include <functional>
#include <typeindex>
#include <unordered_map>

#include "tui/keys.hpp"
#include "ui/app/model.hpp"

namespace brinwex::app {

// The handlers of the table: free functions with access to the model.
struct MessageTable {
  struct Entry {
    std::function<tui::Cmd(AppModel&, const tui::Msg&)> apply;
    // A pushed event: the pump is re-armed once after it.
    bool event = false;
  };
  using Table = std::unordered_map<std::type_index, Entry>;

  template <class M>
  static Table::value_type on(tui::Cmd (*handle)(AppModel&, const M&)) {
    return {std::type_index(typeid(M)),
            Entry{[handle](AppModel& m, const tui::Msg& msg) { return handle(m, msg.As<M>()); }, false}};
  }
  template <class M>
  static Table::value_type onEvent(void (*apply)(AppModel&, const M&)) {
    return {std::type_index(typeid(M)), Entry{[apply](AppModel& m, const tui::Msg& msg) {
                                                apply(m, msg.As<M>());
                                                return tui::Cmd{};
                                              },
                                              true}};
  }

  // ---- Handshake.
  static tui::Cmd handshakeCompleted(AppModel& m, const HandshakeCompletedMsg& r) {
    if (r.Result.Protocol != 1 || r.Result.Daemon.empty()) {
      m.Banner = versionMismatchBanner();
      m.logger_.Warn("tui.handshake_version_mismatch", {{"protocol", r.Result.Protocol}, {"daemon", r.Result.Daemon}});
      return {};
    }
    if (m.Banner.Code.empty() || m.Banner.Code == "ErrDaemonUnreachable") m.Banner = {};
    m.applyHandshake(r.Result, r.HasToggles);
    const types::Window window = m.sessionsView().ActiveWindow;
    return batchNonNil({m.streamStatsCmd(window), m.refreshAccountCmd(), m.heroMetricsCmd(),
                        m.dashboardStatsCmd(types::WindowToday), m.dashboardStatsCmd(types::WindowLifetime),
                        m.lastForwardedAtCmd(), m.weeklyUsageCmd(), m.pumpEventsCmd(), m.latestVersionCacheCmd(),
                        m.tick(kSpinnerInterval, PendingSpinnerTickMsg{})});
  }
  static tui::Cmd handshakeFailed(AppModel& m, const HandshakeFailedMsg& r) {
    m.SetBanner({"ErrDaemonUnreachable"});
    m.logger_.Warn("tui.handshake_failed", {{"err", r.Err}});
    return m.tick(kSpinnerInterval, PendingSpinnerTickMsg{});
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
  static void eventConsumed(AppModel&, const IPCEventConsumedMsg&) {}

  // ---- Request results.
  static tui::Cmd accountRefreshed(AppModel& m, const AccountRefreshedMsg& r) {
    m.applyAccountRefresh(r.Result);
    return {};
  }
  static tui::Cmd accountRefreshFailed(AppModel& m, const AccountRefreshFailedMsg& r) {
    m.logger_.Warn("tui.account_refresh_failed", {{"err", r.Err}});
    return {};
  }
  static tui::Cmd heroLoaded(AppModel& m, const HeroMetricsLoadedMsg& r) {
    m.dashboardView().SetData(r.Result);
    return m.tab() == TabDashboard ? m.tick(kRefreshInterval, HeroMetricsTickMsg{}) : tui::Cmd{};
  }
  static tui::Cmd heroFailed(AppModel& m, const HeroMetricsFailedMsg& r) {
    m.dashboardView().SetError(r.Err.Text());
    m.logger_.Warn("tui.hero_metrics_failed", {{"err", r.Err}});
    return m.tab() == TabDashboard ? m.tick(kRefreshInterval, HeroMetricsTickMsg{}) : tui::Cmd{};
  }
  static tui::Cmd statsLoaded(AppModel& m, const DashboardStatsLoadedMsg& r) {
    m.dashboardView().SetStats(r.Window, r.Result.Snap);
    return {};
  }
  static tui::Cmd statsFailed(AppModel& m, const DashboardStatsFailedMsg& r) {
    m.dashboardView().SetStatsError(r.Err.Text());
    m.logger_.Warn("tui.dashboard_stats_failed", {{"window", r.Window}, {"err", r.Err}});
    return {};
  }
  static tui::Cmd lastForwardedLoaded(AppModel& m, const LastForwardedAtLoadedMsg& r) {
    m.dashboardView().SetLastForwardedAt(r.Result.AsOf, r.Result.DaemonSessionID);
    return {};
  }
  static tui::Cmd lastForwardedFailed(AppModel& m, const LastForwardedAtFailedMsg& r) {
    m.logger_.Debug("tui.last_forwarded_at_failed", {{"err", r.Err}});
    return {};
  }
  static tui::Cmd weeklyLoaded(AppModel& m, const WeeklyUsageLoadedMsg& r) {
    m.dashboardView().SetWeeklyUsage(r.Result);
    return {};
  }
  static tui::Cmd weeklyFailed(AppModel& m, const WeeklyUsageFailedMsg& r) {
    m.logger_.Debug("tui.weekly_usage_failed", {{"err", r.Err}});
    return {};
  }
  static tui::Cmd streamOpened(AppModel& m, const StatsStreamOpenedMsg& r) {
    m.statsStreamID_ = r.StreamID;
    m.sessionsView().TickActive = true;
    return {};
  }
  static tui::Cmd streamFailed(AppModel& m, const StatsStreamFailedMsg& r) {
    m.statsStreamID_.clear();
    m.sessionsView().TickActive = false;
    m.logger_.Warn("tui.stats_stream_failed", {{"err", r.Err}});
    return m.tick(kStreamRetryDelay, StatsStreamRetryMsg{});
  }
  static tui::Cmd signedLinkReceived(AppModel& m, const SignedLinkReceivedMsg& r) {
    if (m.ModalStack.empty()) {
      m.ModalStack.push_back({ModalPaymentRedirect, r.URL, std::string("account/") + r.Destination});
    }
    return {};
  }
  static tui::Cmd signedLinkFailed(AppModel& m, const SignedLinkFailedMsg&) {
    return m.ShowToast(ToastError, ToastSignedLinkFailed);
  }
  static tui::Cmd linkOpenFailed(AppModel& m, const LinkOpenFailedMsg& r) {
    m.logger_.Warn("tui.open_link_failed", {{"err", r.Err}});
    return m.ShowToast(ToastError, ToastLinkOpenFailed);
  }
  static tui::Cmd switchOrgConfirmed(AppModel& m, const SwitchOrgConfirmedMsg& r) {
    auto& acct = m.accountView();
    m.applyAccountRefresh(types::RefreshAccountResult{r.Result.Account, acct.Plan, acct.Usage});
    return m.ShowToast(ToastSuccess, ToastOrgSwitched);
  }
  static tui::Cmd switchOrgFailed(AppModel& m, const SwitchOrgFailedMsg& r) {
    m.logger_.Warn("tui.switch_org_failed", {{"org_id", r.OrgID}, {"err", r.Err}});
    return m.ShowToast(ToastError, ToastOrgSwitchFailed);
  }
  static tui::Cmd toggleAcknowledged(AppModel&, const SetToggleAcknowledgedMsg&) { return {}; }
  static tui::Cmd toggleFailed(AppModel& m, const SetToggleFailedMsg& r) {
    m.revertToggle(r);
    return m.ShowToast(ToastError, ToastToggleReverted);
  }
  static tui::Cmd latestVersion(AppModel& m, const LatestVersionCachedMsg& r) {
    m.latestVersion_ = r.Latest;
    return {};
  }

  // ---- Timers.
  static tui::Cmd spinnerTick(AppModel& m, const PendingSpinnerTickMsg&) {
    return m.tick(kSpinnerInterval, PendingSpinnerTickMsg{});
  }
  static tui::Cmd heroTick(AppModel& m, const HeroMetricsTickMsg&) {
    if (m.tab() != TabDashboard) return {};
    return m.dashboardRefreshBatch();
  }
  static tui::Cmd streamRetry(AppModel& m, const StatsStreamRetryMsg&) {
    if (m.tab() == TabSessions && m.statsStreamID_.empty()) return m.streamStatsCmd(m.sessionsView().ActiveWindow);
    return {};
  }
  static tui::Cmd toastClear(AppModel& m, const ToastClearMsg&) {
    if (!m.Toasts.empty()) m.Toasts.erase(m.Toasts.begin());
    return {};
  }

  // ---- The program's own messages.
  static tui::Cmd key(AppModel& m, const tui::KeyMsg& k) { return m.handleKey(k.String()); }
  static tui::Cmd windowSize(AppModel& m, const tui::WindowSizeMsg& w) {
    m.width_ = w.width;
    m.height_ = w.height;
    return {};
  }

  static const Table& table() {
    static const auto* t = new Table{
        on(handshakeCompleted),
        on(handshakeFailed),
        onEvent(statsTick),
        onEvent(agentsUpdated),
        onEvent(agentStateChanged),
        onEvent(daemonStateChanged),
        onEvent(configChanged),
        onEvent(enginesUpdated),
        onEvent(backendStatus),
        onEvent(eventConsumed),
        on(accountRefreshed),
        on(accountRefreshFailed),
        on(heroLoaded),
        on(heroFailed),
        on(statsLoaded),
        on(statsFailed),
        on(lastForwardedLoaded),
        on(lastForwardedFailed),
        on(weeklyLoaded),
        on(weeklyFailed),
        on(streamOpened),
        on(streamFailed),
        on(signedLinkReceived),
        on(signedLinkFailed),
        on(linkOpenFailed),
        on(switchOrgConfirmed),
        on(switchOrgFailed),
        on(toggleAcknowledged),
        on(toggleFailed),
        on(latestVersion),
        on(spinnerTick),
        on(heroTick),
        on(streamRetry),
        on(toastClear),
        on(key),
        on(windowSize),
    };
    return *t;
  }
};

tui::Cmd AppModel::Update(const tui::Msg& msg) { return handleMessage(msg); }

tui::Cmd AppModel::handleMessage(const tui::Msg& msg) {
  const auto& table = MessageTable::table();
  const auto it = table.find(std::type_index(msg.Type()));
  if (it == table.end()) {
    // Anything else (the log viewer's own messages) goes to the log model
    // when it exists.
    if (logs_) return logs_->Update(msg);
    return {};
  }
  tui::Cmd cmd = it->second.apply(*this, msg);
  if (it->second.event) cmd = batchNonNil({std::move(cmd), pumpEventsCmd()});
  return cmd;
}

tui::Cmd AppModel::dashboardRefreshBatch() {
  return batchNonNil({heroMetricsCmd(), dashboardStatsCmd(types::WindowToday), dashboardStatsCmd(types::WindowLifetime),
                      lastForwardedAtCmd(), weeklyUsageCmd()});
}

void AppModel::revertToggle(const SetToggleFailedMsg& m) {
  auto& eng = *enginesView();
  bool agentMatch = false;
  bool engineMatch = false;
  for (const auto& row : eng.Agents) agentMatch = agentMatch || row.ID == m.Agent;
  for (const auto& e : eng.Engines) engineMatch = engineMatch || e.ID == m.Engine;
  if (agentMatch && engineMatch) eng.Toggles[m.Agent][m.Engine] = !m.On;
}

}  // namespace brinwex::app
