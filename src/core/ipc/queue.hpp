// Bounded queues shared between the IPC client, the command line's
// dispatcher and the dashboard's event pump (the one-shot signal is in
// signal.hpp). A Queue is
// shared by its sender and its receivers; sends never block (a full or
// closed queue refuses the value) and receivers see the end of the queue
// once it is closed and drained. Nothing here fails or throws.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <optional>
#include <utility>

#include "core/ipc/signal.hpp"

namespace brinwex::ipc {

template <class T>
class Queue {
 public:
  explicit Queue(size_t capacity) : cap_(capacity) {}
  Queue(const Queue&) = delete;
  Queue& operator=(const Queue&) = delete;

  // Places v without waiting; false when the queue is full or closed.
  bool TrySend(T v) {
    {
      std::lock_guard<std::mutex> g(mu_);
      if (closed_ || items_.size() >= cap_) return false;
      items_.push_back(std::move(v));
    }
    cv_.notify_one();
    return true;
  }

  // Waits for a value; nothing once the queue is closed and drained.
  std::optional<T> Recv() {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait(lk, [&] { return !items_.empty() || closed_; });
    return popLocked();
  }

  // Like Recv, but gives up at deadline (nothing then; see Closed()).
  template <class Clock, class Dur>
  std::optional<T> RecvUntil(std::chrono::time_point<Clock, Dur> deadline) {
    std::unique_lock<std::mutex> lk(mu_);
    cv_.wait_until(lk, deadline, [&] { return !items_.empty() || closed_; });
    return popLocked();
  }

  template <class Rep, class Period>
  std::optional<T> RecvFor(std::chrono::duration<Rep, Period> d) {
    return RecvUntil(std::chrono::steady_clock::now() + d);
  }

  std::optional<T> TryRecv() {
    std::lock_guard<std::mutex> g(mu_);
    return popLocked();
  }

  // Refuses further sends and wakes every receiver; values already queued
  // can still be received. Closing twice is harmless.
  void Close() {
    {
      std::lock_guard<std::mutex> g(mu_);
      closed_ = true;
    }
    cv_.notify_all();
  }

  bool Closed() const {
    std::lock_guard<std::mutex> g(mu_);
    return closed_;
  }

  size_t Size() const {
    std::lock_guard<std::mutex> g(mu_);
    return items_.size();
  }

  size_t Capacity() const { return cap_; }

 private:
  std::optional<T> popLocked() {
    if (items_.empty()) return std::nullopt;
    std::optional<T> v(std::move(items_.front()));
    items_.pop_front();
    return v;
  }

  const size_t cap_;
  mutable std::mutex mu_;
  std::condition_variable cv_;
  std::deque<T> items_;
  bool closed_ = false;
};

// The receiving end of a Queue: what Events() hands out. Copies share the
// same queue.
template <class T>
class Receiver {
 public:
  Receiver() = default;
  explicit Receiver(std::shared_ptr<Queue<T>> q) : q_(std::move(q)) {}

  // Waits for the next value; nothing once the queue has ended.
  std::optional<T> Recv() const { return q_ ? q_->Recv() : std::nullopt; }
  std::optional<T> TryRecv() const { return q_ ? q_->TryRecv() : std::nullopt; }
  template <class Rep, class Period>
  std::optional<T> RecvFor(std::chrono::duration<Rep, Period> d) const {
    return q_ ? q_->RecvFor(d) : std::nullopt;
  }
  // True once the queue is closed (values may still wait in it).
  bool Closed() const { return !q_ || q_->Closed(); }
  size_t Size() const { return q_ ? q_->Size() : 0; }
  bool operator==(const Receiver& o) const { return q_ == o.q_; }

 private:
  std::shared_ptr<Queue<T>> q_;
};

}  // namespace brinwex::ipc
