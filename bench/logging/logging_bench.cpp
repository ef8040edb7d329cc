// Speed of the scrubber over realistic log lines (with and without
// secrets; fast path and the plain one-pass-per-pattern sequence) and of
// whole records through the dashboard logger.
#include <benchmark/benchmark.h>

#include <string>
#include <vector>

#include "core/logging/dashboard.hpp"
#include "core/logging/scrub.hpp"

namespace {

using namespace brinwex;

const std::vector<std::string>& cleanLines() {
  static const std::vector<std::string> lines = {
      R"({"ts":"2026-03-04T05:06:07.123456789Z","level":"INFO","message":"tui.start","version":"0.4.2","commit":"9f3c2ab"})",
      R"({"ts":"2026-03-04T05:06:07.2Z","level":"WARN","message":"tui.hero_metrics_failed","err":"ErrDaemonUnreachable: daemon unreachable","window":"today"})",
      R"({"ts":"2026-03-04T05:06:08.5Z","level":"INFO","message":"ipc.client_event_dropped","subsystem":"ipc.client","event":"StatsTick","queue":64})",
      R"({"ts":"2026-03-04T05:06:09Z","level":"DEBUG","message":"tui.weekly_usage_failed","err":"context deadline exceeded","latency_ms":5001})",
      R"(time=2026-03-04T05:06:10.000+00:00 level=INFO msg=login.bootstrap_deferred reason="service not ready" attempt=2)",
      R"({"ts":"2026-03-04T05:06:11.75Z","level":"INFO","message":"tui.toggle","agent":"claude-code","engine":"compressor","on":true,"tokens_used":1532})",
  };
  return lines;
}

const std::vector<std::string>& secretLines() {
  static const std::vector<std::string> lines = {
      R"({"ts":"2026-03-04T05:06:07.1Z","level":"WARN","message":"backend.request_failed","hdr":"Bearer eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiIxIn0.c2ln","peer":"10.0.4.17:443"})",
      R"({"ts":"2026-03-04T05:06:07.2Z","level":"INFO","message":"login.done","email":"dev.person@example.com","home":"/Users/devperson/Library/Application Support/brinwex"})",
      R"({"ts":"2026-03-04T05:06:07.3Z","level":"ERROR","message":"proxy.upstream","key":"sk-ant-api03-AbCdEf0123456789_xyz","v6":"2001:db8:85a3:8d3:1319:8a2e:370:7348"})",
      R"(time=2026-03-04T05:06:10.000+00:00 level=INFO msg=agent.start path=/home/devperson/.claude/projects token=sk-proj-AbC012_def)",
  };
  return lines;
}

template <std::string (*Scrub)(std::string_view)>
void scrubLines(benchmark::State& state, const std::vector<std::string>& lines) {
  size_t bytes = 0;
  for (auto _ : state) {
    for (const auto& l : lines) {
      benchmark::DoNotOptimize(Scrub(l));
      bytes += l.size();
    }
  }
  state.SetBytesProcessed(static_cast<int64_t>(bytes));
}

void BM_ScrubClean(benchmark::State& s) { scrubLines<logging::ScrubString>(s, cleanLines()); }
void BM_ScrubSecrets(benchmark::State& s) { scrubLines<logging::ScrubString>(s, secretLines()); }
void BM_ScrubSequentialClean(benchmark::State& s) { scrubLines<logging::ScrubStringSequential>(s, cleanLines()); }
void BM_ScrubSequentialSecrets(benchmark::State& s) { scrubLines<logging::ScrubStringSequential>(s, secretLines()); }
BENCHMARK(BM_ScrubClean);
BENCHMARK(BM_ScrubSecrets);
BENCHMARK(BM_ScrubSequentialClean);
BENCHMARK(BM_ScrubSequentialSecrets);

logging::DashboardLogger benchLogger() {
  return logging::NewWithEnv(base::File::Discard(), 200, std::nullopt, base::Env::Of({}));
}

// A typical dashboard record: an event name and a handful of attributes.
void BM_LoggerRecord(benchmark::State& state) {
  auto d = benchLogger();
  logging::Logger l = d.logger.With({{"subsystem", "tui"}});
  for (auto _ : state) {
    l.Warn("tui.hero_metrics_failed", {{"err", "ErrDaemonUnreachable: daemon unreachable"},
                                       {"window", "today"},
                                       {"latency_ms", 12},
                                       {"tool", ""},
                                       {"retry", true}});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerRecord);

void BM_LoggerRecordWithSecrets(benchmark::State& state) {
  auto d = benchLogger();
  for (auto _ : state) {
    d.logger.Info("login.done", {{"email", "dev.person@example.com"},
                                 {"authorization", "Bearer abc"},
                                 {"home", "/Users/devperson/Library"},
                                 {"body", "{\"prompt\":\"...\"}"},
                                 {"peer", "10.0.4.17:443"}});
  }
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerRecordWithSecrets);

// A record below the level: the gate's cost alone.
void BM_LoggerDroppedDebug(benchmark::State& state) {
  auto d = benchLogger();
  for (auto _ : state) d.logger.Debug("tui.weekly_usage_failed", {{"err", "x"}});
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_LoggerDroppedDebug);

}  // namespace
