// Where the handshake, pushed events and the account refresh go: each
// piece to the tab model that keeps it, through the tab contract's Apply
// (the agent rows, engines and toggles to the shared engines model, the
// statistics to the Engines tab, the account to Settings and the
// Dashboard), and the service's health into the banner. Only the account
// gives a command: the one that writes the Dashboard intro's flag, when the
// intro first shows.
#include "ui/app/model.hpp"

namespace brinwex::app {

void AppModel::applyHandshake(const types::HandshakeResult& result, bool hasToggles) {
  const TabRef matrix = tabRef(TabEngines);
  matrix.Apply(components::AgentsSeen{result.Agents.Configured, result.Agents.Running});
  matrix.Apply(components::EnginesSeen{result.Engines});
  if (hasToggles) matrix.Apply(components::TogglesSeen{result.Toggles});
}

void AppModel::applyAgentsUpdated(const std::vector<types::Agent>& /*known*/,
                                  const std::vector<types::Agent>& configured,
                                  const std::vector<types::Agent>& running) {
  tabRef(TabEngines).Apply(components::AgentsSeen{configured, running});
}

void AppModel::applyAgentStateChanged(const types::AgentID& agent, const types::AgentLifecycleState& state) {
  tabRef(TabEngines).Apply(components::AgentStateSeen{agent, state});
}

void AppModel::applyDaemonStateChanged(bool healthy, const types::AuthStateValue& auth,
                                       const std::optional<std::string>& code) {
  if (auth == types::AuthStateExpired) {
    SetBanner({"ErrAuthExpired"});
    return;
  }
  if (code && !code->empty()) {
    SetBanner({*code});
    return;
  }
  if (healthy) {
    if (Banner.Code == "ErrDaemonUnreachable" || Banner.Code == "ErrAuthExpired") Banner = {};
    dismissedBannerCode_.clear();
  }
}

void AppModel::applyStatsTick(const types::Window& window, const types::StatsSnapshot& snap) {
  tabRef(TabSessions).Apply(components::StatsTicked{window, snap});
}

void AppModel::applyConfigChanged(const std::optional<types::ToggleMatrix>& toggles) {
  if (toggles) tabRef(TabEngines).Apply(components::TogglesSeen{*toggles});
}

void AppModel::applyEnginesUpdated(const std::vector<types::Engine>& list) {
  tabRef(TabEngines).Apply(components::EnginesSeen{list});
}

void AppModel::applyBackendStatus(const types::BackendStatus& status) {
  if (status == types::BackendOffline) {
    if (Banner.Code != "ErrDaemonUnreachable") Banner = backendOfflineBanner();
  } else if (status == types::BackendDegraded) {
    if (Banner.Code != "ErrDaemonUnreachable") Banner = backendDegradedBanner();
  } else if (status == types::BackendConnected) {
    if (Banner.Code == "BackendStatusDegraded" || Banner.Code == "BackendStatusOffline") Banner = {};
  }
}

tui::Cmd AppModel::applyAccountRefresh(const types::RefreshAccountResult& result) {
  reportedAccount_ = result.Account;
  tabRef(TabAccount).Apply(components::AccountSeen{result});
  return tabRef(TabDashboard).Apply(components::AccountSeen{result});
}

tui::Cmd AppModel::applyOrgSwitched(const types::Account& account) {
  reportedAccount_ = account;
  tabRef(TabAccount).Apply(components::OrgSwitched{account});
  return tabRef(TabDashboard).Apply(components::OrgSwitched{account});
}

}  // namespace brinwex::app
