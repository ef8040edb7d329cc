// The banner catalogue, SetBanner's choice among codes, and the toast queue.
#include <map>

#include "tui/program_msg.hpp"
#include "ui/app/model.hpp"

namespace brinwex::app {

// Maps each banner code to its entry, whose Priority SetBanner compares, lower winning.
const std::map<std::string, BannerEntry>& bannerCatalog() {
  // Built on the first call and never freed, so the returned reference stays valid until the
  // program ends.
  static const auto* catalog = new std::map<std::string, BannerEntry>{
      {"ErrDaemonUnreachable",
       {"ErrDaemonUnreachable", 1, "Connection lost — local proxy not running. [r] restart proxy [x] dismiss", true}},
      {"ErrAuthExpired",
       {"ErrAuthExpired", 2, "Session expired. Toggles save locally; stats paused. [r] re-authenticate [x] dismiss",
        true}},
      {"ErrVersionMismatch",
       {"ErrVersionMismatch", 1, "brinwexd version mismatch — reinstall brinwex to recover. live updates paused.",
        false}},
      {"terminal-too-small", {"terminal-too-small", 3, "Terminal too small. brinwex needs at least 80×24.", false}},
      {"BackendStatusDegraded",
       {"BackendStatusDegraded", 3, "Backend connectivity issues — some data may be cached. [r] retry [x] dismiss",
        true}},
      {"BackendStatusOffline",
       {"BackendStatusOffline", 2, "Backend offline — showing cached values. [r] retry [x] dismiss", true}},
  };
  return *catalog;
}

// These three banners are built directly; their text is set here, not taken from the catalogue.
BannerState versionMismatchBanner() {
  return {true, "ErrVersionMismatch", "brinwex daemon version mismatch — please upgrade or restart", true};
}
BannerState backendDegradedBanner() {
  return {true, "BackendStatusDegraded", "Backend connectivity issues — some data may be cached. [r] retry", true};
}
BannerState backendOfflineBanner() {
  return {true, "BackendStatusOffline", "Backend offline — showing cached values. [r] retry", true};
}

// Codes not in the catalogue are skipped. Example: {"ErrAuthExpired", "ErrDaemonUnreachable"} has
// priorities 2 and 1, so "ErrDaemonUnreachable" is shown.
void AppModel::SetBanner(const std::vector<std::string>& codes) {
  const auto& catalog = bannerCatalog();
  const BannerEntry* best = nullptr;
  for (const auto& code : codes) {
    auto it = catalog.find(code);
    if (it == catalog.end()) continue;
    // Strict comparison: on equal priority the code listed first is kept.
    if (best == nullptr || it->second.Priority < best->Priority) best = &it->second;
  }
  // With no known code, or with the winner already dismissed, the banner is cleared rather than
  // falling back to the next-best code.
  if (best == nullptr || best->Code == dismissedBannerCode_) {
    Banner = {};
    return;
  }
  Banner = {true, best->Code, best->Copy, best->Retryable};
}

// The toast is queued now; the returned tick delivers ToastClearMsg after kToastLifetime.
tui::Cmd AppModel::ShowToast(ToastKind kind, std::string body) {
  Toasts.push_back({kind, std::move(body)});
  return tick(kToastLifetime, ToastClearMsg{});
}

}  // namespace brinwex::app
