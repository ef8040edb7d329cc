// Messages and commands of the tui program loop. A message (`Msg`) is a
// value of any copyable type, type-erased and read back with Is<T>/As<T>/
// Get<T>. A command (`Cmd`) is a function the program runs (on a command
// thread, on its loop or at a deadline); it hands back at most one message.
// Nothing here fails.
#pragma once

#include <any>
#include <chrono>
#include <functional>
#include <optional>
#include <type_traits>
#include <typeinfo>
#include <utility>
#include <vector>

#include "core/base/stop.hpp"

namespace brinwex::tui {

// One message of any copyable type. An empty Msg (default-constructed)
// carries nothing and is ignored by the program.
class Msg {
 public:
  Msg() = default;
  template <class T, class = std::enable_if_t<!std::is_same_v<std::decay_t<T>, Msg> &&
                                              !std::is_same_v<std::decay_t<T>, std::any>>>
  Msg(T&& value) : v_(std::forward<T>(value)) {}  // NOLINT: implicit by design

  bool Empty() const { return !v_.has_value(); }
  // The dynamic type of the value (typeid(void) when empty).
  const std::type_info& Type() const { return v_.type(); }

  template <class T>
  bool Is() const {
    return std::any_cast<T>(&v_) != nullptr;
  }
  // The value; Is<T>() must hold (otherwise std::bad_any_cast is thrown).
  template <class T>
  const T& As() const {
    const T* p = std::any_cast<T>(&v_);
    if (p == nullptr) throw std::bad_any_cast();
    return *p;
  }
  // The value, or nullptr when the message is of another type.
  template <class T>
  const T* Get() const {
    return std::any_cast<T>(&v_);
  }

 private:
  std::any v_;
};

// A command: run once by the program; its result (if any) is handed to
// Update on the loop thread. It is made from a function taking no argument
// or from one taking a base::StopToken: the program's stop token, which is
// stopped when the program ends (Run is about to return, see Program), so a
// command that waits can wait on something the stop request wakes
// (base::StopCallback, base::StopCondition, a base::Channel) and
// return early. An empty Cmd is "no command" and is never run.
//
// How the program runs it is its kind: an ordinary command may block and
// runs on one of the program's command threads; a waiting one
// (Cmd::Waiting: an event pump, a follower's queue) spends its life waiting
// and runs on the program's waiting threads, apart from the command
// threads, so it never takes one from the requests; an inline one (Quit,
// Batch, Cmd::Inline) runs on the loop thread at once and must not wait; a
// timer (Tick) is a deadline in the program's timer queue whose message is
// made on the loop thread when the deadline passes. Called by hand (tests),
// every kind runs on the calling thread, a timer after waiting its delay.
class Cmd {
 public:
  enum class Kind {
    kBlocking,  // on a command thread; may wait
    kWaiting,   // on a waiting thread; waits for long (until its stop)
    kInline,    // on the loop thread, at once; never waits
    kTimer,     // at a deadline, on the loop thread
  };

  Cmd() = default;
  Cmd(std::nullptr_t) {}  // NOLINT: "no command"
  template <class F>
  requires(!std::is_same_v<std::decay_t<F>, Cmd> && (std::is_invocable_r_v<std::optional<Msg>, F&, base::StopToken> ||
                                                     std::is_invocable_r_v<std::optional<Msg>, F&>))
      Cmd(F f) {  // NOLINT: implicit by design, from any such function
    if constexpr (std::is_pointer_v<F> || IsFunction<F>::value) {
      if (!f) return;  // an empty std::function or a null pointer
    }
    if constexpr (std::is_invocable_r_v<std::optional<Msg>, F&, base::StopToken>) {
      fn_ = std::move(f);
    } else {
      fn_ = [f = std::move(f)](base::StopToken) mutable -> std::optional<Msg> { return f(); };
    }
  }

  // A command the program runs on its loop thread, at once: for work that
  // only makes a message (it must not wait or block).
  template <class F>
  static Cmd Inline(F f) {
    Cmd c(std::move(f));
    if (c) c.kind_ = Kind::kInline;
    return c;
  }

  // A command that waits for long, until something arrives or its stop
  // token is stopped (it must wait on it): run on a waiting thread of the
  // program, not a command thread.
  template <class F>
  static Cmd Waiting(F f) {
    Cmd c(std::move(f));
    if (c) c.kind_ = Kind::kWaiting;
    return c;
  }

  explicit operator bool() const { return static_cast<bool>(fn_); }
  Kind kind() const { return kind_; }
  // A timer's delay (zero for the other kinds).
  std::chrono::steady_clock::duration Delay() const { return delay_; }

  // Runs the command now, without a timer's wait: what the program does
  // (for a timer, once its deadline has passed). Must not be empty.
  std::optional<Msg> Run(base::StopToken stop = {}) const { return fn_(std::move(stop)); }
  // Runs the command by hand on this thread; a timer first waits its delay,
  // and ends without a message when stop is requested meanwhile. Without a
  // token it is never asked to stop. Must not be empty.
  std::optional<Msg> operator()(base::StopToken stop = {}) const;

 private:
  friend Cmd Tick(std::chrono::steady_clock::duration d, std::function<Msg(std::chrono::system_clock::time_point)> fn);

  template <class F>
  struct IsFunction : std::false_type {};
  template <class R, class... A>
  struct IsFunction<std::function<R(A...)>> : std::true_type {};

  std::function<std::optional<Msg>(base::StopToken)> fn_;
  Kind kind_ = Kind::kBlocking;
  std::chrono::steady_clock::duration delay_{};
};

// The terminal's size in cells.
struct Size {
  int width = 0;
  int height = 0;
  bool operator==(const Size&) const = default;
};

// Sent by the program before the first other message and after every
// resize of the terminal; models receive it like any other message.
struct WindowSizeMsg {
  int width = 0;
  int height = 0;
};

// Ends the program (see Quit()). Models never see it.
struct QuitMsg {};

// The message of a batch of more than one command; the program runs each
// command as its kind says. Models never see it.
struct BatchMsg {
  std::vector<Cmd> cmds;
};

// The command that ends the program: the loop stops, the last view is drawn
// and the terminal is restored.
Cmd Quit();

// Runs the given commands concurrently. Empty commands are dropped; with
// none left there is no command (an empty Cmd); a single one is returned
// itself; more become one command yielding a BatchMsg.
Cmd Batch(std::vector<Cmd> cmds);

// The time a tick reports.
using TickTime = std::chrono::system_clock::time_point;

// A timer: `d` from when the program takes it, fn(the time it fired) is
// handed to Update. The program keeps it as a deadline in its own timer
// queue (no thread waits for it) and drops it when it stops. Each call is a
// single tick: a model that wants a timer returns the next Tick when it
// handles the current one.
Cmd Tick(std::chrono::steady_clock::duration d, std::function<Msg(TickTime)> fn);

}  // namespace brinwex::tui
