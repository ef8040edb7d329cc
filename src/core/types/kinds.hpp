// The string kinds of the IPC records (each a plain JSON string on the wire)
// with the values brinwex sends or compares, and the agent-by-engine toggle
// matrix. Constants are character arrays so that they initialise std::string
// members directly (designated initialisers, comparisons, map look-ups).
#pragma once

#include <array>
#include <map>
#include <string>
#include <string_view>

namespace brinwex::types {

using IPCMethod = std::string;
using IPCEvent = std::string;
using AgentID = std::string;
using EngineID = std::string;
using OrgID = std::string;
using AccountID = std::string;
using Window = std::string;
using BackendStatus = std::string;
using AuthStateValue = std::string;
using AgentLifecycleState = std::string;
using LinkDest = std::string;

// Methods (request "method").
inline constexpr char MethodHandshake[] = "handshake";
inline constexpr char MethodPing[] = "ping";
inline constexpr char MethodShutdown[] = "shutdown";
inline constexpr char MethodSwitchOrg[] = "switchOrg";
inline constexpr char MethodRefreshAccount[] = "refreshAccount";
inline constexpr char MethodBootstrapLogin[] = "bootstrapLogin";
inline constexpr char MethodSignOut[] = "signOut";
inline constexpr char MethodCancelStream[] = "cancelStream";
inline constexpr char MethodSetToggle[] = "setToggle";
inline constexpr char MethodGetStats[] = "getStats";
inline constexpr char MethodStreamStats[] = "streamStats";
inline constexpr char MethodGetHeroMetrics[] = "getHeroMetrics";
inline constexpr char MethodGetWeeklyUsage[] = "getWeeklyUsage";
inline constexpr char MethodGetLastForwardedAt[] = "getLastForwardedAt";
inline constexpr char MethodRequestSignedLink[] = "requestSignedLink";
inline constexpr char MethodGetDaemonStatus[] = "getDaemonStatus";

inline constexpr std::array<std::string_view, 16> AllMethods = {
    MethodHandshake,         MethodPing,
    MethodShutdown,          MethodSwitchOrg,
    MethodRefreshAccount,    MethodBootstrapLogin,
    MethodSignOut,           MethodCancelStream,
    MethodSetToggle,         MethodGetStats,
    MethodStreamStats,       MethodGetHeroMetrics,
    MethodGetWeeklyUsage,    MethodGetLastForwardedAt,
    MethodRequestSignedLink, MethodGetDaemonStatus,
};

// Events (event frame "event").
inline constexpr char EventStatsTick[] = "StatsTick";
inline constexpr char EventAgentsUpdated[] = "AgentsUpdated";
inline constexpr char EventConfigChanged[] = "ConfigChanged";
inline constexpr char EventEnginesUpdated[] = "EnginesUpdated";
inline constexpr char EventBackendStatusChanged[] = "BackendStatusChanged";
inline constexpr char EventDaemonStateChanged[] = "DaemonStateChanged";
inline constexpr char EventAgentStateChanged[] = "AgentStateChanged";

inline constexpr std::array<std::string_view, 7> AllEvents = {
    EventStatsTick,          EventAgentsUpdated,     EventConfigChanged, EventEnginesUpdated, EventBackendStatusChanged,
    EventDaemonStateChanged, EventAgentStateChanged,
};

// AgentID
inline constexpr char AgentClaudeCode[] = "claude-code";
inline constexpr char AgentCodex[] = "codex";
inline constexpr char AgentCursor[] = "cursor";

// EngineID (brinwexd may announce others).
inline constexpr char EngineCompressor[] = "compressor";

// Window
inline constexpr char WindowToday[] = "today";
inline constexpr char WindowWeek[] = "week";
inline constexpr char WindowLifetime[] = "lifetime";

// BackendStatus
inline constexpr char BackendConnected[] = "connected";
inline constexpr char BackendDegraded[] = "degraded";
inline constexpr char BackendOffline[] = "offline";

// AuthStateValue: the only value brinwex compares.
inline constexpr char AuthStateExpired[] = "expired";

// AgentLifecycleState
inline constexpr char AgentStateEnteredRunning[] = "entered_running";
inline constexpr char AgentStateRunning[] = "running";
inline constexpr char AgentStateConfigured[] = "configured";

// LinkDest
inline constexpr char LinkBilling[] = "/billing";
inline constexpr char LinkDashboard[] = "/dashboard";

// Agent → engine → on. On the wire an object of objects of booleans, e.g.
// {"claude-code":{"compressor":true}}; keys are written sorted, and an empty
// matrix is written as null (or left out where the member allows it).
using ToggleMatrix = std::map<AgentID, std::map<EngineID, bool>>;

}  // namespace brinwex::types
