// The params and result records of the sixteen IPC methods (kinds.hpp names
// the methods). A record without members encodes as "{}".
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/types/json.hpp"
#include "core/types/kinds.hpp"
#include "core/types/records.hpp"
#include "core/types/time.hpp"

namespace brinwex::types {

// --- handshake
struct HandshakeParams {
  std::string Client{};
  std::string Version{};
  // The request carries a list of protocol numbers, while HandshakeResult::Protocol holds a single
  // one, so the two members cannot share a type.
  std::vector<std::int64_t> Protocol{};
  // Defaulted equality compares members in declaration order, so a member added later joins the
  // comparison with no further edit; every record below follows the same pattern.
  bool operator==(const HandshakeParams&) const = default;
};
// Explicit specialisation of JSONRecord, written in brinwex::types beside its struct; by the
// language rules it must be declared before any use that would implicitly instantiate
// JSONRecord<HandshakeParams>, and each specialisation here sits directly after its struct, ahead
// of the extern declarations.
template <>
struct JSONRecord<HandshakeParams> {
  // kName spells the C++ struct name exactly, as it does in every specialisation in this file.
  static constexpr std::string_view kName = "HandshakeParams";
  // Static and constexpr, so the descriptor tuple is built without any instance of the record;
  // each Field pairs a JSON key with a pointer to a member of HandshakeParams.
  static constexpr auto Members() {
    using R = HandshakeParams;
    // The key strings are the wire spelling and are independent of the member names: renaming a
    // C++ member only touches the pointer, while renaming a key changes what goes over IPC.
    return std::tuple{Field("client", &R::Client), Field("version", &R::Version), Field("protocol", &R::Protocol)};
  }
};

struct HandshakeResult {
  std::string Daemon{};
  std::int64_t Protocol = 0;
  std::vector<Engine> Engines{};
  AgentSnapshot Agents{};
  ToggleMatrix Toggles{};  // left out when empty
  bool operator==(const HandshakeResult&) const = default;
};
template <>
struct JSONRecord<HandshakeResult> {
  static constexpr std::string_view kName = "HandshakeResult";
  static constexpr auto Members() {
    using R = HandshakeResult;
    // Only toggles goes through OmitEmpty, so daemon, protocol, engines and agents are present
    // even at their defaults; with Toggles holding {"claude-code":{"compressor":true}} the key
    // carries that nested object, and with an empty map the key is absent.
    return std::tuple{Field("daemon", &R::Daemon), Field("protocol", &R::Protocol), Field("engines", &R::Engines),
                      Field("agents", &R::Agents), OmitEmpty("toggles", &R::Toggles)};
  }
};

// --- ping
struct PingParams {
  // No members, so any two PingParams compare equal.
  bool operator==(const PingParams&) const = default;
};
template <>
struct JSONRecord<PingParams> {
  static constexpr std::string_view kName = "PingParams";
  // An empty std::tuple<> describes a record with no keys; PingParams, RefreshAccountParams,
  // SignOutParams, GetHeroMetricsParams, GetWeeklyUsageParams, GetLastForwardedAtParams and
  // GetDaemonStatusParams all take this shape.
  static constexpr auto Members() { return std::tuple{}; }
};

struct PingResult {
  bool OK = false;
  // Signed 64-bit count of seconds; since 0 is also the default, a zero here alone does not show
  // whether the value was ever set.
  std::int64_t DaemonUptimeSeconds = 0;
  bool operator==(const PingResult&) const = default;
};
template <>
struct JSONRecord<PingResult> {
  static constexpr std::string_view kName = "PingResult";
  static constexpr auto Members() {
    return std::tuple{Field("ok", &PingResult::OK), Field("daemon_uptime_seconds", &PingResult::DaemonUptimeSeconds)};
  }
};

// --- shutdown
struct ShutdownParams {
  std::string Reason{};           // left out when empty
  std::int64_t GraceSeconds = 0;  // left out when 0
  bool operator==(const ShutdownParams&) const = default;
};
template <>
struct JSONRecord<ShutdownParams> {
  static constexpr std::string_view kName = "ShutdownParams";
  static constexpr auto Members() {
    // Both members use OmitEmpty, so ShutdownParams{} encodes with no keys at all, the same as a
    // memberless record, while ShutdownParams{.GraceSeconds = 5} carries only "grace_seconds".
    return std::tuple{OmitEmpty("reason", &ShutdownParams::Reason),
                      OmitEmpty("grace_seconds", &ShutdownParams::GraceSeconds)};
  }
};

struct ShutdownResult {
  // OK is false until set; ShutdownResult, SignOutResult, CancelStreamResult and SetToggleResult
  // share this single-boolean shape under the key "ok".
  bool OK = false;
  bool operator==(const ShutdownResult&) const = default;
};
template <>
struct JSONRecord<ShutdownResult> {
  static constexpr std::string_view kName = "ShutdownResult";
  static constexpr auto Members() { return std::tuple{Field("ok", &ShutdownResult::OK)}; }
};

// --- switchOrg
struct SwitchOrgParams {
  // Written types::OrgID because the member is also named OrgID: using the bare alias and then
  // declaring a member of that name would change the name's meaning within the class, which the
  // language makes ill-formed.
  types::OrgID OrgID{};
  bool operator==(const SwitchOrgParams&) const = default;
};
template <>
struct JSONRecord<SwitchOrgParams> {
  static constexpr std::string_view kName = "SwitchOrgParams";
  static constexpr auto Members() { return std::tuple{Field("org_id", &SwitchOrgParams::OrgID)}; }
};

struct SwitchOrgResult {
  // Both members are qualified for the same reason, since the member Account shares its name with
  // types::Account.
  types::OrgID ActiveOrgID{};
  types::Account Account{};
  bool operator==(const SwitchOrgResult&) const = default;
};
template <>
struct JSONRecord<SwitchOrgResult> {
  static constexpr std::string_view kName = "SwitchOrgResult";
  static constexpr auto Members() {
    return std::tuple{Field("active_org_id", &SwitchOrgResult::ActiveOrgID),
                      Field("account", &SwitchOrgResult::Account)};
  }
};

// --- refreshAccount
struct RefreshAccountParams {
  bool operator==(const RefreshAccountParams&) const = default;
};
template <>
struct JSONRecord<RefreshAccountParams> {
  static constexpr std::string_view kName = "RefreshAccountParams";
  static constexpr auto Members() { return std::tuple{}; }
};

struct RefreshAccountResult {
  // Qualified like SwitchOrgResult::Account; Plan is a plain string and Usage a BillingUsage
  // record written under "usage".
  types::Account Account{};
  std::string Plan{};
  BillingUsage Usage{};
  bool operator==(const RefreshAccountResult&) const = default;
};
template <>
struct JSONRecord<RefreshAccountResult> {
  static constexpr std::string_view kName = "RefreshAccountResult";
  static constexpr auto Members() {
    using R = RefreshAccountResult;
    return std::tuple{Field("account", &R::Account), Field("plan", &R::Plan), Field("usage", &R::Usage)};
  }
};

// --- bootstrapLogin
struct BootstrapLoginParams {
  // All three are plain strings bound with Field, none with OmitEmpty.
  std::string LoopbackCallbackPayload{};
  std::string ClientStateNonce{};
  std::string ClientVersion{};
  bool operator==(const BootstrapLoginParams&) const = default;
};
template <>
struct JSONRecord<BootstrapLoginParams> {
  static constexpr std::string_view kName = "BootstrapLoginParams";
  static constexpr auto Members() {
    using R = BootstrapLoginParams;
    return std::tuple{Field("loopback_callback_payload", &R::LoopbackCallbackPayload),
                      Field("client_state_nonce", &R::ClientStateNonce), Field("client_version", &R::ClientVersion)};
  }
};

struct BootstrapLoginResult {
  std::string Email{};
  // The bare OrgID alias works here because the member is named ActiveOrgID, so no name changes
  // meaning inside the class.
  OrgID ActiveOrgID{};
  // Orgs is a vector of Org records; ActiveOrgID is a separate member, and this header does not
  // check that it matches one of them.
  std::vector<Org> Orgs{};
  bool operator==(const BootstrapLoginResult&) const = default;
};
template <>
struct JSONRecord<BootstrapLoginResult> {
  static constexpr std::string_view kName = "BootstrapLoginResult";
  static constexpr auto Members() {
    using R = BootstrapLoginResult;
    return std::tuple{Field("email", &R::Email), Field("active_org_id", &R::ActiveOrgID), Field("orgs", &R::Orgs)};
  }
};

// --- signOut
struct SignOutParams {
  bool operator==(const SignOutParams&) const = default;
};
template <>
struct JSONRecord<SignOutParams> {
  static constexpr std::string_view kName = "SignOutParams";
  static constexpr auto Members() { return std::tuple{}; }
};

struct SignOutResult {
  bool OK = false;
  bool operator==(const SignOutResult&) const = default;
};
template <>
struct JSONRecord<SignOutResult> {
  static constexpr std::string_view kName = "SignOutResult";
  static constexpr auto Members() { return std::tuple{Field("ok", &SignOutResult::OK)}; }
};

// --- cancelStream
struct CancelStreamParams {
  std::string StreamID{};
  bool operator==(const CancelStreamParams&) const = default;
};
template <>
struct JSONRecord<CancelStreamParams> {
  static constexpr std::string_view kName = "CancelStreamParams";
  // The key is camelCase "streamId", unlike the snake_case keys elsewhere, and is the same key
  // StreamStatsResult uses; renaming it in one record alone would make the two records spell it
  // differently.
  static constexpr auto Members() { return std::tuple{Field("streamId", &CancelStreamParams::StreamID)}; }
};

struct CancelStreamResult {
  bool OK = false;
  bool operator==(const CancelStreamResult&) const = default;
};
template <>
struct JSONRecord<CancelStreamResult> {
  static constexpr std::string_view kName = "CancelStreamResult";
  static constexpr auto Members() { return std::tuple{Field("ok", &CancelStreamResult::OK)}; }
};

// --- setToggle
struct SetToggleParams {
  // Agent, Engine and On have the types of the outer key, inner key and value of ToggleMatrix, so
  // Agent "claude-code", Engine "compressor", On true names the same entry as
  // {"claude-code":{"compressor":true}}.
  AgentID Agent{};
  // Free text: kinds.hpp names only "compressor" and notes brinwexd may announce other engines.
  EngineID Engine{};
  bool On = false;
  bool operator==(const SetToggleParams&) const = default;
};
template <>
struct JSONRecord<SetToggleParams> {
  static constexpr std::string_view kName = "SetToggleParams";
  static constexpr auto Members() {
    using R = SetToggleParams;
    return std::tuple{Field("agent", &R::Agent), Field("engine", &R::Engine), Field("on", &R::On)};
  }
};

struct SetToggleResult {
  bool OK = false;
  bool operator==(const SetToggleResult&) const = default;
};
template <>
struct JSONRecord<SetToggleResult> {
  static constexpr std::string_view kName = "SetToggleResult";
  static constexpr auto Members() { return std::tuple{Field("ok", &SetToggleResult::OK)}; }
};

// --- getStats
struct GetStatsParams {
  // Qualified because the member is named Window; being a plain string, it is not checked here
  // against "today", "week" or "lifetime".
  types::Window Window{};
  bool operator==(const GetStatsParams&) const = default;
};
template <>
struct JSONRecord<GetStatsParams> {
  static constexpr std::string_view kName = "GetStatsParams";
  static constexpr auto Members() { return std::tuple{Field("window", &GetStatsParams::Window)}; }
};

struct GetStatsResult {
  StatsSnapshot Snap{};
  // AsOf is a plain Time written under "as_of", unlike the optional AsOf of
  // GetLastForwardedAtResult.
  Time AsOf{};
  bool operator==(const GetStatsResult&) const = default;
};
template <>
struct JSONRecord<GetStatsResult> {
  static constexpr std::string_view kName = "GetStatsResult";
  static constexpr auto Members() {
    return std::tuple{Field("snap", &GetStatsResult::Snap), Field("as_of", &GetStatsResult::AsOf)};
  }
};

// --- streamStats
struct StreamStatsParams {
  // Same Window type and key as GetStatsParams.
  types::Window Window{};
  bool operator==(const StreamStatsParams&) const = default;
};
template <>
struct JSONRecord<StreamStatsParams> {
  static constexpr std::string_view kName = "StreamStatsParams";
  static constexpr auto Members() { return std::tuple{Field("window", &StreamStatsParams::Window)}; }
};

// brinwexd's reply to "streamStats" has no record name of its own; this is
// its one member.
struct StreamStatsResult {
  std::string StreamID{};
  bool operator==(const StreamStatsResult&) const = default;
};
template <>
struct JSONRecord<StreamStatsResult> {
  static constexpr std::string_view kName = "StreamStatsResult";
  static constexpr auto Members() { return std::tuple{Field("streamId", &StreamStatsResult::StreamID)}; }
};

// --- getHeroMetrics
struct GetHeroMetricsParams {
  bool operator==(const GetHeroMetricsParams&) const = default;
};
template <>
struct JSONRecord<GetHeroMetricsParams> {
  static constexpr std::string_view kName = "GetHeroMetricsParams";
  static constexpr auto Members() { return std::tuple{}; }
};

struct GetHeroMetricsResult {
  HeroLive Live{};
  HeroRunway Runway{};
  HeroCache Cache{};
  bool operator==(const GetHeroMetricsResult&) const = default;
};
template <>
struct JSONRecord<GetHeroMetricsResult> {
  static constexpr std::string_view kName = "GetHeroMetricsResult";
  static constexpr auto Members() {
    using R = GetHeroMetricsResult;
    return std::tuple{Field("live", &R::Live), Field("runway", &R::Runway), Field("cache", &R::Cache)};
  }
};

// --- getWeeklyUsage
struct GetWeeklyUsageParams {
  bool operator==(const GetWeeklyUsageParams&) const = default;
};
template <>
struct JSONRecord<GetWeeklyUsageParams> {
  static constexpr std::string_view kName = "GetWeeklyUsageParams";
  static constexpr auto Members() { return std::tuple{}; }
};

struct GetWeeklyUsageResult {
  // One vector of WeeklyUsageBucket under "buckets"; the header sets no length for it.
  std::vector<WeeklyUsageBucket> Buckets{};
  bool operator==(const GetWeeklyUsageResult&) const = default;
};
template <>
struct JSONRecord<GetWeeklyUsageResult> {
  static constexpr std::string_view kName = "GetWeeklyUsageResult";
  static constexpr auto Members() { return std::tuple{Field("buckets", &GetWeeklyUsageResult::Buckets)}; }
};

// --- getLastForwardedAt
struct GetLastForwardedAtParams {
  bool operator==(const GetLastForwardedAtParams&) const = default;
};
template <>
struct JSONRecord<GetLastForwardedAtParams> {
  static constexpr std::string_view kName = "GetLastForwardedAtParams";
  static constexpr auto Members() { return std::tuple{}; }
};

struct GetLastForwardedAtResult {
  std::optional<Time> AsOf{};     // null when absent, never left out
  std::string DaemonSessionID{};  // left out when empty
  bool operator==(const GetLastForwardedAtResult&) const = default;
};
template <>
struct JSONRecord<GetLastForwardedAtResult> {
  static constexpr std::string_view kName = "GetLastForwardedAtResult";
  static constexpr auto Members() {
    using R = GetLastForwardedAtResult;
    // Only daemon_session_id is wrapped in OmitEmpty; as_of goes through Field, which together
    // with the member's comment means an empty optional still appears in the output.
    return std::tuple{Field("as_of", &R::AsOf), OmitEmpty("daemon_session_id", &R::DaemonSessionID)};
  }
};

// --- requestSignedLink
struct RequestSignedLinkParams {
  // Destination takes a path string such as "/billing" or "/dashboard" from kinds.hpp; nothing
  // here checks it against those.
  LinkDest Destination{};
  // Qualified because the member is also named AccountID.
  types::AccountID AccountID{};
  bool operator==(const RequestSignedLinkParams&) const = default;
};
template <>
struct JSONRecord<RequestSignedLinkParams> {
  static constexpr std::string_view kName = "RequestSignedLinkParams";
  static constexpr auto Members() {
    using R = RequestSignedLinkParams;
    return std::tuple{Field("destination", &R::Destination), Field("account_id", &R::AccountID)};
  }
};

struct RequestSignedLinkResult {
  std::string URL{};
  // Defaulted == includes ExpiresAt, so two results with the same URL but different expiry times
  // compare unequal.
  Time ExpiresAt{};
  bool operator==(const RequestSignedLinkResult&) const = default;
};
template <>
struct JSONRecord<RequestSignedLinkResult> {
  static constexpr std::string_view kName = "RequestSignedLinkResult";
  static constexpr auto Members() {
    using R = RequestSignedLinkResult;
    return std::tuple{Field("url", &R::URL), Field("expires_at", &R::ExpiresAt)};
  }
};

// --- getDaemonStatus
struct GetDaemonStatusParams {
  bool operator==(const GetDaemonStatusParams&) const = default;
};
template <>
struct JSONRecord<GetDaemonStatusParams> {
  static constexpr std::string_view kName = "GetDaemonStatusParams";
  static constexpr auto Members() { return std::tuple{}; }
};

struct GetDaemonStatusResult {
  bool Healthy = false;
  std::string Version{};
  std::int64_t Port = 0;
  std::int64_t UptimeSeconds = 0;
  // Subsystems is a vector of SubsystemHealth records; Healthy is a separate flag, and this header
  // does not derive it from them.
  std::vector<SubsystemHealth> Subsystems{};
  // Qualified because the member is named BackendStatus.
  types::BackendStatus BackendStatus{};  // left out when empty
  bool operator==(const GetDaemonStatusResult&) const = default;
};
template <>
struct JSONRecord<GetDaemonStatusResult> {
  static constexpr std::string_view kName = "GetDaemonStatusResult";
  static constexpr auto Members() {
    using R = GetDaemonStatusResult;
    // backend_status is the only key that can be absent: with BackendStatus "degraded" it is
    // written, with an empty string it is not, while every other key here is bound with Field.
    return std::tuple{Field("healthy", &R::Healthy),
                      Field("version", &R::Version),
                      Field("port", &R::Port),
                      Field("uptime_seconds", &R::UptimeSeconds),
                      Field("subsystems", &R::Subsystems),
                      OmitEmpty("backend_status", &R::BackendStatus)};
  }
};

// Each codec above is compiled once, in methods.cpp; the users call it
// instead of each building its own copy.
extern template struct json::Codec<HandshakeParams>;
// Except for what the language always instantiates implicitly, such as inline member functions,
// these declarations only suppress instantiation in each including file; they define nothing
// themselves.
extern template struct json::Codec<HandshakeResult>;
extern template struct json::Codec<PingParams>;
extern template struct json::Codec<PingResult>;
extern template struct json::Codec<ShutdownParams>;
extern template struct json::Codec<ShutdownResult>;
extern template struct json::Codec<SwitchOrgParams>;
extern template struct json::Codec<SwitchOrgResult>;
extern template struct json::Codec<RefreshAccountParams>;
extern template struct json::Codec<RefreshAccountResult>;
extern template struct json::Codec<BootstrapLoginParams>;
extern template struct json::Codec<BootstrapLoginResult>;
extern template struct json::Codec<SignOutParams>;
extern template struct json::Codec<SignOutResult>;
extern template struct json::Codec<CancelStreamParams>;
extern template struct json::Codec<CancelStreamResult>;
extern template struct json::Codec<SetToggleParams>;
extern template struct json::Codec<SetToggleResult>;
extern template struct json::Codec<GetStatsParams>;
extern template struct json::Codec<GetStatsResult>;
extern template struct json::Codec<StreamStatsParams>;
extern template struct json::Codec<StreamStatsResult>;
extern template struct json::Codec<GetHeroMetricsParams>;
extern template struct json::Codec<GetHeroMetricsResult>;
extern template struct json::Codec<GetWeeklyUsageParams>;
extern template struct json::Codec<GetWeeklyUsageResult>;
extern template struct json::Codec<GetLastForwardedAtParams>;
extern template struct json::Codec<GetLastForwardedAtResult>;
extern template struct json::Codec<RequestSignedLinkParams>;
extern template struct json::Codec<RequestSignedLinkResult>;
extern template struct json::Codec<GetDaemonStatusParams>;
// For each of these that is used, the language requires an explicit instantiation definition
// somewhere in the program, so every line here needs its partner in methods.cpp.
extern template struct json::Codec<GetDaemonStatusResult>;

}  // namespace brinwex::types
