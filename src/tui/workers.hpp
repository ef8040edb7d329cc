// The command threads of a tui program (internal to Program): at most
// `size` base::JThreads, started as work arrives and kept until the program
// ends, each running queued jobs one at a time with the program's stop
// token. A flood of commands therefore waits in the queue instead of
// starting threads. Failing to start a thread is an errors::Error, never an
// abort; Stop bounds how long the end waits for a job that ignores its stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "core/base/stop.hpp"
#include "core/errors/error.hpp"

namespace brinwex::tui::internal {

class Workers {
 public:
  using Job = std::function<void(base::StopToken)>;
  // How a thread is started (base::JThread by default; tests make it fail).
  using Spawn = std::function<base::JThread(std::function<void()>)>;

  // stop: the program's stop token, handed to every job and ending every
  // thread once requested.
  Workers(std::size_t size, base::StopToken stop, Spawn spawn = {});
  ~Workers();  // as Stop without waiting (Stop has normally run)
  Workers(const Workers&) = delete;
  Workers& operator=(const Workers&) = delete;

  // Queues job, and starts a thread when every running one is busy and
  // fewer than `size` run. Fails ("tui: start command thread: ...") only
  // when no thread runs at all, so nothing could ever run the job (which is
  // dropped then); with at least one running, a failed start only leaves
  // the job queued a little longer.
  errors::Error Submit(Job job);

  // Once the stop token is stopped: waits up to timeout for every thread to
  // run the jobs still queued (with the stopped token, so they return
  // early) and end, and joins them. A thread still in a job then (one that ignores its stop token, or
  // is blocked in a call nothing interrupts, such as a read of a pipe
  // nobody writes) is detached: it keeps what it uses alive and its message
  // is dropped by the program. This is the program's one bounded detach.
  void Stop(std::chrono::milliseconds timeout);

  // Threads started so far (for tests and measurements).
  std::size_t Started() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace brinwex::tui::internal
