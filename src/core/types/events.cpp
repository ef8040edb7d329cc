// The one compiled copy of each codec events.hpp declares.
#include "core/types/events.hpp"

namespace brinwex::types {

template struct json::Codec<StatsTickEvent>;
template struct json::Codec<AgentsUpdatedEvent>;
template struct json::Codec<ConfigChangedEvent>;
template struct json::Codec<EnginesUpdatedEvent>;
template struct json::Codec<BackendStatusChangedEvent>;
template struct json::Codec<DaemonStateChangedEvent>;
template struct json::Codec<AgentStateChangedEvent>;

}  // namespace brinwex::types
