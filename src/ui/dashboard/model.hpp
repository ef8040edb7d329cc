// The Dashboard tab: greeting (and the first-run intro), the statistics box
// comparing today with the lifetime of the installation, the account panel
// beside it on wide terminals, the weekly usage chart and one status line.
// The root model stores every service answer through the setters and asks
// for the view with the size of its content area; the tab takes no keys
// and issues no requests. Failures arrive as texts and never clear figures.
//
// Every text that comes from the service passes through tui::Sanitize
// before it is drawn.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/types/methods.hpp"
#include "core/types/records.hpp"
#include "core/types/time.hpp"
#include "tui/block.hpp"
#include "tui/program_msg.hpp"
#include "ui/components/records.hpp"
#include "ui/components/service.hpp"
#include "ui/dashboard/welcome.hpp"
#include "ui/theme/theme.hpp"

namespace brinwex::dashboard {

// One row of the statistics box, already formatted.
struct StatRow {
  std::string label;
  std::string today;
  std::string lifetime;
  bool operator==(const StatRow&) const = default;
};

class Model {
 public:
  // Loading, with nothing stored, drawing with a copy of tokens.
  explicit Model(const theme::Tokens& tokens = theme::Default()) : tokens_(tokens) {}

  tui::Cmd Init() const { return {}; }
  // "r" "refresh".
  std::vector<components::KeyHint> FooterHints() const;

  // Hero metrics arrived: stored (a copy), the hero error cleared, loading
  // over.
  void SetData(const types::GetHeroMetricsResult& hero);
  // Hero metrics failed: the text is kept, the last figures stay.
  void SetError(std::string text);
  // A statistics snapshot arrived: stored under "today" or "lifetime" (any
  // other window is dropped); in every case the statistics error is
  // cleared and loading is over.
  void SetStats(const types::Window& window, const types::StatsSnapshot& snap);
  void SetStatsError(std::string text);
  void SetWeeklyUsage(const types::GetWeeklyUsageResult& weekly);
  // The time is taken as given (also when absent); the session id only
  // when it is not empty.
  void SetLastForwardedAt(std::optional<types::Time> at, const std::string& sessionID);
  // The account arrived. When it signs in someone other than the last
  // account did, the intro's flag is read again (here, once per sign-in,
  // never while drawing); when that decides that the intro shows, it shows
  // for the rest of the run and the result is the command that writes the
  // flag (off the loop thread). Otherwise no command.
  tui::Cmd SetAccount(const types::Account& account);
  // Whether the link to the service is up (true at first). While it is
  // down the status line says so, never "live" or the idle age.
  void SetConnected(bool connected) { connected_ = connected; }
  bool Connected() const { return connected_; }

  // The tab's part of the service data (components::ServiceData): the
  // figures and their failures, the account and the link, each through its
  // setter; the rest is ignored. The command is SetAccount's.
  tui::Cmd Apply(const components::ServiceData& data);

  // The client's build version for the account panel ("—" while empty).
  // The root model passes the version it was built with.
  void SetBuildVersion(std::string version) { buildVersion_ = std::move(version); }
  // Seams: the clock of the status line's age, the guard that writes the
  // intro's flag file (the process-wide one by default), and the
  // environment the intro's flag is found from (this process's by default;
  // set before the first account, whose arrival reads the flag).
  void SetClock(std::function<types::Time()> now) { now_ = std::move(now); }
  void SetEnv(base::Env env) {
    env_ = std::move(env);
    introReadFor_.reset();
  }
  void SetWelcomeWriter(std::shared_ptr<WelcomeFlagWriter> writer) { welcomeWriter_ = std::move(writer); }

  // The whole tab: exactly max(height, 1) lines; lines narrower than
  // max(width, 1) are filled with spaces, wider ones are not cut.
  std::string View(int width, int height) const;
  // The same lines with their widths, for the frame.
  tui::Block ViewBlock(int width, int height) const;

  // The parts of the view, for the layout and for tests.
  std::string renderBody(int width) const;
  tui::Block renderBodyBlock(int width) const;
  std::string renderStatsBox(int width) const;
  std::string renderInfoPanel(int width, int height) const;
  std::string renderWeeklyUsageBox(int width) const;
  std::string renderStrapline(int width) const;
  // The one text of the tab that moves with the clock, unstyled: the
  // status line's "live" or "idle · last activity …" at the clock's
  // current reading; empty while no activity time is shown. Cheap (no
  // rendering), for deciding whether a frame is due. Empty too while the
  // link is down.
  std::string ClockText() const;
  // How long until ClockText reads otherwise by the clock alone: the end of
  // the live minute, then the next whole minute, then the next whole hour
  // of the age. Empty while it reads nothing.
  std::optional<std::chrono::milliseconds> ClockTextChangesIn() const;
  std::string renderWelcome(const std::string& indent) const;
  std::vector<StatRow> statsRows() const;

  bool Loading() const { return loading_; }

 private:
  bool hasAnyData() const;
  // Whole seconds since the last activity at the clock's reading (0 for a
  // time ahead of it); absent while no activity time is shown.
  std::optional<std::int64_t> activityAge() const;
  bool signedIn() const;
  // The command that writes the intro's flag through the writer.
  tui::Cmd markIntroSeenCmd() const;

  std::optional<types::GetHeroMetricsResult> hero_;
  std::string heroErr_;
  std::optional<types::StatsSnapshot> statsToday_;
  std::optional<types::StatsSnapshot> statsLife_;
  std::string statsErr_;
  std::optional<types::GetWeeklyUsageResult> weekly_;
  std::optional<types::Time> lastForwardedAt_;
  std::string daemonSessionID_;
  std::optional<types::Account> account_;
  bool loading_ = true;
  bool connected_ = true;

  theme::Tokens tokens_;
  std::string buildVersion_;
  std::function<types::Time()> now_;
  std::shared_ptr<WelcomeFlagWriter> welcomeWriter_ = std::make_shared<WelcomeFlagWriter>();
  base::Env env_ = base::Env::Process();
  // The intro shows: it stays for the rest of the run although the flag
  // file now exists.
  bool introShown_ = false;
  // The e-mail address the flag was last read for.
  std::optional<std::string> introReadFor_;
};

// A new model in its loading state.
inline Model NewModel(const theme::Tokens& tokens = theme::Default()) { return Model(tokens); }

// Sums over a snapshot's agents, and its engines' savings without the
// entries named "" or "none".
std::int64_t sumCalls(const types::StatsSnapshot& s);
std::int64_t sumTokensInPost(const types::StatsSnapshot& s);
std::int64_t sumTokensOut(const types::StatsSnapshot& s);
std::int64_t sumEngineSavings(const types::StatsSnapshot& s);
// The engines' share of the window's bonus minutes:
// BonusMinutes * S / (E + S), 0 when E + S <= 0.
double engineOnlyBonusMinutes(const types::StatsSnapshot* snap, const types::CacheBlock& cache,
                              const types::RunwayBlock& runway);

}  // namespace brinwex::dashboard
