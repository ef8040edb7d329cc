// The one compiled copy of each codec records.hpp declares.
#include "core/types/records.hpp"

namespace brinwex::types {

// Explicit instantiation definitions, one per record, each paired with an extern template
// declaration at the end of records.hpp. A record added there needs its line here too, and each
// Codec is instantiated once for the whole program.
template struct json::Codec<Agent>;
template struct json::Codec<Engine>;
template struct json::Codec<Org>;
template struct json::Codec<Account>;
template struct json::Codec<AgentSnapshot>;
template struct json::Codec<AgentStatsBlock>;
template struct json::Codec<PerEngineStats>;
template struct json::Codec<StatsSnapshot>;
template struct json::Codec<BillingUsage>;
template struct json::Codec<SubsystemHealth>;
template struct json::Codec<WeeklyUsageBucket>;
template struct json::Codec<LiveTokens>;
template struct json::Codec<HeroLive>;
template struct json::Codec<RunwayTokens>;
template struct json::Codec<RunwayBlock>;
template struct json::Codec<HeroRunway>;
template struct json::Codec<CacheTokens>;
template struct json::Codec<CacheBlock>;
// Keep this list in the same set as the extern declarations in records.hpp; a record named in only
// one of the two lists falls out of step with the other.
template struct json::Codec<HeroCache>;

}  // namespace brinwex::types
