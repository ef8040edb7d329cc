// The dashboard logger: redacting JSON lines written to the log sink and,
// at the same time, into a ring of the most recent lines for the debug
// panel. Chain: trace id -> per-subsystem level gate -> attribute
// redaction -> JSON line -> scrub of the finished line -> sink, then ring.
// Levels: Info, Debug with BRINWEX_TRACE=1, per subsystem from
// BRINWEX_LOG_LEVEL_<SUBSYSTEM>. Usable from any thread; logging never
// fails the caller (a failed sink write drops that line, ring included).
#pragma once

#include <array>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "core/base/env.hpp"
#include "core/base/file.hpp"
#include "core/logging/logger.hpp"
#include "core/logging/ring.hpp"

namespace brinwex::logging {

// The subsystems that may get a level of their own.
inline constexpr std::array<std::string_view, 10> knownSubsystems = {
    "lifecycle", "ipc", "proxy", "agentwatch", "backend", "auth", "config", "statscache", "login", "logging"};

// Ring capacity when neither the caller nor BRINWEX_RING_CAP gives one.
inline constexpr int kDefaultRingCap = 200;

struct DashboardLogger {
  Logger logger;
  std::shared_ptr<RingBuffer> ring;
};

// sink: where lines go (nullopt: discarded; the ring still fills).
// ringCap: the ring's capacity when positive, else BRINWEX_RING_CAP when a
// positive integer, else 200. level: the global level when given, else
// Debug with BRINWEX_TRACE=1, else Info.
DashboardLogger New(std::optional<base::File> sink, int ringCap, std::optional<Level> level = std::nullopt);
// The same with the variables read from env.
DashboardLogger NewWithEnv(std::optional<base::File> sink, int ringCap, std::optional<Level> level,
                           const base::Env& env);

// The trace id a record carries ("" when none).
inline const std::string& TraceIDFrom(const Record& r) { return r.trace_id; }

}  // namespace brinwex::logging
