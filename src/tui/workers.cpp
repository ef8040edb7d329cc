#include "tui/workers.hpp"

#include <condition_variable>
#include <deque>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "tui/terminal.hpp"

namespace brinwex::tui::internal {

struct Workers::State {
  std::size_t size = 1;
  base::StopToken stop;
  Spawn spawn;

  std::mutex mu;
  base::StopCondition cv;             // work queued, or the stop
  base::StopCondition room_cv;        // a job taken from a full queue, or the stop
  std::size_t submits_waiting = 0;
  std::condition_variable done_cv;    // a thread ended
  std::deque<Job> jobs;
  std::size_t idle = 0;               // threads waiting for a job
  struct Thread {
    base::JThread thread;
    std::shared_ptr<bool> ended;      // set under mu as its last step
  };
  std::vector<Thread> threads;
  std::size_t started = 0;
  std::size_t ended = 0;

  static void Work(const std::shared_ptr<State>& s, const std::shared_ptr<bool>& ended) {
    AltSignalStack alt;  // a command that overran its stack still restores the terminal
    std::unique_lock<std::mutex> lk(s->mu);
    for (;;) {
      ++s->idle;
      s->cv.Wait(lk, s->stop, [&] { return !s->jobs.empty(); });
      --s->idle;
      // Once stopped, the jobs still queued run with the stopped token (a
      // command runs once, however late); then the thread ends.
      if (s->jobs.empty()) break;
      Job job = std::move(s->jobs.front());
      s->jobs.pop_front();
      const bool room = s->submits_waiting > 0;
      lk.unlock();
      if (room) s->room_cv.NotifyAll();
      job(s->stop);
      job = nullptr;  // what it captured goes before the thread waits again
      lk.lock();
    }
    *ended = true;
    ++s->ended;
    s->done_cv.notify_all();
  }
};

Workers::Workers(std::size_t size, base::StopToken stop, Spawn spawn) : s_(std::make_shared<State>()) {
  s_->size = size == 0 ? 1 : size;
  s_->stop = std::move(stop);
  s_->spawn = spawn ? std::move(spawn) : [](std::function<void()> body) { return base::JThread(std::move(body)); };
}

Workers::~Workers() { Stop(std::chrono::milliseconds(0)); }

errors::Error Workers::Submit(Job job) {
  std::unique_lock<std::mutex> lk(s_->mu);
  if (s_->jobs.size() >= kMaxQueuedJobs) {
    ++s_->submits_waiting;
    s_->room_cv.Wait(lk, s_->stop, [&] { return s_->jobs.size() < kMaxQueuedJobs; });
    --s_->submits_waiting;
  }
  if (s_->stop.StopRequested()) return {};
  s_->jobs.push_back(std::move(job));
  if (s_->jobs.size() > s_->idle && s_->threads.size() < s_->size) {
    auto ended = std::make_shared<bool>(false);
    try {
      // The thread's first step takes mu, held here until it is recorded.
      base::JThread t = s_->spawn([s = s_, ended] { State::Work(s, ended); });
      s_->threads.push_back({std::move(t), ended});
      ++s_->started;
    } catch (const std::system_error& e) {
      if (s_->threads.empty()) {
        s_->jobs.clear();
        return errors::Error::New(std::string("tui: start command thread: ") + e.what());
      }
    }
  }
  lk.unlock();
  s_->cv.NotifyOne();
  return {};
}

void Workers::Stop(std::chrono::milliseconds timeout) {
  std::vector<State::Thread> threads;
  {
    std::unique_lock<std::mutex> lk(s_->mu);
    s_->done_cv.wait_for(lk, timeout, [&] { return s_->ended >= s_->started; });
    threads.swap(s_->threads);
    // Taken under mu: a thread sets its flag under mu as its last step.
    for (auto& t : threads) {
      if (!*t.ended) t.thread.Detach();
    }
  }
  // The threads left have ended: the joins are short.
  for (auto& t : threads) {
    if (t.thread.Joinable()) t.thread.Join();
  }
}

std::size_t Workers::Started() const {
  std::lock_guard<std::mutex> g(s_->mu);
  return s_->started;
}

std::size_t Workers::Queued() const {
  std::lock_guard<std::mutex> g(s_->mu);
  return s_->jobs.size();
}

std::size_t Workers::SubmitsWaiting() const {
  std::lock_guard<std::mutex> g(s_->mu);
  return s_->submits_waiting;
}

}  // namespace brinwex::tui::internal
