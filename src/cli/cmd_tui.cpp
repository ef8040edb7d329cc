// `brinwex` without a subcommand: the full-screen dashboard.
#include <execinfo.h>
#include <unistd.h>

#include <cstdlib>
#include <exception>
#include <thread>

#include "cli/build_info.hpp"
#include "cli/handlers.hpp"
#include "cli/dispatcher/ipc_dispatcher.hpp"
#include "cli/logsink.hpp"
#include "cli/signin_gate.hpp"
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

std::string currentStack() {
  void* frames[64];
  int n = ::backtrace(frames, 64);
  char** names = ::backtrace_symbols(frames, n);
  std::string out;
  for (int i = 0; i < n; ++i) {
    out += names ? names[i] : "?";
    out += '\n';
  }
  std::free(names);
  return out;
}

errors::Error runProgram(ProgramRunner& program, const logging::Logger& logger) {
  errors::Error err;
  try {
    err = program.Run();
  } catch (...) {
    (void)program.ReleaseTerminal();
    std::string what = "unknown failure";
    try {
      throw;
    } catch (const std::exception& e) {
      what = e.what();
    } catch (...) {
    }
    logger.Error("tui.panic", {logging::Attr{"panic", what}, logging::Attr{"stack", currentStack()}});
    throw;
  }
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
// dashboard throw from its update, so tests can watch the crash path.
class PanicOnKey final : public tui::Model {
 public:
  PanicOnKey(tui::Model& inner, std::string key) : inner_(inner), key_(std::move(key)) {}
  tui::Cmd Init() override { return inner_.Init(); }
  tui::Cmd Update(const tui::Msg& msg) override {
    if (auto* k = msg.Get<tui::KeyMsg>(); k && k->String() == key_) throw std::runtime_error("forced crash for a test");
    return inner_.Update(msg);
  }
  std::string View() const override { return inner_.View(); }

 private:
  tui::Model& inner_;
  std::string key_;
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
  if (const std::string key = base::Env::Process().Get("BRINWEX_TEST_PANIC_KEY"); !key.empty()) {
    panic = std::make_unique<PanicOnKey>(*model, key);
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
