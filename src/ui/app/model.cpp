/*
 * Builds the root model and fills each seam left unset in Options with its default: the restart,
 * the link opener, the timer command and the clock. The tab models are created on first access,
 * even from const drawing code, through the mutable pointers. Requests in flight are counted for
 * the spinner, and the start time is recorded only when the count leaves zero. Init follows the
 * link's step for Start and waits for the dispatcher's first notice after noticeSeen_.
 */
#include "ui/app/model.hpp"

#include <utility>

#include "ui/app/restart.hpp"

namespace brinwex::app {

#ifndef BRINWEX_APP_VERSION
#define BRINWEX_APP_VERSION "dev"
#endif

std::string buildVersion() { return BRINWEX_APP_VERSION; }

constinit const errors::Sentinel noDispatcherErr{"tui: no IPC dispatcher wired"};

// theme_ reads the parameter options before options_ takes it, and link_ reads dispatcher_ after
// it is filled; both rely on the members' declaration order. Only three tabs are listed at first.
AppModel::AppModel(logging::Logger logger, std::shared_ptr<logging::RingBuffer> ring, std::string version,
                   std::shared_ptr<IPCDispatcher> dispatcher, Options options)
    : Tabs{TabDashboard, TabSessions, TabAccount},
      Ring(std::move(ring)),
      theme_(theme::forTheme("tokyo-night-storm", options.env)),
      version_(std::move(version)),
      logger_(std::move(logger)),
      dispatcher_(std::move(dispatcher)),
      options_(std::move(options)),
      link_(dispatcher_ != nullptr) {
  if (!options_.restart) {
    // The environment is captured by value, so the default restart does not refer back to the
    // model.
    options_.restart = [env = options_.env](const base::Context& ctx) {
      return restartDaemon(ctx, currentRestartEnv(env));
    };
  }
  if (!options_.openURL) {
    options_.openURL = [env = options_.env](const std::string& url) { return OpenURL(url, env); };
  }
  if (!options_.tick) {
    // The message is moved into the callback, so the timer delivers it unchanged whatever time it
    // fires.
    options_.tick = [](std::chrono::steady_clock::duration d, tui::Msg msg) {
      return tui::Tick(d, [msg = std::move(msg)](tui::TickTime) { return msg; });
    };
  }
  if (!options_.now) options_.now = [] { return std::chrono::steady_clock::now(); };
}

AppModel::~AppModel() = default;

std::unique_ptr<AppModel> New(std::optional<logging::Logger> logger, std::shared_ptr<logging::RingBuffer> ring,
                              std::string version, std::shared_ptr<IPCDispatcher> dispatcher, Options options) {
  // Without a logger, the process-wide default is used.
  return std::make_unique<AppModel>(logger ? std::move(*logger) : logging::Default(), std::move(ring),
                                    std::move(version), std::move(dispatcher), std::move(options));
}

Tab AppModel::tab() const {
  // Any ActiveTab outside Tabs, negative or past the end, reads as the Dashboard tab.
  if (ActiveTab >= 0 && ActiveTab < static_cast<int>(Tabs.size())) return Tabs[ActiveTab];
  return TabDashboard;
}

dashboard::Model& AppModel::dashboardView() const {
  if (!dashboard_) {
    dashboard_ = std::make_unique<dashboard::Model>(theme_);
    dashboard_->SetEnv(options_.env);
    dashboard_->SetWelcomeWriter(std::make_shared<dashboard::WelcomeFlagWriter>(logger_));
    dashboard_->SetBuildVersion(version_);
  }
  return *dashboard_;
}

const std::shared_ptr<engines::Model>& AppModel::enginesView() const {
  if (!engines_) {
    engines_ = std::make_shared<engines::Model>(theme_);
  }
  return engines_;
}

account::Model& AppModel::accountView() const {
  if (!account_) {
    account_ = std::make_unique<account::Model>(theme_);
  }
  return *account_;
}

sessions::Model& AppModel::sessionsView() const {
  if (!sessions_) {
    sessions_ = std::make_unique<sessions::Model>(theme_);
    // The sessions model is handed the same shared engines model, and creates it first if needed.
    sessions_->Engines(enginesView());
  }
  return *sessions_;
}

logs::Model& AppModel::logsView() const {
  if (!logs_) logs_ = std::make_unique<logs::Model>(theme_);
  return *logs_;
}

TabRef AppModel::tabRef(Tab t) const {
  switch (t) {
    case Tab::Logs: return TabRef(logsView());
    case Tab::Account: return TabRef(accountView());
    case Tab::Engines: return TabRef(*enginesView());
    case Tab::Sessions: return TabRef(sessionsView());
    case Tab::Dashboard: break;
  }
  // Dashboard, and any value outside the enum, resolves to the Dashboard model.
  return TabRef(dashboardView());
}

bool AppModel::hasTabModel(Tab t) const {
  switch (t) {
    case Tab::Dashboard: return dashboard_ != nullptr;
    case Tab::Sessions: return sessions_ != nullptr;
    case Tab::Engines: return engines_ != nullptr;
    case Tab::Account: return account_ != nullptr;
    case Tab::Logs: return logs_ != nullptr;
  }
  return false;
}

std::chrono::steady_clock::time_point AppModel::now() const { return options_.now(); }

void AppModel::markPending() {
  // The time is set only on the 0→1 step: a second request (1→2) keeps the older time.
  if (inFlight_++ == 0) pendingSince_ = now();
}

void AppModel::pendingReturned() {
  // A result the model did not count (a test's, or one built before)
  // takes nothing below zero.
  if (inFlight_ > 0) --inFlight_;
}

std::optional<std::chrono::steady_clock::time_point> AppModel::pendingSince() const {
  if (inFlight_ == 0) return std::nullopt;
  return pendingSince_;
}

tui::Cmd AppModel::Init() { return tui::Batch({follow(link_.On(link::Start{})), noticesCmd(noticeSeen_)}); }

std::string AppModel::View() const { return Frame(width_, height_); }

}  // namespace brinwex::app
