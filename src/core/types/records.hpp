// The building blocks of the IPC records: agents, engines, organisations,
// statistics and the dashboard's hero metrics, with their JSON member names
// (types::Encode / types::Decode read and write them; see json.hpp).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/types/json.hpp"
#include "core/types/kinds.hpp"
#include "core/types/time.hpp"

namespace brinwex::types {

// The defaulted operator== compares ID and then Name, so two entries with the same ID but
// different names are unequal.
struct Agent {
  AgentID ID{};
  std::string Name{};
  bool operator==(const Agent&) const = default;
};
// Binds Agent to its JSON object: kName labels the record, and Members pairs each JSON key with
// the member it fills. The key strings, not the C++ member names, make up the JSON, so renaming a
// member is harmless but changing a string changes the JSON.
template <>
struct JSONRecord<Agent> {
  static constexpr std::string_view kName = "Agent";
  // Members is static constexpr and returns a fresh tuple on each call, so the key table holds no
  // state; each Field pairs a key with a pointer to member.
  static constexpr auto Members() { return std::tuple{Field("id", &Agent::ID), Field("name", &Agent::Name)}; }
};

// Description is a plain string, so an engine without one holds an empty string rather than no
// value.
struct Engine {
  EngineID ID{};
  std::string Name{};
  std::string Description{};
  bool operator==(const Engine&) const = default;
};
template <>
struct JSONRecord<Engine> {
  static constexpr std::string_view kName = "Engine";
  static constexpr auto Members() {
    return std::tuple{Field("id", &Engine::ID), Field("name", &Engine::Name),
                      Field("description", &Engine::Description)};
  }
};

// Role is free text; nothing in this record restricts its values.
struct Org {
  OrgID ID{};
  std::string Name{};
  std::string Role{};
  bool operator==(const Org&) const = default;
};
template <>
struct JSONRecord<Org> {
  static constexpr std::string_view kName = "Org";
  static constexpr auto Members() {
    return std::tuple{Field("id", &Org::ID), Field("name", &Org::Name), Field("role", &Org::Role)};
  }
};

// ActiveOrgID is stored apart from Orgs, and nothing here requires it to match the ID of a listed
// organisation. Equality compares Orgs element by element, so order matters.
struct Account {
  std::string Email{};
  OrgID ActiveOrgID{};
  std::vector<Org> Orgs{};
  bool operator==(const Account&) const = default;
};
template <>
struct JSONRecord<Account> {
  static constexpr std::string_view kName = "Account";
  static constexpr auto Members() {
    return std::tuple{Field("email", &Account::Email), Field("active_org_id", &Account::ActiveOrgID),
                      Field("orgs", &Account::Orgs)};
  }
};

// Three agent lists taken at AsOf; nothing stops an agent from appearing in more than one, and
// equality depends on the order within each list.
struct AgentSnapshot {
  std::vector<Agent> Known{};
  std::vector<Agent> Configured{};
  std::vector<Agent> Running{};
  Time AsOf{};
  bool operator==(const AgentSnapshot&) const = default;
};
template <>
struct JSONRecord<AgentSnapshot> {
  static constexpr std::string_view kName = "AgentSnapshot";
  static constexpr auto Members() {
    using R = AgentSnapshot;
    // The timestamp key is camelCase asOf here, while StatsSnapshot spells it as_of; each key is
    // used exactly as written.
    return std::tuple{Field("known", &R::Known), Field("configured", &R::Configured), Field("running", &R::Running),
                      Field("asOf", &R::AsOf)};
  }
};

// Per-agent counters as signed 64-bit values defaulting to 0. AgentID is a plain string here, not
// the AgentID type that Agent uses; inside this struct the name means the member.
struct AgentStatsBlock {
  std::string AgentID{};
  std::int64_t TokensInPre = 0;
  std::int64_t TokensInPost = 0;
  std::int64_t TokensOut = 0;
  std::int64_t TokensSaved = 0;
  std::int64_t Calls = 0;
  std::int64_t FailOpenCount = 0;
  bool operator==(const AgentStatsBlock&) const = default;
};
template <>
struct JSONRecord<AgentStatsBlock> {
  static constexpr std::string_view kName = "AgentStatsBlock";
  static constexpr auto Members() {
    using R = AgentStatsBlock;
    return std::tuple{Field("agent_id", &R::AgentID),
                      Field("tokens_in_pre", &R::TokensInPre),
                      Field("tokens_in_post", &R::TokensInPost),
                      Field("tokens_out", &R::TokensOut),
                      Field("tokens_saved", &R::TokensSaved),
                      Field("calls", &R::Calls),
                      Field("fail_open_count", &R::FailOpenCount)};
  }
};

// The same counters as AgentStatsBlock, keyed by engine; after this member is declared, the name
// Engine inside the struct means the member, not the Engine struct.
struct PerEngineStats {
  EngineID Engine{};
  std::int64_t TokensInPre = 0;
  std::int64_t TokensInPost = 0;
  std::int64_t TokensOut = 0;
  std::int64_t TokensSaved = 0;
  std::int64_t Calls = 0;
  std::int64_t FailOpenCount = 0;
  bool operator==(const PerEngineStats&) const = default;
};
template <>
struct JSONRecord<PerEngineStats> {
  static constexpr std::string_view kName = "PerEngineStats";
  static constexpr auto Members() {
    using R = PerEngineStats;
    return std::tuple{Field("engine", &R::Engine),
                      Field("tokens_in_pre", &R::TokensInPre),
                      Field("tokens_in_post", &R::TokensInPost),
                      Field("tokens_out", &R::TokensOut),
                      Field("tokens_saved", &R::TokensSaved),
                      Field("calls", &R::Calls),
                      Field("fail_open_count", &R::FailOpenCount)};
  }
};

struct StatsSnapshot {
  // Qualified as types::Window because the member is also named Window; using the unqualified name
  // as the type would change its meaning within the class, which C++ does not allow.
  types::Window Window{};
  Time AsOf{};
  std::vector<AgentStatsBlock> Agents{};
  // The one floating-point total in this record; every other number here is an int64 count.
  double ComparativeBaselineUSD = 0;
  std::vector<PerEngineStats> PerEngine{};  // left out when empty
  bool operator==(const StatsSnapshot&) const = default;
};
template <>
struct JSONRecord<StatsSnapshot> {
  static constexpr std::string_view kName = "StatsSnapshot";
  static constexpr auto Members() {
    using R = StatsSnapshot;
    // Of these members only per_engine goes through OmitEmpty; window, as_of, agents and the
    // baseline use plain Field.
    return std::tuple{Field("window", &R::Window), Field("as_of", &R::AsOf), Field("agents", &R::Agents),
                      Field("comparative_baseline_usd", &R::ComparativeBaselineUSD),
                      OmitEmpty("per_engine", &R::PerEngine)};
  }
};

// RenewalDate is text, not a Time, so this record never parses or checks it as RFC 3339. Nothing
// here ties TokensThisMonth to TokensLimit.
struct BillingUsage {
  std::string Plan{};
  std::int64_t TokensThisMonth = 0;
  std::int64_t TokensLimit = 0;
  std::string RenewalDate{};
  bool operator==(const BillingUsage&) const = default;
};
template <>
struct JSONRecord<BillingUsage> {
  static constexpr std::string_view kName = "BillingUsage";
  static constexpr auto Members() {
    using R = BillingUsage;
    return std::tuple{Field("plan", &R::Plan), Field("tokens_this_month", &R::TokensThisMonth),
                      Field("tokens_limit", &R::TokensLimit), Field("renewal_date", &R::RenewalDate)};
  }
};

// Name and State are free text; LastErr is the only member here marked OmitEmpty.
struct SubsystemHealth {
  std::string Name{};
  std::string State{};
  std::string LastErr{};  // left out when empty
  bool operator==(const SubsystemHealth&) const = default;
};
template <>
struct JSONRecord<SubsystemHealth> {
  static constexpr std::string_view kName = "SubsystemHealth";
  static constexpr auto Members() {
    using R = SubsystemHealth;
    return std::tuple{Field("name", &R::Name), Field("state", &R::State), OmitEmpty("last_err", &R::LastErr)};
  }
};

// Date and Weekday are two strings set independently; nothing here checks that the weekday matches
// the date.
struct WeeklyUsageBucket {
  std::string Date{};
  std::string Weekday{};
  std::int64_t InputTokens = 0;
  bool operator==(const WeeklyUsageBucket&) const = default;
};
template <>
struct JSONRecord<WeeklyUsageBucket> {
  static constexpr std::string_view kName = "WeeklyUsageBucket";
  static constexpr auto Members() {
    using R = WeeklyUsageBucket;
    return std::tuple{Field("date", &R::Date), Field("weekday", &R::Weekday), Field("input_tokens", &R::InputTokens)};
  }
};

// Three independent counts; no relation between OriginalInput and ActualInput is enforced.
struct LiveTokens {
  std::int64_t OriginalInput = 0;
  std::int64_t ActualInput = 0;
  std::int64_t Output = 0;
  bool operator==(const LiveTokens&) const = default;
};
template <>
struct JSONRecord<LiveTokens> {
  static constexpr std::string_view kName = "LiveTokens";
  static constexpr auto Members() {
    using R = LiveTokens;
    return std::tuple{Field("original_input", &R::OriginalInput), Field("actual_input", &R::ActualInput),
                      Field("output", &R::Output)};
  }
};

// The three optional members use Field rather than OmitEmpty, so they keep their keys when empty.
// LastActivityAt is a string, not a Time, so nothing here validates its format.
struct HeroLive {
  std::optional<double> Multiplier{};  // null when absent
  std::string State{};
  std::optional<std::string> LastActivityAt{};    // null when absent
  std::optional<std::int64_t> StaleAgeSeconds{};  // null when absent
  std::int64_t ActiveMinutesInWindow = 0;
  // Nested as a LiveTokens object under the key tokens.
  LiveTokens Tokens{};
  bool operator==(const HeroLive&) const = default;
};
template <>
struct JSONRecord<HeroLive> {
  static constexpr std::string_view kName = "HeroLive";
  static constexpr auto Members() {
    using R = HeroLive;
    return std::tuple{Field("multiplier", &R::Multiplier),
                      Field("state", &R::State),
                      Field("last_activity_at", &R::LastActivityAt),
                      Field("stale_age_seconds", &R::StaleAgeSeconds),
                      Field("active_minutes_in_window", &R::ActiveMinutesInWindow),
                      Field("tokens", &R::Tokens)};
  }
};

// Holds LiveTokens' three counts plus two cache counts. It is a separate struct with five keys, so
// the two types do not convert into each other.
struct RunwayTokens {
  std::int64_t OriginalInput = 0;
  std::int64_t ActualInput = 0;
  std::int64_t Output = 0;
  std::int64_t CacheCreation = 0;
  std::int64_t CacheRead = 0;
  bool operator==(const RunwayTokens&) const = default;
};
template <>
struct JSONRecord<RunwayTokens> {
  static constexpr std::string_view kName = "RunwayTokens";
  static constexpr auto Members() {
    using R = RunwayTokens;
    return std::tuple{Field("original_input", &R::OriginalInput), Field("actual_input", &R::ActualInput),
                      Field("output", &R::Output), Field("cache_creation", &R::CacheCreation),
                      Field("cache_read", &R::CacheRead)};
  }
};

// BonusMinutes is a double, while RequestCount is an integer count; Scope is free text.
struct RunwayBlock {
  std::string Scope{};
  double BonusMinutes = 0;
  std::int64_t RequestCount = 0;
  RunwayTokens Tokens{};
  bool operator==(const RunwayBlock&) const = default;
};
template <>
struct JSONRecord<RunwayBlock> {
  static constexpr std::string_view kName = "RunwayBlock";
  static constexpr auto Members() {
    using R = RunwayBlock;
    return std::tuple{Field("scope", &R::Scope), Field("bonus_minutes", &R::BonusMinutes),
                      Field("request_count", &R::RequestCount), Field("tokens", &R::Tokens)};
  }
};

// Three blocks of the same shape under the keys today, last_7d and lifetime; each block's Scope is
// set independently of the key that holds it.
struct HeroRunway {
  RunwayBlock Today{};
  RunwayBlock Last7d{};
  RunwayBlock Lifetime{};
  bool operator==(const HeroRunway&) const = default;
};
template <>
struct JSONRecord<HeroRunway> {
  static constexpr std::string_view kName = "HeroRunway";
  static constexpr auto Members() {
    using R = HeroRunway;
    return std::tuple{Field("today", &R::Today), Field("last_7d", &R::Last7d), Field("lifetime", &R::Lifetime)};
  }
};

// Cache counters without the output and original-input counts of RunwayTokens; the cache_creation
// and cache_read keys match RunwayTokens' spellings.
struct CacheTokens {
  std::int64_t UncachedInput = 0;
  std::int64_t CacheCreation = 0;
  std::int64_t CacheRead = 0;
  bool operator==(const CacheTokens&) const = default;
};
template <>
struct JSONRecord<CacheTokens> {
  static constexpr std::string_view kName = "CacheTokens";
  static constexpr auto Members() {
    using R = CacheTokens;
    return std::tuple{Field("uncached_input", &R::UncachedInput), Field("cache_creation", &R::CacheCreation),
                      Field("cache_read", &R::CacheRead)};
  }
};

// HitRate can be absent, while EffectiveSavingsTokens always holds a number and defaults to 0.
struct CacheBlock {
  std::string Scope{};
  std::optional<double> HitRate{};  // null when absent
  std::int64_t EffectiveSavingsTokens = 0;
  CacheTokens Tokens{};
  bool operator==(const CacheBlock&) const = default;
};
template <>
struct JSONRecord<CacheBlock> {
  static constexpr std::string_view kName = "CacheBlock";
  static constexpr auto Members() {
    using R = CacheBlock;
    return std::tuple{Field("scope", &R::Scope), Field("hit_rate", &R::HitRate),
                      Field("effective_savings_tokens", &R::EffectiveSavingsTokens), Field("tokens", &R::Tokens)};
  }
};

// Only today and lifetime, unlike HeroRunway, which also carries last_7d.
struct HeroCache {
  CacheBlock Today{};
  CacheBlock Lifetime{};
  bool operator==(const HeroCache&) const = default;
};
template <>
struct JSONRecord<HeroCache> {
  static constexpr std::string_view kName = "HeroCache";
  static constexpr auto Members() {
    using R = HeroCache;
    return std::tuple{Field("today", &R::Today), Field("lifetime", &R::Lifetime)};
  }
};

// Each codec above is compiled once, in records.cpp; the users call it
// instead of each building its own copy.
extern template struct json::Codec<Agent>;
extern template struct json::Codec<Engine>;
extern template struct json::Codec<Org>;
extern template struct json::Codec<Account>;
extern template struct json::Codec<AgentSnapshot>;
extern template struct json::Codec<AgentStatsBlock>;
extern template struct json::Codec<PerEngineStats>;
extern template struct json::Codec<StatsSnapshot>;
extern template struct json::Codec<BillingUsage>;
extern template struct json::Codec<SubsystemHealth>;
extern template struct json::Codec<WeeklyUsageBucket>;
extern template struct json::Codec<LiveTokens>;
extern template struct json::Codec<HeroLive>;
extern template struct json::Codec<RunwayTokens>;
extern template struct json::Codec<RunwayBlock>;
extern template struct json::Codec<HeroRunway>;
extern template struct json::Codec<CacheTokens>;
extern template struct json::Codec<CacheBlock>;
// A new record needs its JSONRecord specialisation above, a line here and the matching
// instantiation in records.cpp.
extern template struct json::Codec<HeroCache>;

}  // namespace brinwex::types
