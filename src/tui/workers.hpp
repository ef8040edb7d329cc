// The command threads of a tui program (internal to Program): at most
// `size` base::JThreads, started as work arrives and kept until the program
// ends, each running queued jobs one at a time with the program's stop
// token. A flood of commands therefore waits in the queue instead of
// starting threads, and the queue is bounded (kMaxQueuedJobs): past the
// bound, Submit waits for a thread to take a job, so the loop that submits
// is held back (it reads no keys and takes no messages meanwhile) instead
// of piling up work for a service that does not answer. Failing to start a
// thread is an errors::Error, never an abort; Stop bounds how long the end
// waits for a job that ignores its stop.
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <thread>

#include "core/base/stop.hpp"
#include "core/errors/error.hpp"

namespace brinwex::tui::internal {

// The most jobs waiting for a thread. Commands end at their own deadline
// (a request's is a few seconds), so a full queue drains at the pace of
// those deadlines.
inline constexpr std::size_t kMaxQueuedJobs = 256;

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
  // fewer than `size` run. While kMaxQueuedJobs jobs wait already, first
  // waits until a thread takes one (or the stop, when the job is dropped
  // as every job submitted after the stop is). Fails ("tui: start command thread: ...") only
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

  // Threads started so far, jobs waiting for a thread, and Submit calls
  // waiting for room (for tests and measurements).
  std::size_t Started() const;
  std::size_t Queued() const;
  std::size_t SubmitsWaiting() const;

 private:
  struct State;
  std::shared_ptr<State> s_;
};

}  // namespace brinwex::tui::internal
