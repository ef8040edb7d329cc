// The records that brinwexd pushes as the "params" of event frames, one per
// event name of kinds.hpp.
#pragma once

#include <vector>

#include "core/errors/envelope.hpp"
#include "core/types/json.hpp"
#include "core/types/kinds.hpp"
#include "core/types/records.hpp"
#include "core/types/time.hpp"

namespace brinwex::types {

// "StatsTick"
struct StatsTickEvent {
  // Qualified because the member of the same name would otherwise change what Window means inside
  // the record.
  types::Window Window{};
  StatsSnapshot Snap{};
  // Encoded as RFC 3339 text by the Time codec; a received value that does not parse fails as an
  // invalid timestamp in field StatsTickEvent.asOf.
  Time AsOf{};
  bool operator==(const StatsTickEvent&) const = default;
};
template <>
struct JSONRecord<StatsTickEvent> {
  // kName is the root of every error path, so params that arrive as an array fail as "json: cannot
  // unmarshal array into value of type StatsTickEvent".
  static constexpr std::string_view kName = "StatsTickEvent";
  static constexpr auto Members() {
    using R = StatsTickEvent;
    // All three members are always written; the time goes out even at its default, since the Time
    // codec has no empty test.
    return std::tuple{Field("window", &R::Window), Field("snap", &R::Snap), Field("asOf", &R::AsOf)};
  }
};

// "AgentsUpdated"
struct AgentsUpdatedEvent {
  // Field, not ListField: an empty list is sent as null, and a null received clears the list.
  std::vector<Agent> Known{};
  std::vector<Agent> Configured{};
  std::vector<Agent> Running{};
  bool operator==(const AgentsUpdatedEvent&) const = default;
};
template <>
struct JSONRecord<AgentsUpdatedEvent> {
  static constexpr std::string_view kName = "AgentsUpdatedEvent";
  static constexpr auto Members() {
    using R = AgentsUpdatedEvent;
    return std::tuple{Field("known", &R::Known), Field("configured", &R::Configured), Field("running", &R::Running)};
  }
};

// "ConfigChanged"
struct ConfigChangedEvent {
  ToggleMatrix Toggles{};
  std::string Source{};
  bool operator==(const ConfigChangedEvent&) const = default;
};
template <>
struct JSONRecord<ConfigChangedEvent> {
  static constexpr std::string_view kName = "ConfigChangedEvent";
  static constexpr auto Members() {
    return std::tuple{Field("toggles", &ConfigChangedEvent::Toggles), Field("source", &ConfigChangedEvent::Source)};
  }
};

// "EnginesUpdated"
struct EnginesUpdatedEvent {
  std::vector<Engine> Engines{};
  bool operator==(const EnginesUpdatedEvent&) const = default;
};
template <>
struct JSONRecord<EnginesUpdatedEvent> {
  static constexpr std::string_view kName = "EnginesUpdatedEvent";
  // An empty engine list is sent as {"engines":null}.
  static constexpr auto Members() { return std::tuple{Field("engines", &EnginesUpdatedEvent::Engines)}; }
};

// "BackendStatusChanged"
struct BackendStatusChangedEvent {
  BackendStatus Status{};
  bool operator==(const BackendStatusChangedEvent&) const = default;
};
template <>
struct JSONRecord<BackendStatusChangedEvent> {
  static constexpr std::string_view kName = "BackendStatusChangedEvent";
  static constexpr auto Members() { return std::tuple{Field("status", &BackendStatusChangedEvent::Status)}; }
};

// "DaemonStateChanged"
struct DaemonStateChangedEvent {
  // Field, so false is written rather than dropped; receivers always see the "healthy" member.
  bool Healthy = false;
  AuthStateValue AuthState{};
  errors::ErrorCode Error{};  // left out when empty
  bool operator==(const DaemonStateChangedEvent&) const = default;
};
template <>
struct JSONRecord<DaemonStateChangedEvent> {
  static constexpr std::string_view kName = "DaemonStateChangedEvent";
  static constexpr auto Members() {
    using R = DaemonStateChangedEvent;
    // OmitEmpty drops "error" only when the ErrorCode codec has an Empty test; a member type
    // without one is written every time.
    return std::tuple{Field("healthy", &R::Healthy), Field("authState", &R::AuthState), OmitEmpty("error", &R::Error)};
  }
};

// "AgentStateChanged"
struct AgentStateChangedEvent {
  AgentID Agent{};
  AgentLifecycleState State{};
  Time AsOf{};
  bool operator==(const AgentStateChangedEvent&) const = default;
};
template <>
struct JSONRecord<AgentStateChangedEvent> {
  static constexpr std::string_view kName = "AgentStateChangedEvent";
  static constexpr auto Members() {
    using R = AgentStateChangedEvent;
    // The key is "as_of" here but "asOf" in StatsTickEvent; decoding matches names exactly, so
    // each must keep the spelling its peers use.
    return std::tuple{Field("agent", &R::Agent), Field("state", &R::State), Field("as_of", &R::AsOf)};
  }
};

// Each codec above is compiled once, in events.cpp; the users call it
// instead of each building its own copy.
extern template struct json::Codec<StatsTickEvent>;
extern template struct json::Codec<AgentsUpdatedEvent>;
extern template struct json::Codec<ConfigChangedEvent>;
extern template struct json::Codec<EnginesUpdatedEvent>;
extern template struct json::Codec<BackendStatusChangedEvent>;
extern template struct json::Codec<DaemonStateChangedEvent>;
extern template struct json::Codec<AgentStateChangedEvent>;

}  // namespace brinwex::types
