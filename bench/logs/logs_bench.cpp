// The log viewer's reading speed: parseLine over JSON and text lines
// (lines/s), the first load of a 50 MB log with the entry cap (time,
// and the peak of heap memory the load itself allocates) or of a file
// named by BRINWEX_BENCH_LOG, and one frame of
// the tab with forty entries of 1 MiB each. The heap is
// measured by counting this program's allocations; the "uncapped" run keeps
// every entry, to show what the cap saves.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <new>
#include <string>
#include <system_error>
#include <vector>

#include "ui/logs/entry.hpp"
#include "ui/logs/model.hpp"

// ---- Heap accounting: every block carries its size in a 16-byte header.
namespace {
std::atomic<long long> gLive{0};
std::atomic<long long> gPeak{0};

void* countedAlloc(std::size_t n) {
  void* raw = std::malloc(n + 16);
  if (raw == nullptr) throw std::bad_alloc();
  *static_cast<std::size_t*>(raw) = n;
  const long long live = gLive.fetch_add(static_cast<long long>(n)) + static_cast<long long>(n);
  long long peak = gPeak.load();
  while (live > peak && !gPeak.compare_exchange_weak(peak, live)) {
  }
  return static_cast<char*>(raw) + 16;
}

void countedFree(void* p) noexcept {
  if (p == nullptr) return;
  char* raw = static_cast<char*>(p) - 16;
  gLive.fetch_sub(static_cast<long long>(*reinterpret_cast<std::size_t*>(raw)));
  std::free(raw);
}
}  // namespace

void* operator new(std::size_t n) { return countedAlloc(n); }
void* operator new[](std::size_t n) { return countedAlloc(n); }
void* operator new(std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return countedAlloc(n);
  } catch (...) {
    return nullptr;
  }
}
void* operator new[](std::size_t n, const std::nothrow_t&) noexcept {
  try {
    return countedAlloc(n);
  } catch (...) {
    return nullptr;
  }
}
void operator delete(void* p) noexcept { countedFree(p); }
void operator delete[](void* p) noexcept { countedFree(p); }
void operator delete(void* p, std::size_t) noexcept { countedFree(p); }
void operator delete[](void* p, std::size_t) noexcept { countedFree(p); }
void operator delete(void* p, const std::nothrow_t&) noexcept { countedFree(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { countedFree(p); }

namespace {

using namespace brinwex;

const char* kJSON =
    R"({"ts":"2026-03-01T10:00:00.123456+01:00","level":"INFO","message":"forwarded request to upstream model provider",)"
    R"("source":"engine:compressor","session_id":"sess-7f3a9c","tool":"Read","latency_ms":183,"tokens_used":15234,)"
    R"("cost_usd":0.0421})";
const char* kText = "2026-03-01T10:00:00.5Z [WARN] upstream answered slowly, retrying with back-off";

void BM_ParseLineJSON(benchmark::State& state) {
  const types::Time now = types::Time::Now();
  for (auto _ : state) benchmark::DoNotOptimize(logs::parseLine(kJSON, now));
  state.SetItemsProcessed(state.iterations());
  state.SetBytesProcessed(state.iterations() * static_cast<long long>(std::string(kJSON).size()));
}
BENCHMARK(BM_ParseLineJSON);

void BM_ParseLineText(benchmark::State& state) {
  const types::Time now = types::Time::Now();
  for (auto _ : state) benchmark::DoNotOptimize(logs::parseLine(kText, now));
  state.SetItemsProcessed(state.iterations());
}
BENCHMARK(BM_ParseLineText);

// The line shapes the log holds: compact JSON with "ts" first (the
// service's own), the same members with "level" first and a space after
// every separator, "ts" last, "+01:00" offsets, and the older text lines.
enum Shape { kCompact, kSpaced, kTsLast, kOffset, kTextLines, kShapes };
const char* const kShapeNames[kShapes] = {"compact", "spaced", "ts_last", "offset", "text"};

// Line i of a log of the given shape, with its line feed, into line.
int shapeLine(Shape shape, long long i, char* line, std::size_t size) {
  char ts[48];
  std::snprintf(ts, sizeof ts, "2026-03-01T%02lld:%02lld:%02lld.%03lld%s",
                (i / 3600000 + (shape == kOffset ? 1 : 0)) % 24, (i / 60000) % 60, (i / 1000) % 60, i % 1000,
                shape == kOffset ? "+01:00" : "Z");
  const char* level = i % 7 == 0 ? "WARN" : "INFO";
  const char* source = i % 3 == 0 ? "engine:compressor" : "api.anthropic.com";
  if (shape == kTextLines || i % 50 == 0) {
    return std::snprintf(line, size, "%s %s plain text line %lld\n", ts, shape == kTextLines ? "[WARN]" : "INFO", i);
  }
  switch (shape) {
    case kSpaced:
      return std::snprintf(
          line, size,
          R"({"level": "%s", "ts": "%s", "message": "request %lld forwarded to upstream", "source": "%s", "session_id": "sess-%llx", "latency_ms": %lld, "tokens_used": %lld, "cost_usd": 0.%04lld})"
          "\n",
          level, ts, i, source, i / 40, i % 900, i * 13 % 40000, i % 10000);
    case kTsLast:
      return std::snprintf(
          line, size,
          R"({"message":"request %lld forwarded to upstream","source":"%s","session_id":"sess-%llx","latency_ms":%lld,"tokens_used":%lld,"cost_usd":0.%04lld,"level":"%s","ts":"%s"})"
          "\n",
          i, source, i / 40, i % 900, i * 13 % 40000, i % 10000, level, ts);
    default:
      return std::snprintf(
          line, size,
          R"({"ts":"%s","level":"%s","message":"request %lld forwarded to upstream","source":"%s","session_id":"sess-%llx","latency_ms":%lld,"tokens_used":%lld,"cost_usd":0.%04lld})"
          "\n",
          ts, level, i, source, i / 40, i % 900, i * 13 % 40000, i % 10000);
  }
}

// A 50 MB log of one shape (a text line every 50 in the JSON shapes),
// written once per run and removed at exit.
const std::string& BigLog(Shape shape = kCompact) {
  static std::string paths[kShapes];
  std::string& path = paths[shape];
  if (!path.empty()) return path;
  const std::string p = (std::filesystem::temp_directory_path() /
                         ("logs-bench-" + std::to_string(::getpid()) + "-" + kShapeNames[shape] + ".log"))
                            .string();
  std::FILE* f = std::fopen(p.c_str(), "wb");
  const long long target = 50LL * 1024 * 1024;
  long long written = 0;
  char line[512];
  for (long long i = 0; written < target; ++i) {
    const int n = shapeLine(shape, i, line, sizeof line);
    std::fwrite(line, 1, std::size_t(n), f);
    written += n;
  }
  std::fclose(f);
  path = p;
  // Its own copy: this runs after the static paths above are destroyed.
  static std::vector<std::string>* const doomed = new std::vector<std::string>();
  if (doomed->empty()) {
    std::atexit([] {
      std::error_code ec;
      for (const std::string& d : *doomed) std::filesystem::remove(d, ec);
    });
  }
  doomed->push_back(p);
  return path;
}

void firstLoad(benchmark::State& state, std::size_t cap, Shape shape = kCompact) {
  const std::string& path = BigLog(shape);
  long long peak = 0;
  std::size_t entries = 0;
  for (auto _ : state) {
    const long long base = gLive.load();
    gPeak.store(base);
    auto got = logs::readLogFile(path, cap);
    entries = got.size();
    peak = std::max(peak, gPeak.load() - base);
    benchmark::DoNotOptimize(got);
  }
  const auto bytes = static_cast<long long>(std::filesystem::file_size(path));
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["entries"] = double(entries);
  state.counters["peak_heap_MiB"] = double(peak) / (1024.0 * 1024.0);
  state.counters["file_MiB"] = double(bytes) / (1024.0 * 1024.0);
}

void BM_FirstLoad50MB(benchmark::State& state) { firstLoad(state, logs::kMaxEntries); }
BENCHMARK(BM_FirstLoad50MB)->Unit(benchmark::kMillisecond)->Iterations(5);

void BM_FirstLoad50MBUncapped(benchmark::State& state) { firstLoad(state, std::size_t(-1) / 4); }
// The baseline of the loads below: the file's lines counted as wc -l counts
// them (read in large chunks, line feeds found with memchr).
void BM_CountLines50MBShape(benchmark::State& state) {
  const Shape shape = Shape(state.range(0));
  state.SetLabel(kShapeNames[shape]);
  const std::string& path = BigLog(shape);
  std::vector<char> buf(256 * 1024);
  long long lines = 0;
  for (auto _ : state) {
    lines = 0;
    std::FILE* f = std::fopen(path.c_str(), "rb");
    std::size_t n;
    while ((n = std::fread(buf.data(), 1, buf.size(), f)) > 0) {
      for (const char* p = buf.data(); (p = static_cast<const char*>(std::memchr(p, '\n', std::size_t(buf.data() + n - p))));
           ++p) {
        ++lines;
      }
    }
    std::fclose(f);
    benchmark::DoNotOptimize(lines);
  }
  state.counters["lines"] = double(lines);
}
BENCHMARK(BM_CountLines50MBShape)->DenseRange(0, kShapes - 1)->Unit(benchmark::kMillisecond)->Iterations(3);
// Each shape, capped as the tab loads it. Argument: the shape.
void BM_FirstLoad50MBShape(benchmark::State& state) {
  const Shape shape = Shape(state.range(0));
  state.SetLabel(kShapeNames[shape]);
  firstLoad(state, logs::kMaxEntries, shape);
}
BENCHMARK(BM_FirstLoad50MBShape)->DenseRange(0, kShapes - 1)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_FirstLoad50MBUncapped)->Unit(benchmark::kMillisecond)->Iterations(2);

// The first load of the file BRINWEX_BENCH_LOG names (scripts/bench writes a
// 500 MB log and times `wc -l` on it beside this); skipped without it.
void BM_FirstLoadLogFile(benchmark::State& state) {
  const char* path = std::getenv("BRINWEX_BENCH_LOG");
  if (path == nullptr || *path == '\0') {
    state.SkipWithError("BRINWEX_BENCH_LOG names no file");
    return;
  }
  std::size_t entries = 0;
  for (auto _ : state) {
    auto got = logs::readLogFile(path, logs::kMaxEntries);
    entries = got.size();
    benchmark::DoNotOptimize(got);
  }
  std::error_code ec;
  const auto bytes = static_cast<long long>(std::filesystem::file_size(path, ec));
  state.SetBytesProcessed(state.iterations() * bytes);
  state.counters["entries"] = double(entries);
  state.counters["file_MiB"] = double(bytes) / (1024.0 * 1024.0);
}
BENCHMARK(BM_FirstLoadLogFile)->Unit(benchmark::kMillisecond)->Iterations(5);
// The same once: scripts/bench times it as a process in pairs with wc -l.
void BM_FirstLoadLogFileOnce(benchmark::State& state) { BM_FirstLoadLogFile(state); }
BENCHMARK(BM_FirstLoadLogFileOnce)->Unit(benchmark::kMillisecond)->Iterations(1);

// One frame of the tab (120 x 45) over forty 1 MiB messages: the cost
// follows the width shown, not the length of the messages.
void BM_ViewFortyMiBLines(benchmark::State& state) {
  logs::Model m(theme::forTheme("tokyo-night-storm", false));
  m.LogPath = "/nonexistent/brinwexd.log";
  std::string big;
  while (big.size() < (1u << 20)) big += "request body \x1b[31mred\x1b[0m e\u0301 日本 ";
  std::vector<logs::Entry> entries(40);
  for (auto& e : entries) {
    e.Timestamp = types::Time::Unix(1772359200);
    e.Level = "INFO";
    e.Message = big;
  }
  m.SetEntries(std::move(entries));
  for (auto _ : state) {
    std::string view = m.View(120, 45);
    benchmark::DoNotOptimize(view);
  }
}
BENCHMARK(BM_ViewFortyMiBLines)->Unit(benchmark::kMillisecond);

}  // namespace
