// Key handling in its fixed order: the global keys (tab digits, the help
// chord, quit, esc, tab switching), the banner keys, the open modal, then
// the active tab's model; and the commands that follow a change of tab or
// what a tab's key asked for (its components::Intent).
#include <variant>

#include "ui/app/model.hpp"
#include "ui/app/restart.hpp"

namespace brinwex::app {
namespace {

bool modalOnTop(const std::vector<Modal>& stack, ModalKind kind) { return !stack.empty() && stack.back().Kind == kind; }

}  // namespace

tui::Cmd AppModel::handleKey(const std::string& key) {
  if (auto cmd = globalKey(key)) return std::move(*cmd);
  DebugView.HelpChord = false;
  if (auto cmd = bannerKey(key)) return std::move(*cmd);
  if (!ModalStack.empty()) return modalKey(key);
  if (key == "down") NavFocused = false;
  return tabModelKey(key);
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
  // The active tab may take the key first (Settings' button row moves
  // between its buttons), unless a modal is open.
  if (ModalStack.empty() && hasTabModel(tab())) {
    const components::Intent intent = tabRef(tab()).TabKey(key);
    if (components::Consumed(intent)) return applyIntent(intent);
  }
  if (n > 0) {
    if (key == "tab" || key == "right") {
      ActiveTab = (ActiveTab + 1) % n;
    } else {
      ActiveTab = (ActiveTab + n - 1) % n;
    }
    if (ActiveTab < 0) ActiveTab += n;
  }
  // The tab bar has the focus: no tab keeps one inside. The new tab's
  // model is made now, if it is new, so that the first frame shows its
  // footer hints.
  NavFocused = true;
  (void)tabRef(tab());
  for (const Tab t : {TabDashboard, TabSessions, TabAccount, TabEngines, TabLogs}) {
    if (hasTabModel(t)) tabRef(t).Blur();
  }
  return tabFocusCmd();
}

std::optional<tui::Cmd> AppModel::bannerKey(const std::string& key) {
  // Retry on the banner.
  if (key == "r" && Banner.Visible && Banner.Retryable) {
    if (Banner.Code == "ErrAuthExpired") return linked() ? refreshAccountCmd() : tui::Cmd{};
    if (Banner.Code == "ErrVersionMismatch") return follow(link_.On(link::HandshakeAsked{}));
    if (Banner.Code == "BackendStatusDegraded" || Banner.Code == "BackendStatusOffline") {
      if (!linked()) return tui::Cmd{};
      return tui::Batch({askStream(), refreshAccountCmd()});
    }
    if (Banner.Code == "ErrDaemonUnreachable") return follow(link_.On(link::RestartAsked{}));
  }
  // Dismiss the banner.
  if (key == "x" && Banner.Visible) {
    if (Banner.Code == "ErrVersionMismatch") (void)link_.On(link::RefusalDismissed{});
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
  // The Dashboard takes no keys but its footer's "r: refresh": the data
  // entering the tab fetches.
  if (cur == TabDashboard && key == "r") return enterTabCmd(TabDashboard);
  const components::Intent intent = tabRef(cur).HandleKey(key);
  // An "up" that the Engines or Settings tab does not take (nothing in it
  // is focused) focuses the tab bar; on the Engines tab "k" does the same.
  // An "up" that leaves a row or a button stack is the tab's, so reaching
  // the tab bar from there takes a second one. The Dashboard tab takes no
  // keys: there "up" goes nowhere, and the next tab key focuses the tab bar.
  const bool climbs = key == "up" || (key == "k" && cur == TabSessions);
  if ((cur == TabSessions || cur == TabAccount) && climbs && !components::Consumed(intent)) {
    NavFocused = true;
  }
  return applyIntent(intent);
}

tui::Cmd AppModel::tabFocusCmd() {
  const Tab cur = tab();
  if (cur == previousTab_) return {};
  const std::optional<Tab> prev = previousTab_;
  previousTab_ = cur;
  tui::Cmd cancel;
  if (prev == TabSessions) {
    if (!statsStreamID_.empty()) {
      // Without an accepted handshake on this connection the stream is
      // gone with the one it was opened on: nothing to cancel.
      if (linked()) cancel = cancelStreamCmd();
      statsStreamID_.clear();
      tabRef(TabSessions).Apply(components::StatsLive{false});
    }
    // A stream still opening is cancelled when it opens, unless the tab is
    // entered again before.
    if (streamOpening_) streamWanted_ = false;
  }
  return tui::Batch({std::move(cancel), enterTabCmd(cur)});
}

tui::Cmd AppModel::enterTabCmd(Tab t) {
  if (t == TabLogs) return tabRef(TabLogs).Init();
  // No data before the service has accepted a handshake.
  if (!linked()) return {};
  if (t == TabDashboard) return dashboardRefreshBatch();
  if (t == TabSessions) return askStream();
  if (t == TabAccount) return refreshAccountCmd();
  return {};
}

tui::Cmd AppModel::askStream() {
  if (streamOpening_) {
    streamWanted_ = true;
    return {};
  }
  return streamStatsCmd(streamWindow());
}

types::Window AppModel::streamWindow() const {
  return tabRef(TabSessions).StreamWindow().value_or(types::WindowWeek);
}

tui::Cmd AppModel::applyIntent(const components::Intent& intent) {
  if (std::holds_alternative<components::Refresh>(intent)) {
    // A stream that is still opening is the fresh one asked for.
    if (tab() != TabSessions || streamOpening_) return {};
    // Re-open the stream: the open one (if any) is cancelled first.
    tui::Cmd cancel;
    if (!statsStreamID_.empty() && linked()) cancel = cancelStreamCmd();
    statsStreamID_.clear();
    tabRef(TabSessions).Apply(components::StatsLive{false});
    return tui::Batch({std::move(cancel), enterTabCmd(TabSessions)});
  }
  if (const auto* send = std::get_if<components::SendToggles>(&intent)) {
    std::vector<tui::Cmd> cmds;
    if (!send->Toast.empty()) cmds.push_back(ShowToast(ToastSuccess, send->Toast));
    for (const auto& c : send->Changes) cmds.push_back(setToggleCmd(c.Agent, c.Engine, c.On));
    return tui::Batch(std::move(cmds));
  }
  if (const auto* open = std::get_if<components::OpenSwitchOrg>(&intent)) {
    switchOrgFocus_ = open->Focus;
    if (ModalStack.empty()) ModalStack.push_back({ModalSwitchOrg, "Switch organization", "account/switch-org"});
    return {};
  }
  if (const auto* link = std::get_if<components::RequestLink>(&intent)) {
    return requestSignedLinkCmd(link->Destination);
  }
  if (const auto* details = std::get_if<components::OpenEngineDetails>(&intent)) {
    if (ModalStack.empty()) ModalStack.push_back({ModalEngineDetails, details->Title, "engines/details"});
    return {};
  }
  return {};
}

tui::Cmd AppModel::handleSwitchOrgModalKey(const std::string& key) {
  const auto& acct = reportedAccount_;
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
