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

namespace brinwex::app {

struct HandshakeCompletedMsg {
  types::HandshakeResult Result;
  // The reply carried a "toggles" object (also an empty one).
  bool HasToggles = false;
  // The dispatcher's connection count when the handshake was sent: the
  // handshake went over that connection or a later one.
  std::uint64_t Connection = 0;
  // The handshake that ends a restart of the service.
  bool AfterRestart = false;
};
struct HandshakeFailedMsg {
  errors::Error Err;
  std::uint64_t Connection = 0;
  bool AfterRestart = false;
};
// The dispatcher's n-th connection is up.
struct DispatcherConnectedMsg {
  std::uint64_t Connection = 0;
};
// The dispatcher's n-th connection has ended.
struct DispatcherLostMsg {
  std::uint64_t Connection = 0;
};
// The time has come to try again a handshake that was not accepted; Chain
// tells the armed try from one that a handshake started since superseded.
struct HandshakeRetryMsg {
  std::uint64_t Chain = 0;
};
// The restart of the service failed (the handshakes go on on their own).
struct RestartFailedMsg {
  errors::Error Err;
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
struct IPCEventConsumedMsg {};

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
struct StatsStreamRetryMsg {};
struct ToastClearMsg {};

}  // namespace brinwex::app
