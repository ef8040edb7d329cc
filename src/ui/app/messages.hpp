// The messages of the dashboard's loop: one per request result or failure,
// one per pushed event, and the timer ticks. Commands build them on their
// own threads; AppModel::Update reads them on the loop thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/errors/error.hpp"
#include "core/types/events.hpp"
#include "core/types/methods.hpp"
#include "core/types/time.hpp"
#include "tui/program_msg.hpp"

namespace brinwex::app {

struct HandshakeCompletedMsg {
  // The handshake's number (see Link::Handshake): an answer to one that is
  // no longer awaited changes nothing.
  std::uint64_t Handshake = 0;
  types::HandshakeResult Result;
  // The reply carried a "toggles" object (also an empty one).
  bool HasToggles = false;
  // The connection the reply came on and its frame there (0 where the
  // dispatcher numbers none): the events before it are not the link's.
  std::uint64_t Connection = 0;
  std::uint64_t Frame = 0;
  // The failure of the restart this handshake ended, if it failed.
  errors::Error RestartErr{};
};
struct HandshakeFailedMsg {
  std::uint64_t Handshake = 0;
  errors::Error Err;
  // The connection it was sent on (0: none).
  std::uint64_t Connection = 0;
  errors::Error RestartErr{};
};
// The dispatcher's notice that its n-th connection is up; Seq: the
// notice's number.
struct DispatcherConnectedMsg {
  std::uint64_t Connection = 0;
  std::uint64_t Seq = 0;
};
// The dispatcher's notice that its n-th connection has ended.
struct DispatcherLostMsg {
  std::uint64_t Connection = 0;
  std::uint64_t Seq = 0;
};
// One event the pump took: where it came from (see ipc::EventEnvelope) and
// its message (StatsTickMsg, …, or IPCEventConsumedMsg).
struct ServiceEventMsg {
  std::uint64_t Connection = 0;
  std::uint64_t Frame = 0;
  tui::Msg Event{};
};
// The probe (a "ping") asking a quiet or slow service whether it is there
// came back (see link::ProbeDone): its number, whether the ping was
// answered, whether anything else came on the probed connection while it
// waited, and the connection it was sent on (0 for none).
struct ProbeDoneMsg {
  std::uint64_t Probe = 0;
  bool Answered = false;
  bool Heard = false;
  std::uint64_t Connection = 0;
};
// The time has come to try again a handshake that was not accepted; Chain
// tells the armed try from one that a handshake started since superseded.
struct HandshakeRetryMsg {
  std::uint64_t Chain = 0;
};

struct StatsTickMsg {
  types::Window Window;
  types::StatsSnapshot Snap;
  types::Time AsOf;
};
struct AgentsUpdatedMsg {
  std::vector<types::Agent> Known, Configured, Running;
};
struct AgentStateChangedMsg {
  types::AgentID Agent;
  types::AgentLifecycleState State;
  types::Time AsOf;
};
struct DaemonStateChangedMsg {
  bool Healthy = false;
  types::AuthStateValue AuthState;
  std::optional<std::string> Err;
};
struct ConfigChangedMsg {
  // Absent when the event carried no matrix (missing or null).
  std::optional<types::ToggleMatrix> Toggles;
  std::string Source;
};
struct EnginesUpdatedMsg {
  std::vector<types::Engine> Engines;
};
struct BackendStatusChangedMsg {
  types::BackendStatus Status;
};
// An event that gives no message: a name the dashboard does not take, or
// params that did not decode (Warning names the event's warning, Err says
// why).
struct IPCEventConsumedMsg {
  std::string Warning;
  errors::Error Err{};
};

struct AccountRefreshedMsg {
  types::RefreshAccountResult Result;
};
struct AccountRefreshFailedMsg {
  errors::Error Err;
};
struct HeroMetricsLoadedMsg {
  types::GetHeroMetricsResult Result;
};
struct HeroMetricsFailedMsg {
  errors::Error Err;
};
struct DashboardStatsLoadedMsg {
  types::Window Window;
  types::GetStatsResult Result;
};
struct DashboardStatsFailedMsg {
  types::Window Window;
  errors::Error Err;
};
struct LastForwardedAtLoadedMsg {
  types::GetLastForwardedAtResult Result;
};
struct LastForwardedAtFailedMsg {
  errors::Error Err;
};
struct WeeklyUsageLoadedMsg {
  types::GetWeeklyUsageResult Result;
};
struct WeeklyUsageFailedMsg {
  errors::Error Err;
};
// Seq: the number of the "streamStats" request (see
// AppModel::statsStreamRequest).
struct StatsStreamOpenedMsg {
  std::string StreamID;
  std::uint64_t Seq = 0;
};
struct StatsStreamFailedMsg {
  errors::Error Err;
  std::uint64_t Seq = 0;
};
struct SignedLinkReceivedMsg {
  std::string Destination;
  std::string URL;
};
struct SignedLinkFailedMsg {
  std::string Destination;
  errors::Error Err;
};
struct SwitchOrgConfirmedMsg {
  types::SwitchOrgResult Result;
};
struct SwitchOrgFailedMsg {
  types::OrgID OrgID;
  errors::Error Err;
};
struct SetToggleAcknowledgedMsg {
  types::AgentID Agent;
  types::EngineID Engine;
  bool On = false;
};
struct SetToggleFailedMsg {
  types::AgentID Agent;
  types::EngineID Engine;
  bool On = false;
  errors::Error Err;
};
struct LatestVersionCachedMsg {
  std::string Latest;
};
// The browser could not be started for a signed link.
struct LinkOpenFailedMsg {
  errors::Error Err;
};

// A tick of the spinner timer; Chain tells the armed tick from one that an
// earlier arming superseded.
struct PendingSpinnerTickMsg {
  std::uint64_t Chain = 0;
};
struct HeroMetricsTickMsg {};
// The link's quiet timer (see Link::QuietChain).
struct QuietTickMsg {
  std::uint64_t Chain = 0;
};
struct StatsStreamRetryMsg {};
struct ToastClearMsg {};

}  // namespace brinwex::app
