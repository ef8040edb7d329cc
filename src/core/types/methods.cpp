// The one compiled copy of each codec methods.hpp declares.
#include "core/types/methods.hpp"

namespace brinwex::types {

// Explicit instantiation definitions: this translation unit emits json::Codec for all 32 records,
// the params and the result of each of the sixteen methods, and so supplies the definitions behind
// the extern template declarations at the end of methods.hpp.
template struct json::Codec<HandshakeParams>;
template struct json::Codec<HandshakeResult>;
template struct json::Codec<PingParams>;
template struct json::Codec<PingResult>;
template struct json::Codec<ShutdownParams>;
template struct json::Codec<ShutdownResult>;
template struct json::Codec<SwitchOrgParams>;
template struct json::Codec<SwitchOrgResult>;
template struct json::Codec<RefreshAccountParams>;
template struct json::Codec<RefreshAccountResult>;
template struct json::Codec<BootstrapLoginParams>;
template struct json::Codec<BootstrapLoginResult>;
template struct json::Codec<SignOutParams>;
template struct json::Codec<SignOutResult>;
template struct json::Codec<CancelStreamParams>;
template struct json::Codec<CancelStreamResult>;
template struct json::Codec<SetToggleParams>;
template struct json::Codec<SetToggleResult>;
template struct json::Codec<GetStatsParams>;
template struct json::Codec<GetStatsResult>;
template struct json::Codec<StreamStatsParams>;
template struct json::Codec<StreamStatsResult>;
template struct json::Codec<GetHeroMetricsParams>;
template struct json::Codec<GetHeroMetricsResult>;
template struct json::Codec<GetWeeklyUsageParams>;
template struct json::Codec<GetWeeklyUsageResult>;
template struct json::Codec<GetLastForwardedAtParams>;
template struct json::Codec<GetLastForwardedAtResult>;
template struct json::Codec<RequestSignedLinkParams>;
template struct json::Codec<RequestSignedLinkResult>;
// The order follows AllMethods in kinds.hpp, params before result, as does the extern list in
// methods.hpp; adding a method means adding its two records to both lists alike.
template struct json::Codec<GetDaemonStatusParams>;
template struct json::Codec<GetDaemonStatusResult>;

}  // namespace brinwex::types
