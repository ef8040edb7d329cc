// Every record against JSON written by hand from the protocol's member tables:
// encoding must give exactly these bytes, and decoding them must give the
// record back.
#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

#include "core/types/types.hpp"

namespace brinwex::types {
namespace {

// Parses a timestamp literal for the fixtures. A bad literal is reported as a non-fatal failure
// that names the string, and the zero Time is returned so the record around it can still be built.
Time at(std::string_view s) {
  auto t = Time::Parse(s);
  EXPECT_TRUE(t.ok()) << s;
  return t.ok() ? *t : Time();
}

// One row of a record table. Encoding and decoding both run when the row is built, so check() only
// compares values already stored here.
struct Case {
  std::string name;
  std::string encoded;    // Encode(record)
  std::string want;       // hand-written
  bool decodesBack;       // Decode<T>(want) == record
  std::string decodeErr;  // why not, if it failed
};

// Builds a row for any record type. The record is encoded at once, and the hand-written text in
// want is decoded, not the encoded output. That way decoding is tested against the protocol text
// even when encoding is wrong. decodesBack needs both a successful decode and equality with the
// original record. decodeErr is filled only when decoding fails, so a decode that succeeds but
// gives a different record leaves it empty.
template <class T>
Case C(std::string name, const T& record, std::string want) {
  // decodesBack starts false and decodeErr starts empty; both are set from the decode below.
  Case c{std::move(name), Encode(record), std::move(want), false, ""};
  auto back = Decode<T>(c.want);
  c.decodesBack = back.ok() && *back == record;
  if (!back.ok()) c.decodeErr = back.error().Text();
  return c;
}

// Shared fixtures are reused inside many larger records. The JSON constants next to them are
// spliced into other expectations by concatenation, so a change here must be mirrored in each
// constant.
const Agent kClaude{.ID = AgentClaudeCode, .Name = "Claude Code"};
const Agent kCodex{.ID = AgentCodex, .Name = "Codex"};
const Engine kCompressor{.ID = EngineCompressor, .Name = "Compressor", .Description = "Shrinks context"};
const Org kAcme{.ID = "org_1", .Name = "Acme", .Role = "owner"};
const Account kAccount{.Email = "dev@example.com", .ActiveOrgID = "org_1", .Orgs = {kAcme}};
// Exact encoding of kAccount. It is reused whole inside the SwitchOrgResult and
// RefreshAccountResult expectations.
constexpr char kAccountJSON[] =
    R"({"email":"dev@example.com","active_org_id":"org_1","orgs":[{"id":"org_1","name":"Acme","role":"owner"}]})";

// The timestamp carries a half second and a +01:00 offset, so the round trip checks that both
// survive as written. FailOpenCount is 1 for the agent and 0 for the engine, so a zero count must
// still be written and not left out.
const StatsSnapshot kSnap{
    .Window = WindowToday,
    .AsOf = at("2026-03-01T09:30:00.5+01:00"),
    .Agents = {{.AgentID = "claude-code",
                .TokensInPre = 1000,
                .TokensInPost = 600,
                .TokensOut = 50,
                .TokensSaved = 400,
                .Calls = 3,
                .FailOpenCount = 1}},
    .ComparativeBaselineUSD = 1.25,
    .PerEngine = {{.Engine = EngineCompressor,
                   .TokensInPre = 1000,
                   .TokensInPost = 600,
                   .TokensOut = 50,
                   .TokensSaved = 400,
                   .Calls = 3,
                   .FailOpenCount = 0}},
};
// Member order here is the order encoding must produce, because rows compare whole strings:
// window, as_of, agents, comparative_baseline_usd, per_engine.
constexpr char kSnapJSON[] =
    R"({"window":"today","as_of":"2026-03-01T09:30:00.5+01:00",)"
    R"("agents":[{"agent_id":"claude-code","tokens_in_pre":1000,"tokens_in_post":600,"tokens_out":50,)"
    R"("tokens_saved":400,"calls":3,"fail_open_count":1}],"comparative_baseline_usd":1.25,)"
    R"("per_engine":[{"engine":"compressor","tokens_in_pre":1000,"tokens_in_post":600,"tokens_out":50,)"
    R"("tokens_saved":400,"calls":3,"fail_open_count":0}]})";

// RenewalDate is a plain date string, not a Time, so it is written exactly as given.
const BillingUsage kUsage{
    .Plan = "pro", .TokensThisMonth = 123456, .TokensLimit = 1000000, .RenewalDate = "2026-04-01"};
constexpr char kUsageJSON[] =
    R"({"plan":"pro","tokens_this_month":123456,"tokens_limit":1000000,"renewal_date":"2026-04-01"})";

// The five token members get distinct values 1 to 5, so two JSON names swapped in encoding or
// decoding would show up as a mismatch.
const RunwayBlock kRunwayToday{
    .Scope = "today",
    .BonusMinutes = 12.5,
    .RequestCount = 4,
    .Tokens = {.OriginalInput = 1, .ActualInput = 2, .Output = 3, .CacheCreation = 4, .CacheRead = 5}};
constexpr char kRunwayTodayJSON[] =
    R"({"scope":"today","bonus_minutes":12.5,"request_count":4,)"
    R"("tokens":{"original_input":1,"actual_input":2,"output":3,"cache_creation":4,"cache_read":5}})";
// What a default RunwayBlock encodes to: an empty scope, zero counts, and the nested tokens object
// written out in full. HeroRunway uses it for its unset Lifetime.
constexpr char kRunwayEmptyJSON[] =
    R"({"scope":"","bonus_minutes":0,"request_count":0,)"
    R"("tokens":{"original_input":0,"actual_input":0,"output":0,"cache_creation":0,"cache_read":0}})";

// HitRate 0.75 and counts 1, 2, 3 are set so that each member is visible in the output.
const CacheBlock kCacheToday{.Scope = "today",
                             .HitRate = 0.75,
                             .EffectiveSavingsTokens = 10,
                             .Tokens = {.UncachedInput = 1, .CacheCreation = 2, .CacheRead = 3}};
constexpr char kCacheTodayJSON[] = R"({"scope":"today","hit_rate":0.75,"effective_savings_tokens":10,)"
                                   R"("tokens":{"uncached_input":1,"cache_creation":2,"cache_read":3}})";
// Encoding of a default CacheBlock. hit_rate is null while effective_savings_tokens is 0, because
// only the rate is nullable.
constexpr char kCacheEmptyJSON[] = R"({"scope":"","hit_rate":null,"effective_savings_tokens":0,)"
                                   R"("tokens":{"uncached_input":0,"cache_creation":0,"cache_read":0}})";

// Multiplier, LastActivityAt and StaleAgeSeconds are the members that encode as null when unset.
// LastActivityAt is a string here, not a Time. Tokens has three members, not RunwayBlock's five.
const HeroLive kLive{.Multiplier = 2.5,
                     .State = "active",
                     .LastActivityAt = "2026-03-01T09:29:00Z",
                     .StaleAgeSeconds = 42,
                     .ActiveMinutesInWindow = 17,
                     .Tokens = {.OriginalInput = 900, .ActualInput = 400, .Output = 80}};
// The "HeroLive" row and GetHeroMetricsResult splice this text in verbatim.
constexpr char kLiveJSON[] =
    R"({"multiplier":2.5,"state":"active","last_activity_at":"2026-03-01T09:29:00Z","stale_age_seconds":42,)"
    R"("active_minutes_in_window":17,"tokens":{"original_input":900,"actual_input":400,"output":80}})";

// Rows for the nested records. They pin these rules: empty lists encode as null, not []; a default
// Time encodes as 0001-01-01T00:00:00Z; AgentSnapshot writes camelCase "asOf" while most records
// use snake_case. Empty per_engine and last_err are left out entirely. A nullable number set to 0
// is written as 0, not null. HeroRunway and HeroCache show that unset nested blocks are still
// written, using the empty constants.
std::vector<Case> buildingBlocks() {
  // Each C call encodes and decodes when the list is built, so building the vector does all the
  // work and check() only reads the results.
  return {
      C("Agent", kClaude, R"({"id":"claude-code","name":"Claude Code"})"),
      C("Engine", kCompressor, R"({"id":"compressor","name":"Compressor","description":"Shrinks context"})"),
      C("Org", kAcme, R"({"id":"org_1","name":"Acme","role":"owner"})"),
      C("Account", kAccount, kAccountJSON),
      C("Account empty", Account{}, R"({"email":"","active_org_id":"","orgs":null})"),
      C("AgentSnapshot",
        AgentSnapshot{.Known = {kClaude, kCodex}, .Running = {kCodex}, .AsOf = at("2026-03-01T08:30:00Z")},
        R"({"known":[{"id":"claude-code","name":"Claude Code"},{"id":"codex","name":"Codex"}],)"
        R"("configured":null,"running":[{"id":"codex","name":"Codex"}],"asOf":"2026-03-01T08:30:00Z"})"),
      C("AgentSnapshot empty", AgentSnapshot{},
        R"({"known":null,"configured":null,"running":null,"asOf":"0001-01-01T00:00:00Z"})"),
      C("StatsSnapshot", kSnap, kSnapJSON),
      C("StatsSnapshot empty leaves out per_engine", StatsSnapshot{},
        R"({"window":"","as_of":"0001-01-01T00:00:00Z","agents":null,"comparative_baseline_usd":0})"),
      C("BillingUsage", kUsage, kUsageJSON),
      C("SubsystemHealth", SubsystemHealth{.Name = "proxy", .State = "degraded", .LastErr = "dial: refused"},
        R"({"name":"proxy","state":"degraded","last_err":"dial: refused"})"),
      C("SubsystemHealth leaves out last_err", SubsystemHealth{.Name = "proxy", .State = "ok"},
        R"({"name":"proxy","state":"ok"})"),
      C("WeeklyUsageBucket", WeeklyUsageBucket{.Date = "2026-03-01", .Weekday = "Sun", .InputTokens = 5000},
        R"({"date":"2026-03-01","weekday":"Sun","input_tokens":5000})"),
      C("LiveTokens", LiveTokens{.OriginalInput = 3, .ActualInput = 2, .Output = 1},
        R"({"original_input":3,"actual_input":2,"output":1})"),
      C("HeroLive", kLive, kLiveJSON),
      C("HeroLive nulls", HeroLive{.State = "idle"},
        R"({"multiplier":null,"state":"idle","last_activity_at":null,"stale_age_seconds":null,)"
        R"("active_minutes_in_window":0,"tokens":{"original_input":0,"actual_input":0,"output":0}})"),
      C("HeroLive zero is not null", HeroLive{.Multiplier = 0.0, .StaleAgeSeconds = 0},
        R"({"multiplier":0,"state":"","last_activity_at":null,"stale_age_seconds":0,)"
        R"("active_minutes_in_window":0,"tokens":{"original_input":0,"actual_input":0,"output":0}})"),
      C("RunwayBlock", kRunwayToday, kRunwayTodayJSON),
      C("HeroRunway", HeroRunway{.Today = kRunwayToday, .Last7d = kRunwayToday},
        std::string(R"({"today":)") + kRunwayTodayJSON + R"(,"last_7d":)" + kRunwayTodayJSON + R"(,"lifetime":)" +
            kRunwayEmptyJSON + "}"),
      C("CacheBlock", kCacheToday, kCacheTodayJSON),
      C("HeroCache", HeroCache{.Today = kCacheToday},
        std::string(R"({"today":)") + kCacheTodayJSON + R"(,"lifetime":)" + kCacheEmptyJSON + "}"),
  };
}

std::vector<Case> methodRecords() {
  // The offset timestamps -05:00 and the .123 fraction check that decoding keeps what encoding
  // wrote.
  return {
      C("HandshakeParams", HandshakeParams{.Client = "brinwex", .Version = "0.1.0", .Protocol = {1}},
        R"({"client":"brinwex","version":"0.1.0","protocol":[1]})"),
      C("HandshakeResult",
        HandshakeResult{
            .Daemon = "brinwexd 1.2.0",
            .Protocol = 1,
            .Engines = {kCompressor},
            .Agents = {.Known = {kClaude}, .AsOf = at("2026-03-01T08:00:00Z")},
            .Toggles = {{AgentClaudeCode, {{EngineCompressor, true}}}, {AgentCodex, {{EngineCompressor, false}}}}},
        R"({"daemon":"brinwexd 1.2.0","protocol":1,)"
        R"("engines":[{"id":"compressor","name":"Compressor","description":"Shrinks context"}],)"
        R"("agents":{"known":[{"id":"claude-code","name":"Claude Code"}],"configured":null,"running":null,)"
        R"("asOf":"2026-03-01T08:00:00Z"},)"
        R"("toggles":{"claude-code":{"compressor":true},"codex":{"compressor":false}}})"),
      C("HandshakeResult leaves out empty toggles", HandshakeResult{.Daemon = "d", .Protocol = 1},
        R"({"daemon":"d","protocol":1,"engines":null,)"
        R"("agents":{"known":null,"configured":null,"running":null,"asOf":"0001-01-01T00:00:00Z"}})"),
      C("PingParams", PingParams{}, "{}"),
      C("PingResult", PingResult{.OK = true, .DaemonUptimeSeconds = 3600},
        R"({"ok":true,"daemon_uptime_seconds":3600})"),
      C("ShutdownParams empty", ShutdownParams{}, "{}"),
      C("ShutdownParams reason", ShutdownParams{.Reason = "brinwex daemon stop"},
        R"({"reason":"brinwex daemon stop"})"),
      C("ShutdownParams grace", ShutdownParams{.Reason = "r", .GraceSeconds = 5},
        R"({"reason":"r","grace_seconds":5})"),
      C("ShutdownResult", ShutdownResult{.OK = true}, R"({"ok":true})"),
      C("SwitchOrgParams", SwitchOrgParams{.OrgID = "org_2"}, R"({"org_id":"org_2"})"),
      C("SwitchOrgResult", SwitchOrgResult{.ActiveOrgID = "org_1", .Account = kAccount},
        std::string(R"({"active_org_id":"org_1","account":)") + kAccountJSON + "}"),
      C("RefreshAccountParams", RefreshAccountParams{}, "{}"),
      C("RefreshAccountResult", RefreshAccountResult{.Account = kAccount, .Plan = "pro", .Usage = kUsage},
        std::string(R"({"account":)") + kAccountJSON + R"(,"plan":"pro","usage":)" + kUsageJSON + "}"),
      C("BootstrapLoginParams",
        BootstrapLoginParams{
            .LoopbackCallbackPayload = "eyJhbGciOi.x", .ClientStateNonce = "n0nce", .ClientVersion = "0.1.0"},
        R"({"loopback_callback_payload":"eyJhbGciOi.x","client_state_nonce":"n0nce","client_version":"0.1.0"})"),
      C("BootstrapLoginResult",
        BootstrapLoginResult{.Email = "dev@example.com", .ActiveOrgID = "org_1", .Orgs = {kAcme}},
        R"({"email":"dev@example.com","active_org_id":"org_1","orgs":[{"id":"org_1","name":"Acme","role":"owner"}]})"),
      C("SignOutParams", SignOutParams{}, "{}"),
      C("SignOutResult", SignOutResult{.OK = true}, R"({"ok":true})"),
      C("CancelStreamParams", CancelStreamParams{.StreamID = "s-1"}, R"({"streamId":"s-1"})"),
      C("CancelStreamResult", CancelStreamResult{}, R"({"ok":false})"),
      C("SetToggleParams", SetToggleParams{.Agent = AgentClaudeCode, .Engine = EngineCompressor, .On = true},
        R"({"agent":"claude-code","engine":"compressor","on":true})"),
      C("SetToggleParams off", SetToggleParams{.Agent = AgentCodex, .Engine = EngineCompressor},
        R"({"agent":"codex","engine":"compressor","on":false})"),
      C("SetToggleResult", SetToggleResult{.OK = true}, R"({"ok":true})"),
      C("GetStatsParams", GetStatsParams{.Window = WindowWeek}, R"({"window":"week"})"),
      C("GetStatsResult", GetStatsResult{.Snap = kSnap, .AsOf = at("2026-03-01T08:30:00.5Z")},
        std::string(R"({"snap":)") + kSnapJSON + R"(,"as_of":"2026-03-01T08:30:00.5Z"})"),
      C("StreamStatsParams", StreamStatsParams{.Window = WindowLifetime}, R"({"window":"lifetime"})"),
      C("StreamStatsResult", StreamStatsResult{.StreamID = "s-9"}, R"({"streamId":"s-9"})"),
      C("GetHeroMetricsParams", GetHeroMetricsParams{}, "{}"),
      C("GetHeroMetricsResult",
        GetHeroMetricsResult{.Live = kLive,
                             .Runway = {.Today = kRunwayToday, .Last7d = kRunwayToday, .Lifetime = kRunwayToday},
                             .Cache = {.Today = kCacheToday, .Lifetime = kCacheToday}},
        std::string(R"({"live":)") + kLiveJSON + R"(,"runway":{"today":)" + kRunwayTodayJSON + R"(,"last_7d":)" +
            kRunwayTodayJSON + R"(,"lifetime":)" + kRunwayTodayJSON + R"(},"cache":{"today":)" + kCacheTodayJSON +
            R"(,"lifetime":)" + kCacheTodayJSON + "}}"),
      C("GetWeeklyUsageParams", GetWeeklyUsageParams{}, "{}"),
      C("GetWeeklyUsageResult",
        GetWeeklyUsageResult{.Buckets = {{.Date = "2026-02-23", .Weekday = "Mon", .InputTokens = 1},
                                         {.Date = "2026-02-24", .Weekday = "Tue", .InputTokens = 0}}},
        R"({"buckets":[{"date":"2026-02-23","weekday":"Mon","input_tokens":1},)"
        R"({"date":"2026-02-24","weekday":"Tue","input_tokens":0}]})"),
      C("GetWeeklyUsageResult empty", GetWeeklyUsageResult{}, R"({"buckets":null})"),
      C("GetLastForwardedAtParams", GetLastForwardedAtParams{}, "{}"),
      C("GetLastForwardedAtResult absent", GetLastForwardedAtResult{}, R"({"as_of":null})"),
      C("GetLastForwardedAtResult",
        GetLastForwardedAtResult{.AsOf = at("2026-03-01T09:00:00.123-05:00"), .DaemonSessionID = "sess-1"},
        R"({"as_of":"2026-03-01T09:00:00.123-05:00","daemon_session_id":"sess-1"})"),
      C("GetLastForwardedAtResult zero time is not null", GetLastForwardedAtResult{.AsOf = Time()},
        R"({"as_of":"0001-01-01T00:00:00Z"})"),
      C("RequestSignedLinkParams", RequestSignedLinkParams{.Destination = LinkBilling, .AccountID = "acct_7"},
        R"({"destination":"/billing","account_id":"acct_7"})"),
      C("RequestSignedLinkResult",
        RequestSignedLinkResult{.URL = "https://app.example.com/l?a=1&b=<2>", .ExpiresAt = at("2026-03-01T10:00:00Z")},
        R"({"url":"https://app.example.com/l?a=1\u0026b=\u003c2\u003e","expires_at":"2026-03-01T10:00:00Z"})"),
      C("GetDaemonStatusParams", GetDaemonStatusParams{}, "{}"),
      C("GetDaemonStatusResult",
        GetDaemonStatusResult{.Healthy = true,
                              .Version = "1.2.0",
                              .Port = 7878,
                              .UptimeSeconds = 86400,
                              .Subsystems = {{.Name = "proxy", .State = "ok"},
                                             {.Name = "backend", .State = "down", .LastErr = "timeout"}},
                              .BackendStatus = BackendConnected},
        R"({"healthy":true,"version":"1.2.0","port":7878,"uptime_seconds":86400,)"
        R"("subsystems":[{"name":"proxy","state":"ok"},{"name":"backend","state":"down","last_err":"timeout"}],)"
        R"("backend_status":"connected"})"),
      C("GetDaemonStatusResult leaves out backend_status", GetDaemonStatusResult{},
        R"({"healthy":false,"version":"","port":0,"uptime_seconds":0,"subsystems":null})"),
  };
}

// Event payloads. The ConfigChangedEvent toggles are given as compressor then cache but are
// expected as "cache" then "compressor", so inner keys come out sorted. Empty toggles encode as
// null here, while HandshakeResult leaves them out. DaemonStateChangedEvent uses camelCase
// "authState" and leaves out an empty error. StatsTickEvent writes "asOf", but
// AgentStateChangedEvent writes "as_of".
std::vector<Case> eventRecords() {
  // AgentsUpdatedEvent has no timestamp member, and its unset Running list still appears as null.
  return {
      C("StatsTickEvent", StatsTickEvent{.Window = WindowToday, .Snap = kSnap, .AsOf = at("2026-03-01T08:30:01Z")},
        std::string(R"({"window":"today","snap":)") + kSnapJSON + R"(,"asOf":"2026-03-01T08:30:01Z"})"),
      C("AgentsUpdatedEvent", AgentsUpdatedEvent{.Known = {kClaude}, .Configured = {kClaude}},
        R"({"known":[{"id":"claude-code","name":"Claude Code"}],)"
        R"("configured":[{"id":"claude-code","name":"Claude Code"}],"running":null})"),
      C("ConfigChangedEvent",
        ConfigChangedEvent{.Toggles = {{AgentCodex, {{EngineCompressor, false}, {"cache", true}}}}, .Source = "cli"},
        R"({"toggles":{"codex":{"cache":true,"compressor":false}},"source":"cli"})"),
      C("ConfigChangedEvent empty toggles are null", ConfigChangedEvent{}, R"({"toggles":null,"source":""})"),
      C("EnginesUpdatedEvent", EnginesUpdatedEvent{.Engines = {kCompressor}},
        R"({"engines":[{"id":"compressor","name":"Compressor","description":"Shrinks context"}]})"),
      C("BackendStatusChangedEvent", BackendStatusChangedEvent{.Status = BackendDegraded}, R"({"status":"degraded"})"),
      C("DaemonStateChangedEvent",
        DaemonStateChangedEvent{.Healthy = false, .AuthState = AuthStateExpired, .Error = "ErrAuthExpired"},
        R"({"healthy":false,"authState":"expired","error":"ErrAuthExpired"})"),
      C("DaemonStateChangedEvent leaves out error", DaemonStateChangedEvent{.Healthy = true},
        R"({"healthy":true,"authState":""})"),
      C("AgentStateChangedEvent",
        AgentStateChangedEvent{
            .Agent = AgentCodex, .State = AgentStateEnteredRunning, .AsOf = at("2026-03-01T08:30:00+09:00")},
        R"({"agent":"codex","state":"entered_running","as_of":"2026-03-01T08:30:00+09:00"})"),
  };
}

// Envelope rows. Only the members that are set are written, so an empty envelope is "{}". Params
// and Result hold JSON already encoded by RawMessage::Of and are embedded as it is. An error built
// with errors::New for ErrInvalidArgument writes retryable false. An explicit Retryable is written
// exactly as given. A bare ErrorEnvelope writes code, message and retryable even when all are
// empty.
std::vector<Case> envelopes() {
  // The "event" row has no id member, because an ID of 0 is left out.
  return {
      C("request",
        IPCEnvelope{.ID = 1,
                    .Method = MethodShutdown,
                    .Params = RawMessage::Of(ShutdownParams{.Reason = "brinwex daemon stop"})},
        R"({"id":1,"method":"shutdown","params":{"reason":"brinwex daemon stop"}})"),
      C("request with empty params record",
        IPCEnvelope{.ID = 7, .Method = MethodPing, .Params = RawMessage::Of(PingParams{})},
        R"({"id":7,"method":"ping","params":{}})"),
      C("reply", IPCEnvelope{.ID = 7, .Result = RawMessage::Of(PingResult{.OK = true, .DaemonUptimeSeconds = 5})},
        R"({"id":7,"result":{"ok":true,"daemon_uptime_seconds":5}})"),
      C("error reply", IPCEnvelope{.ID = 2, .Error = errors::New(errors::ErrInvalidArgument, "")},
        R"({"id":2,"error":{"code":"ErrInvalidArgument","message":"","retryable":false}})"),
      C("error reply keeps the sent flag",
        IPCEnvelope{
            .ID = 3,
            .Error = errors::ErrorEnvelope{.Code = "ErrRateLimited", .Message = "slow down", .Retryable = false}},
        R"({"id":3,"error":{"code":"ErrRateLimited","message":"slow down","retryable":false}})"),
      C("event",
        IPCEnvelope{.Event = EventBackendStatusChanged,
                    .Params = RawMessage::Of(BackendStatusChangedEvent{.Status = BackendOffline})},
        R"({"event":"BackendStatusChanged","params":{"status":"offline"}})"),
      C("trace id", IPCEnvelope{.ID = 4, .Result = RawMessage::Of(SignOutResult{.OK = true}), .TraceID = "t-1"},
        R"({"id":4,"result":{"ok":true},"trace_id":"t-1"})"),
      C("empty", IPCEnvelope{}, "{}"),
      C("ErrorEnvelope always writes its three members", errors::ErrorEnvelope{},
        R"({"code":"","message":"","retryable":false})"),
  };
}

// Uses EXPECT, not ASSERT, so one run reports every broken row by name instead of stopping at the
// first.
void check(const std::vector<Case>& cases) {
  for (const auto& c : cases) {
    EXPECT_EQ(c.encoded, c.want) << c.name;
    // decodeErr is empty when decoding succeeded but the record differed, so that case prints only
    // the name.
    EXPECT_TRUE(c.decodesBack) << c.name << " " << c.decodeErr;
  }
}

// The four tables run as separate tests, so a failure is grouped by kind of record.
TEST(RecordJSON, BuildingBlocks) { check(buildingBlocks()); }
TEST(RecordJSON, MethodRecords) { check(methodRecords()); }
TEST(RecordJSON, EventRecords) { check(eventRecords()); }
TEST(RecordJSON, Envelopes) { check(envelopes()); }

// Unknown members are skipped at any depth, even when they nest arrays, objects and null. Names
// match case-sensitively, so "Version" does not fill Version. Members that are missing keep their
// zero values.
TEST(RecordDecode, IgnoresUnknownMembersAndKeepsMissingOnesZero) {
  auto got = Decode<GetDaemonStatusResult>(
      R"({"healthy":true,"future":{"deep":[1,{"x":null}]},"port":7878,"Version":"ignored","extra":"x"})");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  // Only Healthy and Port come from the input; Version stays empty despite the "Version" member.
  EXPECT_EQ(*got, (GetDaemonStatusResult{.Healthy = true, .Port = 7878}));

  // The unknown "new" inside an agents element is ignored, and snap members that are missing stay
  // at their defaults.
  auto snap = Decode<StatsTickEvent>(R"({"window":"today","snap":{"agents":[{"agent_id":"codex","new":1}]}})");
  ASSERT_TRUE(snap.ok()) << snap.error().Text();
  EXPECT_EQ(*snap, (StatsTickEvent{.Window = "today", .Snap = {.Agents = {{.AgentID = "codex"}}}}));
  // AsOf is missing from the input, so it stays the zero time rather than failing the decode.
  EXPECT_TRUE(snap->AsOf.IsZero());
}

// null for a string, number, list, nested object or map decodes to that member's default, not to
// an error.
TEST(RecordDecode, NullsEmptyListsMapsAndOptionalsAndLeaveTheRest) {
  auto got = Decode<HandshakeResult>(R"({"daemon":null,"protocol":null,"engines":null,"agents":null,"toggles":null})");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(*got, HandshakeResult{});

  // The nullable members and the tokens object accept null and end up equal to a default HeroLive.
  auto live = Decode<HeroLive>(R"({"multiplier":null,"last_activity_at":null,"stale_age_seconds":null,"tokens":null})");
  ASSERT_TRUE(live.ok()) << live.error().Text();
  EXPECT_EQ(*live, HeroLive{});

  // The local named at hides the helper at() for the rest of this test. The helper is not called
  // after this point.
  auto at = Decode<GetLastForwardedAtResult>(R"({"as_of":null})");
  ASSERT_TRUE(at.ok());
  EXPECT_FALSE(at->AsOf.has_value());
  // A missing member and an explicit null both leave the optional empty. Encoding, by contrast,
  // writes "as_of":null for an empty one.
  auto missing = Decode<GetLastForwardedAtResult>("{}");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(missing->AsOf.has_value());

  // A null inner map decodes to an empty map for that agent. A null flag decodes to false but
  // keeps its key.
  auto toggles = Decode<ConfigChangedEvent>(R"({"toggles":{"codex":null,"cursor":{"compressor":null}}})");
  ASSERT_TRUE(toggles.ok()) << toggles.error().Text();
  EXPECT_EQ(toggles->Toggles, (ToggleMatrix{{"codex", {}}, {"cursor", {{"compressor", false}}}}));

  // A null error leaves no error. A null result is kept as the literal text, so Result is not
  // empty.
  auto env = Decode<IPCEnvelope>(R"({"id":1,"error":null,"result":null})");
  ASSERT_TRUE(env.ok());
  EXPECT_FALSE(env->Error.has_value());
  EXPECT_EQ(env->Result.Text(), "null");  // like Go's RawMessage: the literal is kept
  // On re-encoding, error is left out but result is written as null, because Result holds the text
  // "null".
  EXPECT_EQ(Encode(*env), R"({"id":1,"result":null})");
}

// The retryable flag is read as sent, unknown members are ignored, and members that are missing
// take their defaults.
TEST(RecordDecode, ErrorEnvelopeKeepsTheServiceFlagAndIgnoresUnknownMembers) {
  auto e = Decode<errors::ErrorEnvelope>(R"({"code":"ErrInvalidArgument","message":"no","retryable":true,"x":1})");
  ASSERT_TRUE(e.ok()) << e.error().Text();
  EXPECT_EQ(e->Code, "ErrInvalidArgument");
  EXPECT_EQ(e->Message, "no");
  EXPECT_TRUE(e->Retryable);  // the service's flag wins over the code's rule
  // Only code is present, so message decodes to "" and retryable to false.
  auto partial = Decode<errors::ErrorEnvelope>(R"({"code":"ErrRateLimited"})");
  ASSERT_TRUE(partial.ok());
  EXPECT_EQ(partial->Message, "");
  EXPECT_FALSE(partial->Retryable);
}

TEST(RecordDecode, EnvelopeShapes) {
  // A reply without "result" has an empty result.
  auto reply = Decode<IPCEnvelope>(
      R"({"id":9,"error":{"code":"ErrDaemonUnreachable","message":"client closed","retryable":true}})");
  ASSERT_TRUE(reply.ok()) << reply.error().Text();
  // With no "result" member, Result is empty. This differs from an explicit null, which keeps the
  // text "null".
  EXPECT_TRUE(reply->Result.empty());
  // IsEvent is false here because the envelope has no event name.
  EXPECT_FALSE(reply->IsEvent());
  ASSERT_TRUE(reply->Error.has_value());
  // Braced order is Code, Message, Retryable.
  EXPECT_EQ(*reply->Error, (errors::ErrorEnvelope{"ErrDaemonUnreachable", "client closed", true}));

  // A retryable flag that disagrees with the code's rule is kept as sent.
  auto sent = Decode<IPCEnvelope>(R"({"id":1,"error":{"code":"ErrAuthMissing","retryable":true}})");
  ASSERT_TRUE(sent.ok());
  // The missing message decodes as "", and the flag stays true even though the code is
  // ErrAuthMissing.
  EXPECT_EQ(*sent->Error, (errors::ErrorEnvelope{"ErrAuthMissing", "", true}));

  // Params keep their JSON (made compact), ready for the event's own record.
  auto event = Decode<IPCEnvelope>(
      R"({ "event" : "AgentStateChanged", "params" : {"agent": "codex", "state": "running", "as_of": "2026-03-01T08:30:00Z", "new": [1, 2]}, "trace_id":"x" })");
  ASSERT_TRUE(event.ok()) << event.error().Text();
  EXPECT_TRUE(event->IsEvent());
  // The event has no id member, so ID keeps its zero value.
  EXPECT_EQ(event->ID, 0u);
  // Whitespace is removed, but member order and the unknown "new" member are kept in Params.
  EXPECT_EQ(event->Params.Text(), R"({"agent":"codex","state":"running","as_of":"2026-03-01T08:30:00Z","new":[1,2]})");
  // Decoding Params as the event's record drops "new". "running" is accepted as a plain string for
  // State, not checked against the named states.
  auto params = Decode<AgentStateChangedEvent>(event->Params);
  ASSERT_TRUE(params.ok()) << params.error().Text();
  EXPECT_EQ(*params,
            (AgentStateChangedEvent{.Agent = "codex", .State = "running", .AsOf = at("2026-03-01T08:30:00Z")}));

  // A request never carries "trace_id" or "event".
  const std::string request = Encode(
      IPCEnvelope{.ID = 1, .Method = MethodGetStats, .Params = RawMessage::Of(GetStatsParams{.Window = WindowToday})});
  EXPECT_EQ(request.find("trace_id"), std::string::npos);
  EXPECT_EQ(request.find("\"event\""), std::string::npos);
}

// A +05:30 offset is 5*3600 + 30*60 = 19800 seconds. On re-encoding, the fraction .120 loses its
// trailing zero and becomes .12, and the offset is kept as it was.
TEST(RecordDecode, TimestampsKeepTheirOffset) {
  auto got = Decode<RequestSignedLinkResult>(R"({"url":"u","expires_at":"2026-03-01T10:00:00.120+05:30"})");
  ASSERT_TRUE(got.ok()) << got.error().Text();
  EXPECT_EQ(got->ExpiresAt.Offset(), 5 * 3600 + 30 * 60);
  EXPECT_EQ(Encode(*got), R"({"url":"u","expires_at":"2026-03-01T10:00:00.12+05:30"})");
}

// The order of names is fixed. Method names are camelCase and event names are PascalCase, the same
// strings that appear in the envelope rows, such as "shutdown" and "BackendStatusChanged".
TEST(Kinds, NamesOfMethodsAndEvents) {
  const std::vector<std::string_view> methods(AllMethods.begin(), AllMethods.end());
  EXPECT_EQ(methods, (std::vector<std::string_view>{"handshake", "ping", "shutdown", "switchOrg", "refreshAccount",
                                                    "bootstrapLogin", "signOut", "cancelStream", "setToggle",
                                                    "getStats", "streamStats", "getHeroMetrics", "getWeeklyUsage",
                                                    "getLastForwardedAt", "requestSignedLink", "getDaemonStatus"}));
  // AllEvents is copied into string_views so it compares as a whole list, catching both renames
  // and reordering.
  const std::vector<std::string_view> events(AllEvents.begin(), AllEvents.end());
  EXPECT_EQ(events, (std::vector<std::string_view>{"StatsTick", "AgentsUpdated", "ConfigChanged", "EnginesUpdated",
                                                   "BackendStatusChanged", "DaemonStateChanged", "AgentStateChanged"}));
}

}  // namespace
}  // namespace brinwex::types
