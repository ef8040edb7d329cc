// The dashboard's frame at 200x60 with the data the fake service sends
// (every tab), the bytes the renderer writes for one spinner tick once the
// screen is drawn: idle (nothing pending, the frame is unchanged) and while
// a request has been pending for a while (the tab bar's glyph moves), and
// the bytes of one changed figure beside the cells that changed.
#include <benchmark/benchmark.h>

#include <chrono>
#include <memory>
#include <string>

#include "core/ipc/records.hpp"
#include "tui/cells.hpp"
#include "tui/heap.hpp"
#include "tui/renderer.hpp"
#include "ui/app/model.hpp"

namespace {

using namespace brinwex;

// The service's handshake payload, which loaded() decodes into types::HandshakeResult; the
// constants that follow are the other payloads that loaded() and BM_ChangedFigure decode into
// their result types.
const char kHandshake[] =
    R"json({"daemon":"brinwexd-fake 0.0.0","protocol":1,"engines":[{"id":"compressor","name":"Compressor","description":"Trims redundant context before it reaches the model"},{"id":"localizer","name":"Localizer","description":"Keeps only the code regions the task touches"},{"id":"cache","name":"Cache","description":"Reuses answers to repeated prompts"}],"agents":{"known":[{"id":"claude-code","name":"Claude Code"},{"id":"codex","name":"Codex CLI"},{"id":"cursor","name":"Cursor"}],"configured":[{"id":"claude-code","name":"Claude Code"},{"id":"codex","name":"Codex CLI"}],"running":[{"id":"claude-code","name":"Claude Code"}],"asOf":"2026-12-13T22:21:23Z"},"toggles":{"claude-code":{"compressor":true},"codex":{"compressor":false}}})json";
const char kAccount[] =
    R"json({"account":{"email":"dev@example.com","active_org_id":"org_personal","orgs":[{"id":"org_personal","name":"Personal","role":"owner"},{"id":"org_acme","name":"Acme Robotics","role":"member"}]},"plan":"Pro","usage":{"plan":"Pro","tokens_this_month":12400000,"tokens_limit":50000000,"renewal_date":"2027-01-01"}})json";
const char kTick[] =
    R"json({"window":"week","snap":{"window":"week","as_of":"2026-12-13T22:21:23Z","agents":[{"agent_id":"claude-code","tokens_in_pre":1080000,"tokens_in_post":672000,"tokens_out":126000,"tokens_saved":408000,"calls":840,"fail_open_count":0},{"agent_id":"codex","tokens_in_pre":540000,"tokens_in_post":336000,"tokens_out":63000,"tokens_saved":204000,"calls":420,"fail_open_count":0}],"comparative_baseline_usd":19.5,"per_engine":[{"engine":"compressor","tokens_in_pre":1620000,"tokens_in_post":1008000,"tokens_out":189000,"tokens_saved":612000,"calls":1260,"fail_open_count":0}]},"asOf":"2026-12-13T22:21:23Z"})json";
// BM_ChangedFigure's hero lambda rewrites the first occurrence of the exact text
// "bonus_minutes":42.5 in a copy of this payload, so that text must stay in it verbatim.
const char kHero[] =
    R"json({"live":{"multiplier":1.6,"state":"active","last_activity_at":"2026-12-13T22:21:03Z","stale_age_seconds":20,"active_minutes_in_window":37,"tokens":{"original_input":180000,"actual_input":112000,"output":21000}},"runway":{"today":{"scope":"today","bonus_minutes":42.5,"request_count":130,"tokens":{"original_input":900000,"actual_input":560000,"output":90000,"cache_creation":40000,"cache_read":310000}},"last_7d":{"scope":"last_7d","bonus_minutes":255.0,"request_count":780,"tokens":{"original_input":5400000,"actual_input":3360000,"output":540000,"cache_creation":240000,"cache_read":1860000}},"lifetime":{"scope":"lifetime","bonus_minutes":1700.0,"request_count":5200,"tokens":{"original_input":36000000,"actual_input":22400000,"output":3600000,"cache_creation":1600000,"cache_read":12400000}}},"cache":{"today":{"scope":"today","hit_rate":0.62,"effective_savings_tokens":250000,"tokens":{"uncached_input":200000,"cache_creation":40000,"cache_read":310000}},"lifetime":{"scope":"lifetime","hit_rate":0.62,"effective_savings_tokens":10000000,"tokens":{"uncached_input":8000000,"cache_creation":1600000,"cache_read":12400000}}}})json";
const char kToday[] =
    R"json({"snap":{"window":"today","as_of":"2026-12-13T22:21:23Z","agents":[{"agent_id":"claude-code","tokens_in_pre":180000,"tokens_in_post":112000,"tokens_out":21000,"tokens_saved":68000,"calls":140,"fail_open_count":0},{"agent_id":"codex","tokens_in_pre":180000,"tokens_in_post":112000,"tokens_out":21000,"tokens_saved":68000,"calls":140,"fail_open_count":0}],"comparative_baseline_usd":3.25,"per_engine":[{"engine":"compressor","tokens_in_pre":270000,"tokens_in_post":168000,"tokens_out":31500,"tokens_saved":102000,"calls":210,"fail_open_count":0}]},"as_of":"2026-12-13T22:21:23Z"})json";
const char kLifetime[] =
    R"json({"snap":{"window":"lifetime","as_of":"2026-12-13T22:21:23Z","agents":[{"agent_id":"claude-code","tokens_in_pre":7200000,"tokens_in_post":4480000,"tokens_out":840000,"tokens_saved":2720000,"calls":5600,"fail_open_count":0},{"agent_id":"codex","tokens_in_pre":3600000,"tokens_in_post":2240000,"tokens_out":420000,"tokens_saved":1360000,"calls":2800,"fail_open_count":0}],"comparative_baseline_usd":130.0,"per_engine":[{"engine":"compressor","tokens_in_pre":10800000,"tokens_in_post":6720000,"tokens_out":1260000,"tokens_saved":4080000,"calls":8400,"fail_open_count":0}]},"as_of":"2026-12-13T22:21:23Z"})json";
const char kWeekly[] =
    R"json({"buckets":[{"date":"2026-12-07","weekday":"Mon","input_tokens":450000},{"date":"2026-12-08","weekday":"Tue","input_tokens":390000},{"date":"2026-12-09","weekday":"Wed","input_tokens":330000},{"date":"2026-12-10","weekday":"Thu","input_tokens":270000},{"date":"2026-12-11","weekday":"Fri","input_tokens":210000},{"date":"2026-12-12","weekday":"Sat","input_tokens":150000},{"date":"2026-12-13","weekday":"Sun","input_tokens":630000}]})json";
const char kLastForwarded[] = R"json({"as_of":"2026-12-13T22:21:03Z","daemon_session_id":"fake-session"})json";

// Decodes into a value-initialised T through ipc::ResultRef; the status Decode returns is cast
// away, so a payload that does not decode is not reported here.
template <class T>
T decode(const char* json) {
  T out{};
  (void)ipc::ResultRef(&out).Decode(json);
  return out;
}

// A settable time source shared by the benchmark and the model's Options::now, so time moves only
// when a benchmark advances it.
struct Clock {
  std::chrono::steady_clock::time_point now{std::chrono::hours(1)};
};

// Builds a model and feeds it the fake service's replies: the window size first, then Init, then
// each loaded message. The commands that Update and Init return are dropped and never run, so the
// model holds only what these messages set.
std::unique_ptr<app::AppModel> loaded(int width, int height, const std::shared_ptr<Clock>& clock) {
  app::Options o;
  // The lambda copies the shared_ptr, so the model can read the clock for as long as it keeps the
  // lambda.
  o.now = [clock] { return clock->now; };
  auto m = app::New(std::nullopt, nullptr, "0.1.0", nullptr, o);
  (void)m->Update(tui::WindowSizeMsg{width, height});
  (void)m->Init();
  app::HandshakeCompletedMsg accepted;
  accepted.Handshake = m->link().Handshake();
  accepted.Result = decode<types::HandshakeResult>(kHandshake);
  accepted.HasToggles = true;
  (void)m->Update(accepted);
  (void)m->Update(app::AccountRefreshedMsg{decode<types::RefreshAccountResult>(kAccount)});
  (void)m->Update(app::HeroMetricsLoadedMsg{decode<types::GetHeroMetricsResult>(kHero)});
  (void)m->Update(app::DashboardStatsLoadedMsg{"today", decode<types::GetStatsResult>(kToday)});
  (void)m->Update(app::DashboardStatsLoadedMsg{"lifetime", decode<types::GetStatsResult>(kLifetime)});
  (void)m->Update(app::WeeklyUsageLoadedMsg{decode<types::GetWeeklyUsageResult>(kWeekly)});
  (void)m->Update(app::LastForwardedAtLoadedMsg{decode<types::GetLastForwardedAtResult>(kLastForwarded)});
  // The event is decoded whole, but only its window, snapshot and as-of time go into StatsTickMsg.
  const auto tick = decode<types::StatsTickEvent>(kTick);
  (void)m->Update(app::StatsTickMsg{tick.Window, tick.Snap, tick.AsOf});
  (void)m->Update(app::StatsStreamOpenedMsg{"stream-1"});
  return m;
}

// Times one View() of the tab chosen by the argument (0, 1 or 2 as registered). The tab's label
// becomes the benchmark label.
void BM_FrameTab(benchmark::State& state) {
  auto clock = std::make_shared<Clock>();
  auto m = loaded(200, 60, clock);
  // The argument is written straight into ActiveTab, with no message sent to the model.
  m->ActiveTab = static_cast<int>(state.range(0));
  (void)m->View();  // tab models created
  for (auto _ : state) benchmark::DoNotOptimize(m->View());
  state.SetLabel(app::tabLabel(m->tab()));
}
BENCHMARK(BM_FrameTab)->Arg(0)->Arg(1)->Arg(2)->Unit(benchmark::kMicrosecond);

// One frame of the Dashboard tab with data as the program draws it: the
// view, then the renderer's bytes for it, drawing the whole screen (as after
// a resize). Arguments: width, height. The cost should follow the number of
// cells.
void frameDashboard(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  const int height = static_cast<int>(state.range(1));
  auto clock = std::make_shared<Clock>();
  auto m = loaded(width, height, clock);
  // The renderer is sized like the model and draws one frame before timing starts, so every timed
  // Render has a previous frame.
  tui::Renderer r;
  r.Resize(tui::Size{width, height});
  (void)r.Render(m->View());
  // Summed over all iterations and divided by the iteration count below, giving the mean bytes of
  // one full-screen frame.
  std::size_t bytes = 0;
  for (auto _ : state) {
    const std::string view = m->View();
    bytes += r.Render(view).size();
    // Makes the next Render draw the whole screen again rather than only what changed since this
    // frame.
    r.Repaint();
  }
  // For example, 200x60 gives 12000 cells and 400x120 gives 48000. A cost that follows the cells
  // should be about four times higher at the second size.
  state.counters["cells"] = double(width) * height;
  state.counters["bytes_per_frame"] = static_cast<double>(bytes) / static_cast<double>(state.iterations());
}
// With the allocator as the C library sets it up; registered first, as the
// program's setting below holds for the rest of the process.
void BM_FrameDashboardDefaultHeap(benchmark::State& state) { frameDashboard(state); }
// Benchmarks run in the order they are registered, which puts this one before BM_FrameDashboard
// switches the heap setting.
BENCHMARK(BM_FrameDashboardDefaultHeap)->Args({200, 60})->Args({400, 120})->Unit(benchmark::kMicrosecond);
// As the program runs it (tui::Program keeps the heap between frames).
void BM_FrameDashboard(benchmark::State& state) {
  tui::KeepHeapBetweenFrames();
  frameDashboard(state);
}
BENCHMARK(BM_FrameDashboard)->Args({200, 60})->Args({400, 120})->Unit(benchmark::kMicrosecond);

// Times one View() with a banner, a toast, a help modal on the modal stack and the debug flag all
// set at once over the loaded frame.
void BM_FrameWithModalToastBannerDebug(benchmark::State& state) {
  auto clock = std::make_shared<Clock>();
  auto m = loaded(200, 60, clock);
  m->SetBanner({"ErrAuthExpired"});
  (void)m->ShowToast(app::ToastSuccess, "Active organization switched.");
  m->ModalStack.push_back({app::ModalHelp, "Help", "global/help"});
  m->DebugOn = true;
  for (auto _ : state) benchmark::DoNotOptimize(m->View());
}
BENCHMARK(BM_FrameWithModalToastBannerDebug)->Unit(benchmark::kMicrosecond);

// Bytes written for one spinner tick after the first frame. Argument: the
// width (60 rows).
void spinnerTick(benchmark::State& state, bool pending) {
  const int width = static_cast<int>(state.range(0));
  auto clock = std::make_shared<Clock>();
  auto m = loaded(width, 60, clock);
  // In the loading case a request is marked pending before the clock moves.
  if (pending) m->markPending();
  // Moving the clock one second ahead makes that request a second old before the first frame is
  // drawn.
  clock->now += std::chrono::seconds(1);
  tui::Renderer r;
  r.Resize(tui::Size{width, 60});
  (void)r.Render(m->View());
  size_t bytes = 0;
  size_t ticks = 0;
  for (auto _ : state) {
    // Each iteration moves the clock by exactly one spinner interval before the tick, so each tick
    // sees one more interval elapsed.
    clock->now += app::kSpinnerInterval;
    (void)m->Update(app::PendingSpinnerTickMsg{});
    bytes += r.Render(m->View()).size();
    ++ticks;
  }
  // The ticks ? ticks : 1 guard gives 0 rather than a division by zero when the loop ran no
  // iterations.
  state.counters["bytes_per_tick"] = static_cast<double>(bytes) / static_cast<double>(ticks ? ticks : 1);
}
void BM_SpinnerTickIdle(benchmark::State& state) { spinnerTick(state, false); }
void BM_SpinnerTickLoading(benchmark::State& state) { spinnerTick(state, true); }
BENCHMARK(BM_SpinnerTickIdle)->Arg(200)->Unit(benchmark::kMicrosecond);
// The loading case runs from 100 to 800 columns, so bytes per tick can be compared with the width.
BENCHMARK(BM_SpinnerTickLoading)->Arg(100)->Arg(200)->Arg(400)->Arg(800)->Unit(benchmark::kMicrosecond);

// The cells that differ between two views and the runs they form (a run:
// changed cells next to each other on one row).
struct Changed {
  // The number of columns whose look differs, summed over all rows.
  std::size_t cells = 0;
  // The number of maximal stretches of differing columns, counted within each row.
  std::size_t runs = 0;
};
// Walks both views line by line in step. Lines that are byte-equal are skipped. Otherwise both
// lines are read as cell rows, and a pair where either read fails adds nothing. The walk stops
// when either view runs out of lines, so lines past the shorter view's end are not compared.
Changed changedCells(const std::string& a, const std::string& b, int width) {
  Changed out;
  std::size_t ia = 0, ib = 0;
  tui::cells::Row ra, rb;
  for (;;) {
    const std::size_t ea = a.find('\n', ia), eb = b.find('\n', ib);
    // Once no '\n' remains, the npos length takes the rest of the string as the last line.
    const std::string_view la = std::string_view(a).substr(ia, ea == std::string::npos ? ea : ea - ia);
    const std::string_view lb = std::string_view(b).substr(ib, eb == std::string::npos ? eb : eb - ib);
    if (la != lb && tui::cells::ReadRow(la, width, ra) && tui::cells::ReadRow(lb, width, rb)) {
      // Pads each row with default blank cells up to width, so a shorter line compares as blanks
      // in its trailing columns.
      ra.AppendBlanks(std::size_t(width) - ra.cells.size(), {});
      rb.AppendBlanks(std::size_t(width) - rb.cells.size(), {});
      // Declared per row, so a run never continues across a line break.
      bool inRun = false;
      for (std::size_t i = 0; i < std::size_t(width); ++i) {
        const bool diff = !tui::cells::SameLook(ra, ra.cells[i], rb, rb.cells[i]);
        out.cells += diff;
        // A run starts at a differing column whose left neighbour matched, or at column 0. With
        // width 4 and differences at columns 0, 1 and 3, cells rises by 3 and runs by 2.
        if (diff && !inRun) ++out.runs;
        inRun = diff;
      }
    }
    // A view ending in '\n' yields a final empty line, which is compared like any other before the
    // loop stops.
    if (ea == std::string::npos || eb == std::string::npos) break;
    ia = ea + 1;
    ib = eb + 1;
  }
  return out;
}

// One figure of the Dashboard tab changing (today's bonus minutes, from the
// service's hero metrics) and back: the bytes the renderer writes beside
// the cells that changed. Argument: the width (60 rows).
void BM_ChangedFigure(benchmark::State& state) {
  const int width = static_cast<int>(state.range(0));
  auto clock = std::make_shared<Clock>();
  auto m = loaded(width, 60, clock);
  // Builds a hero message from a copy of kHero with the bonus-minutes value replaced by the given
  // text.
  auto hero = [](const char* minutes) {
    std::string json = kHero;
    const std::string from = R"("bonus_minutes":42.5)";
    json.replace(json.find(from), from.size(), std::string(R"("bonus_minutes":)") + minutes);
    return app::HeroMetricsLoadedMsg{decode<types::GetHeroMetricsResult>(json.c_str())};
  };
  // states[0] repeats what loaded() already sent; states[1] changes the figure.
  const app::HeroMetricsLoadedMsg states[] = {hero("42.5"), hero("47.25")};
  tui::Renderer r;
  r.Resize(tui::Size{width, 60});
  // Holds the previous view for changedCells. The first Render's full draw is not counted.
  std::string last = m->View();
  (void)r.Render(last);
  std::size_t bytes = 0, cells = 0, runs = 0, n = 0;
  for (auto _ : state) {
    (void)m->Update(states[(n + 1) % 2]);
    std::string view = m->View();
    bytes += r.Render(view).size();
    const Changed c = changedCells(last, view, width);
    cells += c.cells;
    runs += c.runs;
    // The moved view becomes the baseline that the next iteration's changes are counted against.
    last = std::move(view);
    ++n;
  }
  // All three counters are per-iteration means; the guard keeps them 0 when no iteration ran.
  const double k = static_cast<double>(n ? n : 1);
  state.counters["bytes"] = static_cast<double>(bytes) / k;
  state.counters["cells_changed"] = static_cast<double>(cells) / k;
  state.counters["runs"] = static_cast<double>(runs) / k;
}
BENCHMARK(BM_ChangedFigure)->Arg(200)->Unit(benchmark::kMicrosecond);

}  // namespace
