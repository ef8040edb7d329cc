// The message loop: every message the program hands the root model, what
// it changes, what it logs and which commands follow.
#include "tui/keys.hpp"
#include "ui/app/model.hpp"

namespace brinwex::app {

tui::Cmd AppModel::Update(const tui::Msg& msg) { return handleMessage(msg); }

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

tui::Cmd AppModel::handleMessage(const tui::Msg& msg) {
  // Handshake.
  if (const auto* m = msg.Get<HandshakeCompletedMsg>()) {
    if (m->Result.Protocol != 1 || m->Result.Daemon.empty()) {
      Banner = versionMismatchBanner();
      logger_.Warn("tui.handshake_version_mismatch", {{"protocol", m->Result.Protocol}, {"daemon", m->Result.Daemon}});
      return {};
    }
    if (Banner.Code.empty() || Banner.Code == "ErrDaemonUnreachable") Banner = {};
    applyHandshake(m->Result, m->HasToggles);
    const types::Window window = sessionsView().ActiveWindow;
    return batchNonNil({streamStatsCmd(window), refreshAccountCmd(), heroMetricsCmd(),
                        dashboardStatsCmd(types::WindowToday), dashboardStatsCmd(types::WindowLifetime),
                        lastForwardedAtCmd(), weeklyUsageCmd(), pumpEventsCmd(), latestVersionCacheCmd(),
                        tick(kSpinnerInterval, PendingSpinnerTickMsg{})});
  }
  if (const auto* m = msg.Get<HandshakeFailedMsg>()) {
    SetBanner({"ErrDaemonUnreachable"});
    logger_.Warn("tui.handshake_failed", {{"err", m->Err}});
    return tick(kSpinnerInterval, PendingSpinnerTickMsg{});
  }

  // Pushed events: each one re-arms the pump once.
  if (const auto* m = msg.Get<StatsTickMsg>()) {
    applyStatsTick(m->Window, m->Snap);
    return pumpEventsCmd();
  }
  if (const auto* m = msg.Get<AgentsUpdatedMsg>()) {
    applyAgentsUpdated(m->Known, m->Configured, m->Running);
    return pumpEventsCmd();
  }
  if (const auto* m = msg.Get<AgentStateChangedMsg>()) {
    applyAgentStateChanged(m->Agent, m->State);
    return pumpEventsCmd();
  }
  if (const auto* m = msg.Get<DaemonStateChangedMsg>()) {
    applyDaemonStateChanged(m->Healthy, m->AuthState, m->Err);
    return pumpEventsCmd();
  }
  if (const auto* m = msg.Get<ConfigChangedMsg>()) {
    applyConfigChanged(m->Toggles);
    return pumpEventsCmd();
  }
  if (const auto* m = msg.Get<EnginesUpdatedMsg>()) {
    applyEnginesUpdated(m->Engines);
    return pumpEventsCmd();
  }
  if (const auto* m = msg.Get<BackendStatusChangedMsg>()) {
    applyBackendStatus(m->Status);
    return pumpEventsCmd();
  }
  if (msg.Is<IPCEventConsumedMsg>()) return pumpEventsCmd();

  // Request results.
  if (const auto* m = msg.Get<AccountRefreshedMsg>()) {
    applyAccountRefresh(m->Result);
    return {};
  }
  if (const auto* m = msg.Get<AccountRefreshFailedMsg>()) {
    logger_.Warn("tui.account_refresh_failed", {{"err", m->Err}});
    return {};
  }
  if (const auto* m = msg.Get<HeroMetricsLoadedMsg>()) {
    dashboardView().SetData(m->Result);
    return tab() == TabDashboard ? tick(kRefreshInterval, HeroMetricsTickMsg{}) : tui::Cmd{};
  }
  if (const auto* m = msg.Get<HeroMetricsFailedMsg>()) {
    dashboardView().SetError(m->Err.Text());
    logger_.Warn("tui.hero_metrics_failed", {{"err", m->Err}});
    return tab() == TabDashboard ? tick(kRefreshInterval, HeroMetricsTickMsg{}) : tui::Cmd{};
  }
  if (const auto* m = msg.Get<DashboardStatsLoadedMsg>()) {
    dashboardView().SetStats(m->Window, m->Result.Snap);
    return {};
  }
  if (const auto* m = msg.Get<DashboardStatsFailedMsg>()) {
    dashboardView().SetStatsError(m->Err.Text());
    logger_.Warn("tui.dashboard_stats_failed", {{"window", m->Window}, {"err", m->Err}});
    return {};
  }
  if (const auto* m = msg.Get<LastForwardedAtLoadedMsg>()) {
    dashboardView().SetLastForwardedAt(m->Result.AsOf, m->Result.DaemonSessionID);
    return {};
  }
  if (const auto* m = msg.Get<LastForwardedAtFailedMsg>()) {
    logger_.Debug("tui.last_forwarded_at_failed", {{"err", m->Err}});
    return {};
  }
  if (const auto* m = msg.Get<WeeklyUsageLoadedMsg>()) {
    dashboardView().SetWeeklyUsage(m->Result);
    return {};
  }
  if (const auto* m = msg.Get<WeeklyUsageFailedMsg>()) {
    logger_.Debug("tui.weekly_usage_failed", {{"err", m->Err}});
    return {};
  }
  if (const auto* m = msg.Get<StatsStreamOpenedMsg>()) {
    statsStreamID_ = m->StreamID;
    sessionsView().TickActive = true;
    return {};
  }
  if (const auto* m = msg.Get<StatsStreamFailedMsg>()) {
    statsStreamID_.clear();
    sessionsView().TickActive = false;
    logger_.Warn("tui.stats_stream_failed", {{"err", m->Err}});
    return tick(kStreamRetryDelay, StatsStreamRetryMsg{});
  }
  if (const auto* m = msg.Get<SignedLinkReceivedMsg>()) {
    if (ModalStack.empty()) {
      ModalStack.push_back({ModalPaymentRedirect, m->URL, std::string("account/") + m->Destination});
    }
    return {};
  }
  if (msg.Is<SignedLinkFailedMsg>()) return ShowToast(ToastError, ToastSignedLinkFailed);
  if (const auto* m = msg.Get<LinkOpenFailedMsg>()) {
    logger_.Warn("tui.open_link_failed", {{"err", m->Err}});
    return ShowToast(ToastError, ToastLinkOpenFailed);
  }
  if (const auto* m = msg.Get<SwitchOrgConfirmedMsg>()) {
    auto& acct = accountView();
    applyAccountRefresh(types::RefreshAccountResult{m->Result.Account, acct.Plan, acct.Usage});
    return ShowToast(ToastSuccess, ToastOrgSwitched);
  }
  if (const auto* m = msg.Get<SwitchOrgFailedMsg>()) {
    logger_.Warn("tui.switch_org_failed", {{"org_id", m->OrgID}, {"err", m->Err}});
    return ShowToast(ToastError, ToastOrgSwitchFailed);
  }
  if (msg.Is<SetToggleAcknowledgedMsg>()) return {};
  if (const auto* m = msg.Get<SetToggleFailedMsg>()) {
    revertToggle(*m);
    return ShowToast(ToastError, ToastToggleReverted);
  }
  if (const auto* m = msg.Get<LatestVersionCachedMsg>()) {
    latestVersion_ = m->Latest;
    return {};
  }

  // Timers.
  if (msg.Is<PendingSpinnerTickMsg>()) return tick(kSpinnerInterval, PendingSpinnerTickMsg{});
  if (msg.Is<HeroMetricsTickMsg>()) {
    if (tab() != TabDashboard) return {};
    return dashboardRefreshBatch();
  }
  if (msg.Is<StatsStreamRetryMsg>()) {
    if (tab() == TabSessions && statsStreamID_.empty()) return streamStatsCmd(sessionsView().ActiveWindow);
    return {};
  }
  if (msg.Is<ToastClearMsg>()) {
    if (!Toasts.empty()) Toasts.erase(Toasts.begin());
    return {};
  }

  // The program's own messages.
  if (const auto* k = msg.Get<tui::KeyMsg>()) return handleKey(k->String());
  if (const auto* w = msg.Get<tui::WindowSizeMsg>()) {
    width_ = w->width;
    height_ = w->height;
    return {};
  }
  if (logs_) return logs_->Update(msg);
  return {};
}

}  // namespace brinwex::app
