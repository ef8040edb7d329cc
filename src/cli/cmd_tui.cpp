// `brinwex` without a subcommand: the full-screen dashboard.
#include <unistd.h>

#include <atomic>
#include <condition_variable>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <system_error>
#include <thread>

#include "cli/build_info.hpp"
#include "cli/handlers.hpp"
#include "cli/dispatcher/ipc_dispatcher.hpp"
#include "cli/logsink.hpp"
#include "cli/signin_gate.hpp"
#include "cli/stack_trace.hpp"
#include "cli/status.hpp"
#include "cli/tui_launch.hpp"
#include "core/base/scope_guard.hpp"
#include "core/logging/dashboard.hpp"
#include "ui/app/model.hpp"
#include "ui/app/restart.hpp"

namespace brinwex::cli {

TUILogger newTUILogger() {
  LogSink sink = openTUILogSink();
  TUILogger out;
  std::optional<base::File> writer;
  if (!sink.path.empty()) writer = sink.writer;
  auto dl = logging::New(writer, logging::kDefaultRingCap);
  out.logger = sink.path.empty() ? dl.logger : dl.logger.With({logging::Attr{"log_path", sink.path}});
  out.ring = dl.ring;
  out.close = sink.close;
  return out;
}

void ensureDaemonForLaunch(const logging::Logger& logger, AutostartOptions options) {
  if (!options.reachable) options.reachable = daemonReachable;
  if (!options.restart) options.restart = app::RestartDaemon;
  if (options.reachable()) return;
  logger.Info("tui.daemon_autostart.begin");
  {
    auto ctx = base::Context::WithTimeout(base::Context::Background(), options.restartLimit);
    errors::Error err = options.restart(ctx);
    ctx.Cancel();
    if (err) {
      logger.Warn("tui.daemon_autostart.kick_failed", {logging::Attr{"err", err.Text()}});
      return;
    }
  }
  using Clock = std::chrono::steady_clock;
  const auto start = Clock::now();
  const auto end = start + options.pollFor;
  for (;;) {
    if (options.reachable()) {
      auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start).count();
      logger.Info("tui.daemon_autostart.ready", {logging::Attr{"elapsed_ms", static_cast<long long>(ms)}});
      return;
    }
    if (Clock::now() + options.pollEvery > end) break;
    std::this_thread::sleep_for(options.pollEvery);
  }
  logger.Warn("tui.daemon_autostart.timeout");
}

namespace {

// The program whose failure the terminate handler reports, while it runs.
struct CrashPath {
  ProgramRunner* program = nullptr;
  const logging::Logger* logger = nullptr;
  std::terminate_handler previous = nullptr;
};
std::atomic<CrashPath*> g_crashPath{nullptr};
// Serialises failures of several threads: the first one reports, the others
// wait for it to end the process.
std::mutex g_crashMu;
thread_local bool t_crashing = false;

// The failure's value as text.
std::string failureText() {
  std::exception_ptr e = std::current_exception();
  if (!e) return "terminate called without an active exception";
  try {
    std::rethrow_exception(e);
  } catch (const std::exception& x) {
    return x.what();
  } catch (...) {
  }
  return "unknown failure";
}

// Releases the terminal through the program, waiting at most a second: the
// failing thread may hold one of the program's locks (a failure while a
// frame was written). The helper thread is never joined; the process ends
// right after.
void releaseTerminalBounded(ProgramRunner& program) {
  struct Wait {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
  };
  auto wait = std::make_shared<Wait>();
  try {
    // Owned by no one: the process ends right after, joined or not.
    (void)new base::JThread([&program, wait] {
      (void)program.ReleaseTerminal();
      std::lock_guard<std::mutex> g(wait->mu);
      wait->done = true;
      wait->cv.notify_all();
    });
  } catch (const std::system_error&) {
    return;
  }
  std::unique_lock<std::mutex> lk(wait->mu);
  wait->cv.wait_for(lk, std::chrono::seconds(1), [&] { return wait->done; });
}

// std::terminate's handler while the program runs. An exception that no
// handler catches (the program's loop and command threads have none) brings
// the thread here before anything is unwound, so the stack still holds the
// frames that failed.
[[noreturn]] void onTerminate() {
  if (!t_crashing) {
    t_crashing = true;
    std::unique_lock<std::mutex> lk(g_crashMu);
    if (CrashPath* path = g_crashPath.exchange(nullptr)) {
      // The terminal first, with no lock, then through the program.
      tui::RestoreForCrash();
      releaseTerminalBounded(*path->program);
      path->logger->Error("tui.panic", {logging::Attr{"panic", failureText()}, logging::Attr{"stack", currentStack()}});
      // The crash goes on as it would have without us.
      std::set_terminate(path->previous);
      if (path->previous) path->previous();
    }
  }
  std::abort();
}

}  // namespace

errors::Error runProgram(ProgramRunner& program, const logging::Logger& logger) {
  CrashPath path{&program, &logger, nullptr};
  {
    std::lock_guard<std::mutex> g(g_crashMu);
    path.previous = std::set_terminate(onTerminate);
    g_crashPath.store(&path);
  }
  // On every way out, an exception from Run included, the crash path lets
  // go of `path` before it goes. Under the crash mutex: a thread that took
  // `path` to report a failure holds the mutex until the process ends, so
  // this waits for that instead of leaving it a dangling pointer. A command
  // left running after the program (bounded by its stop) falls back on the
  // previous handler.
  base::ScopeGuard unpublish([&path] {
    std::lock_guard<std::mutex> g(g_crashMu);
    if (g_crashPath.load() == &path) {
      g_crashPath.store(nullptr);
      std::set_terminate(path.previous);
    }
  });
  errors::Error err = program.Run();
  if (err) {
    logger.Error("tui.run.error", {logging::Attr{"err", err.Text()}});
    return errors::Error::Wrap("tui", err);
  }
  return {};
}

namespace {

class Runner final : public ProgramRunner {
 public:
  explicit Runner(tui::Program& p) : p_(p) {}
  errors::Error ReleaseTerminal() override { return p_.ReleaseTerminal(); }
  errors::Error Run() override { return p_.Run(); }

 private:
  tui::Program& p_;
};

#ifdef BRINWEX_TEST_HOOKS
// Test builds only: with BRINWEX_TEST_PANIC_KEY set, that key makes the
// dashboard throw from its update; with BRINWEX_TEST_PANIC_COMMAND_KEY, that
// key starts a command that throws on its own thread; so tests can watch
// the crash path.
[[gnu::noinline]] std::optional<tui::Msg> throwFromCommandForTest() {
  throw std::runtime_error("forced command crash for a test");
}

class PanicOnKey final : public tui::Model {
 public:
  PanicOnKey(tui::Model& inner, std::string key, std::string commandKey)
      : inner_(inner), key_(std::move(key)), commandKey_(std::move(commandKey)) {}
  tui::Cmd Init() override { return inner_.Init(); }
  tui::Cmd Update(const tui::Msg& msg) override {
    if (auto* k = msg.Get<tui::KeyMsg>()) {
      if (!key_.empty() && k->String() == key_) throw std::runtime_error("forced crash for a test");
      if (!commandKey_.empty() && k->String() == commandKey_) return tui::Cmd(throwFromCommandForTest);
    }
    return inner_.Update(msg);
  }
  std::string View() const override { return inner_.View(); }

 private:
  tui::Model& inner_;
  std::string key_;
  std::string commandKey_;
};
#endif

}  // namespace

Error runTUI(File& out, File& err) {
  TUILogger tl = newTUILogger();
  base::ScopeGuard closeLog(tl.close);

  ensureDaemonForLaunch(tl.logger);

  if (!authPresent()) {
    switch (promptSignInGate(out)) {
      case GateChoice::kQuit: return {};
      case GateChoice::kSignIn: {
        bool openDashboard = false;
        if (auto e = runLogin({}, out, err, openDashboard)) return e;
        break;
      }
      case GateChoice::kSkip:
        (void)out.Write("brinwex: sign-in skipped. Run `brinwex login` when you're ready.\n");
        return {};
      case GateChoice::kTurnOff:
        if (auto e = runToggle(false, out)) return e;
        (void)out.Write("brinwex: onboarding stopped with proxy disabled. Re-enable anytime with `brinwex on`.\n");
        return {};
    }
  }

  IPCDispatcherHandle handle = newIPCDispatcher(tl.logger);
  base::ScopeGuard shutdown(handle.shutdown);

  auto model = app::New(tl.logger, tl.ring, buildVersion, handle.dispatcher);
  tui::Model* driven = model.get();
#ifdef BRINWEX_TEST_HOOKS
  std::unique_ptr<PanicOnKey> panic;
  const std::string key = base::Env::Process().Get("BRINWEX_TEST_PANIC_KEY");
  const std::string commandKey = base::Env::Process().Get("BRINWEX_TEST_PANIC_COMMAND_KEY");
  if (!key.empty() || !commandKey.empty()) {
    panic = std::make_unique<PanicOnKey>(*model, key, commandKey);
    driven = panic.get();
  }
#endif
  tui::Options opts;
  opts.alt_screen = true;
  opts.output = out;
  // Interrupt and terminate become a quit request through the program's own
  // signal handling (opts.signals).
  tui::Program program(*driven, opts);
  tl.logger.Info("tui.start", {logging::Attr{"subsystem", "brinwex-tui"}, logging::Attr{"version", buildVersion}});
  Runner runner(program);
  return runProgram(runner, tl.logger);
}

}  // namespace brinwex::cli
