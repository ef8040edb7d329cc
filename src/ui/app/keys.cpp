// Key handling in its fixed order: the global keys (tab digits, the help
// chord, quit, esc, tab switching), the banner keys, the open modal, then
// the active tab's model; and the commands that follow a change of tab or a
// tab's action.
#include "tui/sanitize.hpp"
#include "ui/app/model.hpp"
#include "ui/app/restart.hpp"

namespace brinwex::app {
namespace {

bool modalOnTop(const std::vector<Modal>& stack, const char* kind) {
  return !stack.empty() && stack.back().Kind == kind;
}

}  // namespace

tui::Cmd AppModel::handleKey(const std::string& key) {
  if (auto cmd = globalKey(key)) return std::move(*cmd);
  DebugView.HelpChord = false;
  if (auto cmd = bannerKey(key)) return std::move(*cmd);
  if (!ModalStack.empty()) return modalKey(key);
  if (key == "down") NavFocused = false;
  return batchNonNil({tabModelKey(key), applyTabActions()});
}

std::optional<tui::Cmd> AppModel::globalKey(const std::string& key) {
  // Digits jump to a tab.
  if (key.size() == 1 && key[0] >= '1' && key[0] <= '5') {
    const int idx = key[0] - '1';
    if (idx < static_cast<int>(Tabs.size())) ActiveTab = idx;
    return tabFocusCmd();
  }
  if (key == "?" || (DebugView.HelpChord && (key == "d" || key == "v"))) return helpKey(key);
  // Quit from anywhere.
  if (key == "q" || key == "ctrl+c") return tui::Quit();
  // esc closes the modal, else drops the oldest toast.
  if (key == "esc") {
    if (!ModalStack.empty()) {
      ModalStack.pop_back();
    } else if (!Toasts.empty()) {
      Toasts.erase(Toasts.begin());
    }
    return tui::Cmd{};
  }
  if (key == "tab" || key == "shift+tab" || key == "left" || key == "right") return tabSwitchKey(key);
  return std::nullopt;
}

tui::Cmd AppModel::helpKey(const std::string& key) {
  // "?" toggles the help overlay and starts the chord.
  if (key == "?") {
    if (!ModalStack.empty() && ModalStack.back().Kind != ModalHelp) return {};
    DebugView.HelpChord = true;
    if (modalOnTop(ModalStack, ModalHelp)) {
      ModalStack.pop_back();
    } else {
      ModalStack.push_back({ModalHelp, "Help", "global/help"});
    }
    return {};
  }
  // The chord's second key.
  DebugView.HelpChord = false;
  if (key == "d") {
    DebugOn = !DebugOn;
    return {};
  }
  if (modalOnTop(ModalStack, ModalHelp)) ModalStack.pop_back();
  if (ModalStack.empty()) ModalStack.push_back({ModalVersion, "brinwex " + version_, "global/version"});
  return {};
}

tui::Cmd AppModel::tabSwitchKey(const std::string& key) {
  const int n = static_cast<int>(Tabs.size());
  // On Settings' focused button row the four keys move between buttons
  // ("tab/→: next button"); they switch tabs from the tab bar.
  if (ModalStack.empty() && tab() == TabAccount && accountView().ButtonRowFocused) {
    (void)tabRef(TabAccount).HandleKey(key);
    return applyTabActions();
  }
  if (n > 0) {
    if (key == "tab" || key == "right") {
      ActiveTab = (ActiveTab + 1) % n;
    } else {
      ActiveTab = (ActiveTab + n - 1) % n;
    }
    if (ActiveTab < 0) ActiveTab += n;
  }
  NavFocused = true;
  accountView().ButtonRowFocused = false;
  sessionsView().RowFocused = false;
  return tabFocusCmd();
}

std::optional<tui::Cmd> AppModel::bannerKey(const std::string& key) {
  // Retry on the banner.
  if (key == "r" && Banner.Visible && Banner.Retryable) {
    if (Banner.Code == "ErrAuthExpired") return linked() ? refreshAccountCmd() : tui::Cmd{};
    if (Banner.Code == "ErrVersionMismatch") return handshakeOut_ ? tui::Cmd{} : startHandshake();
    if (Banner.Code == "BackendStatusDegraded" || Banner.Code == "BackendStatusOffline") {
      if (!linked()) return tui::Cmd{};
      return batchNonNil({streamStatsCmd(sessionsView().ActiveWindow), refreshAccountCmd()});
    }
    if (Banner.Code == "ErrDaemonUnreachable") {
      // One restart at a time: another "r" while it runs starts nothing.
      if (restarting_) return tui::Cmd{};
      restarting_ = true;
      // The tab bar's spinner shows that the restart is under way.
      markPending();
      return restartAndHandshakeCmd();
    }
  }
  // Dismiss the banner.
  if (key == "x" && Banner.Visible) {
    dismissedBannerCode_ = Banner.Code;
    Banner = {};
    return tui::Cmd{};
  }
  return std::nullopt;
}

tui::Cmd AppModel::modalKey(const std::string& key) {
  // The open modal takes every other key.
  if (ModalStack.back().Kind == ModalSwitchOrg) return handleSwitchOrgModalKey(key);
  if (ModalStack.back().Kind == ModalPaymentRedirect && key == "enter") {
    const std::string url = ModalStack.back().Title;
    ModalStack.pop_back();
    if (auto refusal = linkRefusal(url)) return ShowToast(ToastError, std::move(*refusal));
    return openLinkCmd(url);
  }
  return {};
}

tui::Cmd AppModel::tabModelKey(const std::string& key) {
  const Tab cur = tab();
  if (cur == TabDashboard) {
    // The Dashboard takes no keys but its footer's "r: refresh": the data
    // entering the tab fetches.
    if (key == "r") return enterTabCmd(TabDashboard);
    if (key == "up" || key == "k") NavFocused = true;
    return {};
  }
  if (cur == TabSessions || cur == TabAccount) {
    (void)tabRef(cur).HandleKey(key);
    // Climbing out of the tab's content (or finding none to climb out of)
    // focuses the tab bar, so something always has the focus.
    const bool inside = cur == TabSessions ? sessionsView().RowFocused : accountView().ButtonRowFocused;
    if ((key == "up" || key == "k") && !inside) NavFocused = true;
    return {};
  }
  if (cur == TabEngines) {
    auto& eng = *enginesView();
    (void)eng.HandleKey(key);
    if (eng.LastAction == engines::ActionToggleCell && eng.Focus.Row >= 0 &&
        eng.Focus.Row < static_cast<int>(eng.Agents.size()) && eng.Focus.Col >= 0 &&
        eng.Focus.Col < static_cast<int>(eng.Engines.size())) {
      const auto& row = eng.Agents[eng.Focus.Row];
      const auto& engine = eng.Engines[eng.Focus.Col];
      const bool on = eng.IsOn(eng.Focus.Row, eng.Focus.Col);
      auto toast = ShowToast(ToastSuccess, tui::Sanitize(row.Name) + " turned " + (on ? "on" : "off"));
      return batchNonNil({std::move(toast), setToggleCmd(row.ID, engine.ID, on)});
    }
    return {};
  }
  if (cur == TabLogs) (void)tabRef(cur).HandleKey(key);
  return {};
}

tui::Cmd AppModel::tabFocusCmd() {
  const Tab cur = tab();
  if (cur == previousTab_) return {};
  const Tab prev = previousTab_;
  previousTab_ = cur;
  tui::Cmd cancel;
  if (prev == TabSessions && !statsStreamID_.empty()) {
    // Without an accepted handshake on this connection the stream is gone
    // with the one it was opened on: nothing to cancel.
    if (linked()) cancel = cancelStreamCmd();
    statsStreamID_.clear();
    sessionsView().TickActive = false;
  }
  return batchNonNil({std::move(cancel), enterTabCmd(cur)});
}

tui::Cmd AppModel::enterTabCmd(const Tab& t) {
  if (t == TabLogs) return tabRef(TabLogs).Init();
  // No data before the service has accepted a handshake.
  if (!linked()) return {};
  if (t == TabDashboard) return dashboardRefreshBatch();
  if (t == TabSessions) return streamStatsCmd(sessionsView().ActiveWindow);
  if (t == TabAccount) return refreshAccountCmd();
  return {};
}

tui::Cmd AppModel::applyTabActions() {
  const Tab cur = tab();
  if (cur == TabSessions) {
    auto& s = sessionsView();
    tui::Cmd cmd;
    if (s.LastAction == sessions::ActionRefresh) {
      // Re-open the stream: the open one (if any) is cancelled first.
      tui::Cmd cancel;
      if (!statsStreamID_.empty() && linked()) cancel = cancelStreamCmd();
      statsStreamID_.clear();
      s.TickActive = false;
      cmd = batchNonNil({std::move(cancel), enterTabCmd(TabSessions)});
    }
    if (s.LastAction == sessions::ActionToggleCompressor) {
      const types::AgentID agent = s.AgentSlug();
      const auto& toggles = enginesView()->Toggles;
      bool on = false;
      if (auto a = toggles.find(agent); a != toggles.end()) {
        if (auto e = a->second.find(types::EngineCompressor); e != a->second.end()) on = e->second;
      }
      cmd = setToggleCmd(agent, types::EngineCompressor, on);
    }
    s.LastAction.clear();
    return cmd;
  }
  if (cur == TabAccount) {
    auto& a = accountView();
    if (a.LastAction == account::ActionSwitchOrg) {
      a.LastAction.clear();
      switchOrgFocus_ = 0;
      const auto& orgs = a.Account.Orgs;
      for (size_t i = 0; i < orgs.size(); ++i) {
        if (orgs[i].ID == a.Account.ActiveOrgID) {
          switchOrgFocus_ = static_cast<int>(i);
          break;
        }
      }
      if (ModalStack.empty()) ModalStack.push_back({ModalSwitchOrg, "Switch organization", "account/switch-org"});
      return {};
    }
    if (a.LastAction == account::ActionManageBilling) {
      a.LastAction.clear();
      return requestSignedLinkCmd(types::LinkBilling);
    }
    if (a.LastAction == account::ActionOpenDashboard) {
      a.LastAction.clear();
      return requestSignedLinkCmd(types::LinkDashboard);
    }
    return {};
  }
  if (cur == TabEngines) {
    auto& eng = *enginesView();
    const std::string action = eng.LastAction;
    eng.LastAction.clear();
    const int rows = static_cast<int>(eng.Agents.size());
    const int cols = static_cast<int>(eng.Engines.size());
    if (action == engines::ActionToggleCol) {
      if (eng.Focus.Col < 0 || eng.Focus.Col >= cols) return {};
      std::vector<tui::Cmd> cmds;
      for (int r = 0; r < rows; ++r) {
        cmds.push_back(setToggleCmd(eng.Agents[r].ID, eng.Engines[eng.Focus.Col].ID, eng.IsOn(r, eng.Focus.Col)));
      }
      return batchNonNil(std::move(cmds));
    }
    if (action == engines::ActionToggleRow) {
      if (eng.Focus.Row < 0 || eng.Focus.Row >= rows) return {};
      std::vector<tui::Cmd> cmds;
      for (int c = 0; c < cols; ++c) {
        cmds.push_back(setToggleCmd(eng.Agents[eng.Focus.Row].ID, eng.Engines[c].ID, eng.IsOn(eng.Focus.Row, c)));
      }
      return batchNonNil(std::move(cmds));
    }
    if (action == engines::ActionOpenDetails) {
      if (ModalStack.empty()) {
        std::string title = "Engine details";
        if (eng.Focus.Col >= 0 && eng.Focus.Col < cols) title = eng.Engines[eng.Focus.Col].Name;
        ModalStack.push_back({ModalEngineDetails, title, "engines/details"});
      }
      return {};
    }
    return {};
  }
  return {};
}

tui::Cmd AppModel::handleSwitchOrgModalKey(const std::string& key) {
  const auto& acct = accountView().Account;
  const int n = static_cast<int>(acct.Orgs.size());
  if (n == 0) {
    if (key == "enter") ModalStack.pop_back();
    return {};
  }
  if (key == "j" || key == "down") {
    if (switchOrgFocus_ < n - 1) ++switchOrgFocus_;
    return {};
  }
  if (key == "k" || key == "up") {
    if (switchOrgFocus_ > 0) --switchOrgFocus_;
    return {};
  }
  if (key == "enter") {
    if (switchOrgFocus_ < 0 || switchOrgFocus_ >= n) return {};
    ModalStack.pop_back();
    const types::OrgID id = acct.Orgs[switchOrgFocus_].ID;
    if (id == acct.ActiveOrgID) return {};
    return switchOrgCmd(id);
  }
  return {};
}

tui::Cmd AppModel::openLinkCmd(const std::string& url) const {
  return [open = options_.openURL, url]() -> std::optional<tui::Msg> {
    if (auto err = open(url)) return tui::Msg(LinkOpenFailedMsg{err});
    return std::nullopt;
  };
}

}  // namespace brinwex::app
