// The dashboard's root model: the tab list and the active tab, the banner,
// the open modal, the toasts, the debug panel, and the five tab models it
// creates the first time they are needed. The tui program drives it (Init,
// Update, View) on one loop thread; every request to brinwexd and every
// pushed event passes through the commands of commands.cpp, which run on
// threads of their own and hand one message back.
//
// What a command touches after it was built (the dispatcher, the logger) is
// shared ownership: a command that returns late, after the model is gone,
// touches nothing of the model. The loop thread alone counts the requests
// in flight (built, their result not yet handled), for the loading spinner.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <deque>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include "core/base/env.hpp"
#include "core/base/stop.hpp"
#include "core/errors/error.hpp"
#include "core/logging/logger.hpp"
#include "core/logging/ring.hpp"
#include "core/types/events.hpp"
#include "core/types/methods.hpp"
#include "tui/program.hpp"
#include "ui/account/model.hpp"
#include "ui/app/ipc_dispatcher.hpp"
#include "ui/app/link.hpp"
#include "ui/app/log_budget.hpp"
#include "ui/app/merged_request.hpp"
#include "ui/app/messages.hpp"
#include "ui/app/tab.hpp"
#include "ui/components/records.hpp"
#include "ui/dashboard/model.hpp"
#include "ui/engines/model.hpp"
#include "ui/logs/model.hpp"
#include "ui/sessions/model.hpp"
#include "ui/theme/theme.hpp"

namespace brinwex::app {

// A tab kind: the Dashboard tab, the Engines tab ("sessions"), Settings
// ("account"), the agent-by-engine matrix ("engines") and the log viewer.
enum class Tab { Dashboard, Sessions, Account, Engines, Logs };
inline constexpr Tab TabDashboard = Tab::Dashboard;
inline constexpr Tab TabSessions = Tab::Sessions;
inline constexpr Tab TabAccount = Tab::Account;
inline constexpr Tab TabEngines = Tab::Engines;
inline constexpr Tab TabLogs = Tab::Logs;

// Fallback footer hints, each "key action".
struct FooterState {
  std::vector<std::string> Hints;
};

// The one banner above the frame. Cleared: all four zero.
struct BannerState {
  bool Visible = false;
  std::string Code;
  std::string Copy;
  bool Retryable = false;
  bool operator==(const BannerState&) const = default;
};

// One row of the banner catalogue; lower Priority wins.
struct BannerEntry {
  std::string Code;
  int Priority = 0;
  std::string Copy;
  bool Retryable = false;
};

enum class ToastKind { Success, Info, Error };
inline constexpr ToastKind ToastSuccess = ToastKind::Success;
inline constexpr ToastKind ToastInfo = ToastKind::Info;
inline constexpr ToastKind ToastError = ToastKind::Error;

struct Toast {
  ToastKind Kind = ToastSuccess;
  std::string Body;
  bool operator==(const Toast&) const = default;
};

// The help overlay, the build version, the switch-organisation modal, the
// signed link's confirmation and the engine details.
enum class ModalKind { Help, Version, SwitchOrg, PaymentRedirect, EngineDetails };
inline constexpr ModalKind ModalHelp = ModalKind::Help;
inline constexpr ModalKind ModalVersion = ModalKind::Version;
inline constexpr ModalKind ModalSwitchOrg = ModalKind::SwitchOrg;
inline constexpr ModalKind ModalPaymentRedirect = ModalKind::PaymentRedirect;
inline constexpr ModalKind ModalEngineDetails = ModalKind::EngineDetails;

struct Modal {
  ModalKind Kind;
  std::string Title;
  std::string ReturnTo;
  bool operator==(const Modal&) const = default;
};

struct DebugViewState {
  int ScrollOffset = 0;
  int Width = 0;
  bool HelpChord = false;
};

// "tui: no IPC dispatcher wired".
extern const errors::Sentinel noDispatcherErr;

// The catalogue (built on first use, never changed).
const std::map<std::string, BannerEntry>& bannerCatalog();
// The three banners set whole, without the catalogue.
BannerState versionMismatchBanner();
BannerState backendDegradedBanner();
BannerState backendOfflineBanner();

// The texts of the toasts the dashboard raises.
inline constexpr char ToastOrgSwitched[] = "Active organization switched.";
inline constexpr char ToastOrgSwitchFailed[] = "Couldn't switch organization — try again.";
inline constexpr char ToastToggleReverted[] = "Couldn't reach brinwexd — toggle reverted";
inline constexpr char ToastSignedLinkFailed[] = "Couldn't reach brinwexd — open the dashboard manually.";
inline constexpr char ToastLinkRefused[] = "Refusing to open a link that is not https://";
inline constexpr char ToastLinkOpenFailed[] = "Couldn't open the browser — open the dashboard manually.";
// Followed by the reason.
inline constexpr char ToastRestartFailed[] = "Couldn't restart brinwexd — ";

// Minimum frame size.
inline constexpr int kMinFrameWidth = 100;
inline constexpr int kMinFrameHeight = 30;

// Timer delays.
inline constexpr std::chrono::milliseconds kSpinnerInterval{120};
// The longest the spinner timer sleeps while the status line reads the
// clock: the wall clock may jump, and a steady timer does not see it.
inline constexpr std::chrono::seconds kClockRecheck{60};
inline constexpr std::chrono::seconds kRefreshInterval{15};
inline constexpr std::chrono::seconds kStreamRetryDelay{5};
inline constexpr std::chrono::seconds kToastLifetime{3};
inline constexpr std::chrono::seconds kRequestTimeout{5};
inline constexpr std::chrono::milliseconds kRestartLimit{10000};
inline constexpr std::chrono::milliseconds kRestartSettle{800};
inline constexpr std::chrono::milliseconds kRestartRetry{500};
// A probe waits at least as long as a data request.
static_assert(Link::kProbeDeadline >= kRequestTimeout);
// Events held while a handshake is out, as many as the event queues hold.
inline constexpr std::size_t kHeldEvents = 64;

// Seams for tests and the runner; New uses the defaults.
struct Options {
  // Opens an https:// link in the browser ("open" with the URL as its one
  // argument); returns an error when it could not.
  std::function<errors::Error(const std::string& url)> openURL;
  // Restarts brinwexd under ctx (RestartDaemon by default).
  std::function<errors::Error(const base::Context& ctx)> restart;
  // The clock of the spinner.
  std::function<std::chrono::steady_clock::time_point()> now;
  // How long the restart-and-handshake command waits after the restart,
  // between its handshakes, and in all.
  std::chrono::milliseconds restartSettle = kRestartSettle;
  std::chrono::milliseconds restartRetry = kRestartRetry;
  std::chrono::milliseconds restartLimit = kRestartLimit;
  // Builds the timer commands (tui::Tick by default): wait d, then msg.
  std::function<tui::Cmd(std::chrono::steady_clock::duration d, tui::Msg msg)> tick;
  // The environment the model reads (this process's by default): NO_COLOR
  // for the theme, the configuration directory and BRINWEX_RESET_WELCOME
  // for the Dashboard tab's intro, HOME and PATH for the default restart
  // and link opener.
  base::Env env = base::Env::Process();
};

class AppModel final : public tui::Model {
 public:
  AppModel(logging::Logger logger, std::shared_ptr<logging::RingBuffer> ring, std::string version,
           std::shared_ptr<IPCDispatcher> dispatcher, Options options = {});
  ~AppModel() override;
  AppModel(const AppModel&) = delete;
  AppModel& operator=(const AppModel&) = delete;

  std::vector<Tab> Tabs;
  int ActiveTab = 0;
  bool NavFocused = true;
  FooterState Footer;
  BannerState Banner;
  std::vector<Modal> ModalStack;
  std::vector<Toast> Toasts;
  bool DebugOn = false;
  DebugViewState DebugView;
  std::shared_ptr<logging::RingBuffer> Ring;

  tui::Cmd Init() override;
  tui::Cmd Update(const tui::Msg& msg) override;
  std::string View() const override;
  // False after a message that changed nothing on screen: a spinner tick
  // while no request is pending and no text on screen that reads the clock
  // has moved on, a timer that only sent requests, a result that is only
  // logged. Always true while the debug panel (which shows the log) is
  // open.
  bool ViewChanged() const override { return viewChanged_ || DebugOn; }

  // ---- Banners and toasts.
  void SetBanner(const std::vector<std::string>& codes);
  tui::Cmd ShowToast(ToastKind kind, std::string body);

  // ---- Frame and chrome.
  std::string Frame(int width, int height) const;
  std::string StatusStripBar(int width) const;
  std::string TabBar(int width) const;
  std::string FooterBar(int width) const;
  std::string BannerBar(int width) const;
  std::string ToastBar(int width) const;
  // The loading suffix and its width.
  std::pair<std::string, int> pendingSpinnerSuffix() const;
  std::optional<std::vector<components::KeyHint>> activeTabFooterHints() const;
  std::string renderTabContent(int width, int height) const;
  tui::Block renderTabContentBlock(int width, int height) const;
  std::string renderTerminalTooSmall(int width, int height) const;
  std::string renderModal(const Modal& modal, int width, int height) const;
  struct ModalContent {
    std::vector<std::string> body;
    std::string accent;
    std::string hint;
  };
  ModalContent modalContent(const Modal& modal) const;
  std::string composeDebugOverlay(const std::string& frame, int width, int height) const;

  // ---- The active tab: Tabs[ActiveTab], the Dashboard tab when out of
  // range.
  Tab tab() const;

  // ---- Tab models, created on first use.
  dashboard::Model& dashboardView() const;
  const std::shared_ptr<engines::Model>& enginesView() const;
  account::Model& accountView() const;
  sessions::Model& sessionsView() const;
  logs::Model& logsView() const;
  // The model of tab t seen through the tab contract, created on first use
  TabRef tabRef(Tab t) const;
  // Whether tab t's model exists.
  bool hasTabModel(Tab t) const;
  bool hasDashboard() const { return dashboard_ != nullptr; }
  bool hasEngines() const { return engines_ != nullptr; }
  bool hasAccount() const { return account_ != nullptr; }
  bool hasSessions() const { return sessions_ != nullptr; }
  bool hasLogs() const { return logs_ != nullptr; }

  // ---- Commands (commands.cpp). No dispatcher: no command. The account
  // refresh, a signed link, an organisation switch and a toggle's switch
  // asked for while the same is out are merged into it (no command): the
  // account is refreshed once more when it is back, a link's answer serves
  // every ask for its destination, and the organisation or the cell's value
  // last asked for is sent when the one out is back, unless it is the one
  // that was.
  // The handshake the link numbered last; the one before it, if still out,
  // can no longer be cancelled.
  tui::Cmd handshakeCmd();
  tui::Cmd latestVersionCacheCmd();
  tui::Cmd refreshAccountCmd();
  tui::Cmd heroMetricsCmd();
  tui::Cmd dashboardStatsCmd(const types::Window& window);
  tui::Cmd lastForwardedAtCmd();
  tui::Cmd weeklyUsageCmd();
  tui::Cmd streamStatsCmd(const types::Window& window);
  tui::Cmd requestSignedLinkCmd(const types::LinkDest& destination);
  tui::Cmd switchOrgCmd(const types::OrgID& org);
  tui::Cmd setToggleCmd(const types::AgentID& agent, const types::EngineID& engine, bool on);
  // Cancels stream id (by default the open one).
  tui::Cmd cancelStreamCmd(std::string id);
  tui::Cmd cancelStreamCmd() { return cancelStreamCmd(statsStreamID_); }
  tui::Cmd pumpEventsCmd() const;
  // Waits for the dispatcher's next notice after seen (its connections
  // made and ended).
  tui::Cmd noticesCmd(std::uint64_t seen) const;
  // The link's probe: asks a service that has gone quiet, or answers
  // slowly, whether it is there.
  tui::Cmd probeCmd() const;
  tui::Cmd restartAndHandshakeCmd() const;
  tui::Cmd openLinkCmd(const std::string& url) const;

  // ---- Keys (keys.cpp).
  tui::Cmd handleKey(const std::string& key);
  tui::Cmd tabFocusCmd();
  // What entering tab t requests (its refresh key asks for the same);
  // nothing before an accepted handshake.
  tui::Cmd enterTabCmd(Tab t);
  // Carries out what a key on the active tab asked for.
  tui::Cmd applyIntent(const components::Intent& intent);
  tui::Cmd handleSwitchOrgModalKey(const std::string& key);

  // ---- Service state (apply.cpp).
  void applyHandshake(const types::HandshakeResult& result, bool hasToggles);
  void applyAgentsUpdated(const std::vector<types::Agent>& known, const std::vector<types::Agent>& configured,
                          const std::vector<types::Agent>& running);
  void applyAgentStateChanged(const types::AgentID& agent, const types::AgentLifecycleState& state);
  void applyDaemonStateChanged(bool healthy, const types::AuthStateValue& auth, const std::optional<std::string>& code);
  void applyStatsTick(const types::Window& window, const types::StatsSnapshot& snap);
  void applyConfigChanged(const std::optional<types::ToggleMatrix>& toggles);
  void applyEnginesUpdated(const std::vector<types::Engine>& engines);
  void applyBackendStatus(const types::BackendStatus& status);
  tui::Cmd applyAccountRefresh(const types::RefreshAccountResult& result);
  // A confirmed organisation switch: the account, plan and usage kept.
  tui::Cmd applyOrgSwitched(const types::Account& account);

  // ---- Read-only views of the private state, for the frame and tests.
  const std::string& statsStreamID() const { return statsStreamID_; }
  // The number of the last "streamStats" request built; only the stream it
  // opens is kept, any other is cancelled when it opens.
  std::uint64_t statsStreamRequest() const { return streamSeq_; }
  const std::string& dismissedBannerCode() const { return dismissedBannerCode_; }
  int width() const { return width_; }
  int height() const { return height_; }
  const std::string& version() const { return version_; }
  const std::string& latestVersion() const { return latestVersion_; }
  int switchOrgFocus() const { return switchOrgFocus_; }
  // A handshake is accepted on the dispatcher's current connection.
  bool linked() const { return link_.Accepted(); }
  // A restart of the service (with its handshakes) is running.
  bool restarting() const { return link_.Phase() == LinkPhase::Restarting; }
  const Link& link() const { return link_; }
  const theme::Tokens& tokens() const { return theme_; }
  // Since when requests have been in flight without a break (the oldest of
  // those still out, or one answered before it); nothing while none is.
  std::optional<std::chrono::steady_clock::time_point> pendingSince() const;
  // One more request in flight (a request builder, the restart).
  void markPending();
  // One has been answered or given up: its result reached the loop.
  void pendingReturned();

 private:
  friend struct MessageTable;
  tui::Cmd handleMessage(const tui::Msg& msg);
  // An event the pump took: applied, held until its connection's handshake
  // is accepted, or dropped, as the link places it.
  tui::Cmd serviceEvent(const ServiceEventMsg& ev);
  // The event's change (its entry in the event table).
  tui::Cmd applyEvent(const tui::Msg& event);
  // Whether the accepted handshake's result carries the state an event
  // from before its reply would set (the agents and their running state,
  // the engines, the toggles when the result had them).
  bool supersededByHandshake(const tui::Msg& event) const;
  // The events held while no handshake was accepted, placed again once one
  // is.
  tui::Cmd replayHeld();
  // The steps of handleKey; an absent result: the key goes on to the next.
  std::optional<tui::Cmd> globalKey(const std::string& key);
  tui::Cmd helpKey(const std::string& key);
  tui::Cmd tabSwitchKey(const std::string& key);
  std::optional<tui::Cmd> bannerKey(const std::string& key);
  tui::Cmd modalKey(const std::string& key);
  tui::Cmd tabModelKey(const std::string& key);
  // The Dashboard tab's data, or nothing while some is still out: the
  // refresh then follows once all of it is back (dashboardDataReturned).
  tui::Cmd dashboardRefreshBatch();
  tui::Cmd dashboardDataReturned();
  // A Dashboard data request built (cmd not empty) is counted.
  tui::Cmd countDashboardData(tui::Cmd cmd);
  // Carries out what the link asks after an event: the banner, the
  // handshake, its retry timer, the restart, the probe and the quiet timer.
  tui::Cmd follow(const LinkStep& step);
  // Warnings a service could repeat without end, at most one a second of
  // each name.
  void warnLimited(std::string_view msg, std::vector<logging::Attr> attrs);
  // Whether a request's failure is its deadline passing; whether it came
  // from the service itself.
  static bool timedOut(const errors::Error& err);
  static bool fromService(const errors::Error& err);
  // The statistics stream a key asks for: a request still out is kept (it
  // is wanted again), else a new one.
  tui::Cmd askStream();
  // The window streamed for the Engines tab.
  types::Window streamWindow() const;
  // The answers of the merged requests are back: what was asked for
  // meanwhile, if anything.
  tui::Cmd accountReturned();
  tui::Cmd switchOrgReturned();
  tui::Cmd toggleReturned(const types::AgentID& agent, const types::EngineID& engine);
  // The event pump, the first time only.
  tui::Cmd startPump();
  // When the spinner timer should next tick: every spinner interval while a
  // request is pending (and once more after), or while the debug panel
  // shows the log; else when the clock text on screen next reads
  // otherwise; never while nothing on screen moves with time.
  std::optional<std::chrono::steady_clock::duration> spinnerDelay() const;
  // Arms the spinner timer when it is due sooner than the armed tick, or
  // when none is armed; the tick it replaces comes as a stale one and arms
  // nothing.
  tui::Cmd rearmSpinner();
  std::chrono::steady_clock::time_point now() const;
  tui::Cmd tick(std::chrono::steady_clock::duration d, tui::Msg msg) const { return options_.tick(d, std::move(msg)); }
  template <class Params, class Result, class OnOK, class OnErr>
  tui::Cmd requestCmd(const char* method, Params params, OnOK ok, OnErr fail);

  std::string statsStreamID_;
  // The last "streamStats" request's number, and whether it is still out.
  std::uint64_t streamSeq_ = 0;
  bool streamOpening_ = false;
  // Whether the stream still opening is wanted: leaving the Engines tab
  // stops wanting it (it is cancelled when it opens), entering it again
  // before then wants it again. True while none is out.
  bool streamWanted_ = true;
  // The account refreshes in flight.
  MergedRequest accountRefresh_;
  // The destinations of the signed links in flight.
  std::set<types::LinkDest> linksOut_;
  // The organisation switch in flight and the organisation asked for
  // meanwhile.
  std::optional<types::OrgID> switchOut_;
  std::optional<types::OrgID> switchNext_;
  // The toggle switches in flight, by agent and engine: the value sent and
  // the one asked for meanwhile.
  struct ToggleOut {
    bool sent = false;
    std::optional<bool> next;
  };
  std::map<std::pair<types::AgentID, types::EngineID>, ToggleOut> togglesOut_;
  // The Dashboard tab's data requests in flight, and a refresh asked for
  // meanwhile: it follows once they are all back.
  MergedRequest dashboardData_;
  std::string dismissedBannerCode_;
  int width_ = 0;
  int height_ = 0;
  theme::Tokens theme_;
  std::string version_;
  std::string latestVersion_;
  logging::Logger logger_;
  // The requests in flight and since when there have been any.
  int inFlight_ = 0;
  std::chrono::steady_clock::time_point pendingSince_;
  std::shared_ptr<IPCDispatcher> dispatcher_;
  // None before the first focus change.
  std::optional<Tab> previousTab_;
  int switchOrgFocus_ = 0;
  Options options_;

  // The link to brinwexd as the loop knows it. Data is requested only
  // while a handshake is accepted on the dispatcher's current connection.
  Link link_;
  // Ends the handshake out when a restart supersedes it.
  base::StopSource handshakeCancel_;
  // Whether the accepted handshake's result carried a toggle matrix.
  bool acceptedHadToggles_ = false;
  // Events of a connection whose handshake is not accepted yet, in arrival
  // order; the oldest goes once kHeldEvents wait.
  std::deque<ServiceEventMsg> held_;
  // The last dispatcher notice taken.
  std::uint64_t noticeSeen_ = 0;
  LogBudget logBudget_;
  // The background chains, never more than one of each: the event pump
  // (started once), the spinner timer, the Dashboard's 15 s refresh and the
  // stream retry (the last three armed only while they have work).
  bool pumpArmed_ = false;
  bool spinnerArmed_ = false;
  // The armed spinner tick: its chain number and when it is due.
  std::uint64_t spinnerChain_ = 0;
  std::chrono::steady_clock::time_point spinnerDue_;
  bool refreshArmed_ = false;
  bool retryArmed_ = false;
  // A signed link that arrived while a modal was open: shown once it
  // closes.
  std::optional<Modal> pendingLink_;
  // The account as the service last reported it: the switch-organisation
  // modal lists its organisations, and a signed link is asked for its
  // e-mail address.
  types::Account reportedAccount_;

  bool viewChanged_ = true;
  // A request was pending at the last spinner tick.
  bool spinnerWasPending_ = false;
  // The text on screen that reads the clock, as of the last message that
  // asked for a frame: a spinner tick draws again once it reads otherwise.
  std::string drawnClockText_;
  // That text now: the active tab's clock text (the Dashboard's status
  // line) while the tab is drawn (no modal over it, the terminal big
  // enough); empty otherwise.
  std::string clockTextOnScreen() const;

  // Created by the accessors on first use, also while drawing.
  mutable std::unique_ptr<dashboard::Model> dashboard_;
  mutable std::shared_ptr<engines::Model> engines_;
  mutable std::unique_ptr<account::Model> account_;
  mutable std::unique_ptr<sessions::Model> sessions_;
  mutable std::unique_ptr<logs::Model> logs_;
};

// The root model (see AppModel). logger: the process-wide default when
// absent; dispatcher may be null.
std::unique_ptr<AppModel> New(std::optional<logging::Logger> logger, std::shared_ptr<logging::RingBuffer> ring,
                              std::string version, std::shared_ptr<IPCDispatcher> dispatcher, Options options = {});

// The client's release version, sent in the handshake when New was given
// none.
std::string buildVersion();

// Frame helpers (frame.cpp).
std::string padFrame(const std::string& text, int width, int height);
// The same for lines whose widths are known.
std::string padFrame(tui::Block frame, int width, int height);
std::string centerBlock(const std::string& text, int width, int height);
std::string trimToWidth(const std::string& text, int width);
std::string tabLabel(Tab tab);
std::string tabAccentTokenFor(Tab tab);
int bannerLevelForCode(const std::string& code);
int modalWidth(int width);
int modalHeight(int height);
std::vector<components::KeyHint> splitFooterHints(const std::vector<std::string>& hints);

}  // namespace brinwex::app
