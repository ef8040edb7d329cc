#include "core/base/context.hpp"

#include <algorithm>
#include <map>
#include <thread>
#include <vector>

#include "core/base/saturate.hpp"

namespace brinwex::base {

constinit const errors::Sentinel ErrCanceled{"context canceled"};
constinit const errors::Sentinel ErrDeadlineExceeded{"context deadline exceeded"};

struct Context::State {
  std::mutex mu;
  bool cancelled = false;
  std::optional<Clock::time_point> deadline;
  std::map<uint64_t, std::function<void()>> callbacks;
  // Hooks that Cancel is running right now, and on which thread: a removal
  // waits for its hook to finish, so a hook never touches a waiter's state
  // after the waiter has moved on.
  std::map<uint64_t, std::thread::id> firing;
  std::condition_variable fired;
  uint64_t next = 1;
  bool cancellable = true;
  // Link to the parent's registration so a cancelled parent cancels us.
  std::shared_ptr<State> parent;
  uint64_t parent_handle = 0;

  ~State() {
    if (parent && parent_handle) {
      std::lock_guard<std::mutex> g(parent->mu);
      parent->callbacks.erase(parent_handle);
    }
  }
};

Context Context::Background() {
  static const std::shared_ptr<State> bg = [] {
    auto s = std::make_shared<State>();
    s->cancellable = false;
    return s;
  }();
  return Context(bg);
}

Context Context::WithCancel(const Context& parent) {
  auto s = std::make_shared<State>();
  s->deadline = parent.Deadline();
  if (parent.s_->cancellable) {
    std::weak_ptr<State> weak = s;
    s->parent = parent.s_;
    s->parent_handle = parent.OnCancel([weak] {
      if (auto child = weak.lock()) Context(child).Cancel();
    });
  }
  return Context(s);
}

Context Context::WithDeadline(const Context& parent, Clock::time_point deadline) {
  Context c = WithCancel(parent);
  if (!c.s_->deadline || deadline < *c.s_->deadline) c.s_->deadline = deadline;
  return c;
}

Context Context::WithTimeout(const Context& parent, Clock::duration timeout) {
  return WithDeadline(parent, SaturatingAdd(Clock::now(), timeout));
}

void Context::Cancel() const {
  std::unique_lock<std::mutex> lk(s_->mu);
  if (!s_->cancellable || s_->cancelled) return;
  s_->cancelled = true;
  // Hooks run one at a time, each taken from the table just before it runs,
  // so one removed meanwhile never runs at all.
  while (!s_->callbacks.empty()) {
    auto it = s_->callbacks.begin();
    uint64_t h = it->first;
    std::function<void()> fn = std::move(it->second);
    s_->callbacks.erase(it);
    s_->firing.emplace(h, std::this_thread::get_id());
    lk.unlock();
    fn();
    lk.lock();
    s_->firing.erase(h);
    s_->fired.notify_all();
  }
}

std::optional<Clock::time_point> Context::Deadline() const { return s_->deadline; }

bool Context::Cancelled() const {
  std::lock_guard<std::mutex> g(s_->mu);
  return s_->cancelled;
}

errors::Error Context::Err() const {
  if (Cancelled()) return ErrCanceled;
  if (s_->deadline && Clock::now() >= *s_->deadline) return ErrDeadlineExceeded;
  return {};
}

uint64_t Context::OnCancel(std::function<void()> fn) const {
  {
    std::lock_guard<std::mutex> g(s_->mu);
    if (!s_->cancellable) return 0;
    if (!s_->cancelled) {
      uint64_t h = s_->next++;
      s_->callbacks.emplace(h, std::move(fn));
      return h;
    }
  }
  fn();
  return 0;
}

uint64_t Context::OnCancelLater(std::function<void()> fn) const {
  std::lock_guard<std::mutex> g(s_->mu);
  if (!s_->cancellable || s_->cancelled) return 0;
  uint64_t h = s_->next++;
  s_->callbacks.emplace(h, std::move(fn));
  return h;
}

void Context::RemoveOnCancel(uint64_t handle) const {
  if (!handle) return;
  std::unique_lock<std::mutex> lk(s_->mu);
  s_->callbacks.erase(handle);
  // A hook being run elsewhere is waited for; one that removes itself from
  // inside its own run is not.
  s_->fired.wait(lk, [&] {
    auto it = s_->firing.find(handle);
    return it == s_->firing.end() || it->second == std::this_thread::get_id();
  });
}

errors::Error Context::Sleep(Clock::duration d) const {
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lk(m);
  Context limited = WithTimeout(*this, d);
  (void)limited.Wait(lk, cv, [] { return false; });
  lk.unlock();
  if (Cancelled()) return ErrCanceled;
  if (s_->deadline && Clock::now() >= *s_->deadline) return ErrDeadlineExceeded;
  return {};
}

}  // namespace brinwex::base
