// How the handshake, pushed events and the account refresh fold into the
// tab models and the banner. Only the account gives a command: the one
// that writes the Dashboard intro's flag, when the intro first shows.
#include <set>

#include "ui/app/model.hpp"

namespace brinwex::app {
namespace {

std::vector<engines::AgentRow> buildAgentRows(const std::vector<types::Agent>& configured,
                                              const std::vector<types::Agent>& running) {
  std::set<types::AgentID> runningIDs;
  for (const auto& a : running) runningIDs.insert(a.ID);
  std::set<types::AgentID> seen;
  std::vector<engines::AgentRow> rows;
  for (const auto& a : configured) {
    if (!seen.insert(a.ID).second) continue;
    rows.push_back({a.ID, a.Name, runningIDs.count(a.ID) > 0});
  }
  for (const auto& a : running) {
    if (!seen.insert(a.ID).second) continue;
    rows.push_back({a.ID, a.Name, true});
  }
  return rows;
}

}  // namespace

void AppModel::applyHandshake(const types::HandshakeResult& result, bool hasToggles) {
  auto& eng = *enginesView();
  eng.Agents = buildAgentRows(result.Agents.Configured, result.Agents.Running);
  eng.Engines = result.Engines;
  if (hasToggles) eng.Toggles = result.Toggles;
}

void AppModel::applyAgentsUpdated(const std::vector<types::Agent>& /*known*/,
                                  const std::vector<types::Agent>& configured,
                                  const std::vector<types::Agent>& running) {
  enginesView()->Agents = buildAgentRows(configured, running);
}

void AppModel::applyAgentStateChanged(const types::AgentID& agent, const types::AgentLifecycleState& state) {
  const bool running = state == types::AgentStateEnteredRunning;
  for (auto& row : enginesView()->Agents) {
    if (row.ID == agent) {
      row.Running = running;
      return;
    }
  }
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
  sessionsView().SetSnapshot(window, snap);
}

void AppModel::applyConfigChanged(const std::optional<types::ToggleMatrix>& toggles) {
  if (toggles) enginesView()->Toggles = *toggles;
}

void AppModel::applyEnginesUpdated(const std::vector<types::Engine>& list) { enginesView()->Engines = list; }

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
  auto& acct = accountView();
  acct.Account = result.Account;
  acct.Plan = result.Plan;
  acct.Usage = result.Usage;
  return tabRef(TabDashboard).Apply(components::AccountSeen{result});
}

}  // namespace brinwex::app
