// What the service told the dashboard, as the root model hands it to the
// tab models that keep it (a tab's Apply, see ui/app/tab.hpp): each tab
// takes the kinds it shows and ignores the others. A tab owns what it keeps,
// putting back a switch the service did not take included; the root keeps
// none of it in the tabs' fields. Nothing here fails.
#pragma once

#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "core/types/kinds.hpp"
#include "core/types/methods.hpp"
#include "core/types/records.hpp"
#include "core/types/time.hpp"

namespace brinwex::components {

// ---- The agent-by-engine matrix (the handshake and pushed events).
// The agents configured and running: the agent rows are rebuilt from them.
struct AgentsSeen {
  std::vector<types::Agent> Configured;
  std::vector<types::Agent> Running;
};
// One agent entered State.
struct AgentStateSeen {
  types::AgentID Agent;
  types::AgentLifecycleState State;
};
// The engines the service announced.
struct EnginesSeen {
  std::vector<types::Engine> Engines;
};
// The whole toggle matrix.
struct TogglesSeen {
  types::ToggleMatrix Toggles;
};
// The service did not take the switch of Agent's Engine to On (an error
// or a refusal): the cell goes back, unless something newer replaced it.
struct ToggleRefused {
  types::AgentID Agent;
  types::EngineID Engine;
  bool On = false;
};

// ---- The Engines tab's live statistics.
struct StatsTicked {
  types::Window Window;
  types::StatsSnapshot Snap;
};
// Whether live statistics flow (a stream is open).
struct StatsLive {
  bool Live = false;
};

// ---- The account.
struct AccountSeen {
  types::RefreshAccountResult Result;
};
// An organisation switch confirmed: the account, plan and usage unchanged.
struct OrgSwitched {
  types::Account Account;
};

// ---- The Dashboard tab's figures; a failure as its text.
struct HeroMetricsSeen {
  types::GetHeroMetricsResult Result;
};
struct HeroMetricsFailed {
  std::string Err;
};
struct WindowStatsSeen {
  types::Window Window;
  types::StatsSnapshot Snap;
};
struct WindowStatsFailed {
  std::string Err;
};
struct LastForwardedSeen {
  std::optional<types::Time> AsOf;
  std::string DaemonSessionID;
};
struct WeeklyUsageSeen {
  types::GetWeeklyUsageResult Result;
};

// ---- The link to the service: up (a handshake accepted) or down.
struct LinkSeen {
  bool Up = false;
};

using ServiceData = std::variant<AgentsSeen, AgentStateSeen, EnginesSeen, TogglesSeen, ToggleRefused, StatsTicked,
                                 StatsLive, AccountSeen, OrgSwitched, HeroMetricsSeen, HeroMetricsFailed,
                                 WindowStatsSeen, WindowStatsFailed, LastForwardedSeen, WeeklyUsageSeen, LinkSeen>;

}  // namespace brinwex::components
