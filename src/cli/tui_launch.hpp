// The dashboard launch: the dashboard logger, the service autostart, the
// sign-in gate, the IPC dispatcher, the root model and the program on the
// alternate screen, with a crash path that gives the terminal back first.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "core/base/context.hpp"
#include "core/errors/error.hpp"
#include "core/logging/logger.hpp"
#include "core/logging/ring.hpp"
#include "tui/program.hpp"

namespace brinwex::cli {

struct TUILogger {
  logging::Logger logger;
  std::shared_ptr<logging::RingBuffer> ring;
  std::function<void()> close = [] {};
};

// A second handle on "brinwex-tui.log" under the dashboard logger (ring of
// 200); every record carries "log_path" when the sink has a path.
TUILogger newTUILogger();

// Seams of the autostart; the defaults are the real ones.
struct AutostartOptions {
  std::function<bool()> reachable;                             // daemonReachable
  std::function<errors::Error(const base::Context&)> restart;  // app::RestartDaemon
  std::chrono::milliseconds restartLimit{6000};
  std::chrono::milliseconds pollFor{7000};
  std::chrono::milliseconds pollEvery{150};
};

// Starts brinwexd through launchd when its socket is missing and waits a
// bounded time for the socket. Logs what happened; never fails and never
// blocks longer than the restart limit plus the polling window.
void ensureDaemonForLaunch(const logging::Logger& logger, AutostartOptions options = {});

// What runProgram needs of a program.
class ProgramRunner {
 public:
  virtual ~ProgramRunner() = default;
  virtual errors::Error ReleaseTerminal() = 0;
  virtual errors::Error Run() = 0;
};

// Runs the program. While it runs, std::terminate's handler is the crash
// path: an exception that nothing catches (on the program's loop thread or
// on a command's thread) arrives there with the failing thread's stack
// intact; the terminal is restored first (tui::RestoreForCrash, then
// ReleaseTerminal), "tui.panic" is logged with the exception's text and the
// symbolised stack of that thread, and the crash goes on through the
// previous handler (normally an abort). Nothing on the way from the program
// to the failure may catch it. A returned error is logged as
// "tui.run.error" and returned as "tui: <error>".
errors::Error runProgram(ProgramRunner& program, const logging::Logger& logger);

}  // namespace brinwex::cli
