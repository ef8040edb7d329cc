#include "core/base/stop.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <chrono>
#include <mutex>
#include <new>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "support/give_up.hpp"

namespace brinwex::base {
namespace {

using namespace std::chrono_literals;

// Long enough never to pass on a loaded machine before the event it stands
// in for; a passing test never waits for it.
constexpr auto kDeadline = 60s;

TEST(Stop, ARequestIsMadeOnceAndSeenByEveryToken) {
  StopSource src;
  const StopToken a = src.Token();
  const StopToken b = a;
  EXPECT_TRUE(a.StopPossible());
  EXPECT_FALSE(a.StopRequested());
  EXPECT_TRUE(src.RequestStop());
  EXPECT_FALSE(src.RequestStop());  // made before
  EXPECT_TRUE(a.StopRequested());
  EXPECT_TRUE(b.StopRequested());
  EXPECT_TRUE(src.StopRequested());

  const StopToken never;
  EXPECT_FALSE(never.StopPossible());
  EXPECT_FALSE(never.StopRequested());

  StopSource moved = std::move(src);
  EXPECT_FALSE(src.RequestStop());  // NOLINT(bugprone-use-after-move): a moved-from source requests nothing
  EXPECT_TRUE(moved.StopRequested());
}

TEST(Stop, CallbacksRunInOrderOnTheRequestOrAtOnceWhenLate) {
  StopSource src;
  std::vector<std::string> ran;
  StopCallback first(src.Token(), [&] { ran.push_back("first"); });
  std::optional<StopCallback> gone;
  gone.emplace(src.Token(), [&] { ran.push_back("gone"); });
  StopCallback second(src.Token(), [&] { ran.push_back("second"); });
  gone.reset();  // deregistered: never runs
  EXPECT_TRUE(ran.empty());
  src.RequestStop();
  EXPECT_EQ(ran, (std::vector<std::string>{"first", "second"}));
  StopCallback late(src.Token(), [&] { ran.push_back("late"); });
  EXPECT_EQ(ran.back(), "late");
  StopCallback onNothing(StopToken(), [&] { ran.push_back("never"); });
  EXPECT_EQ(ran.size(), 3u);
}

TEST(Stop, ACallbackMayDestroyItself) {
  StopSource src;
  StopCallback* self = nullptr;
  bool ran = false;
  self = new StopCallback(src.Token(), [&] {
    ran = true;
    delete self;
  });
  src.RequestStop();
  EXPECT_TRUE(ran);
}

TEST(Stop, DestroyingACallbackWaitsForItsRunOnAnotherThread) {
  StopSource src;
  std::mutex mu;
  std::condition_variable cv;
  bool inside = false, release = false, finished = false;
  auto cb = std::make_unique<StopCallback>(src.Token(), [&] {
    std::unique_lock<std::mutex> lk(mu);
    inside = true;
    cv.notify_all();
    cv.wait_for(lk, kDeadline, [&] { return release; });
    finished = true;
  });
  std::thread requester([&] { src.RequestStop(); });
  {
    std::unique_lock<std::mutex> lk(mu);
    ASSERT_TRUE(cv.wait_for(lk, kDeadline, [&] { return inside; }));
  }
  std::thread releaser([&] {
    // Lets the callback end only after the destructor has begun to wait:
    // the destructor cannot return before this.
    std::this_thread::yield();
    std::lock_guard<std::mutex> g(mu);
    release = true;
    cv.notify_all();
  });
  cb.reset();
  {
    std::lock_guard<std::mutex> g(mu);
    EXPECT_TRUE(finished);
  }
  requester.join();
  releaser.join();
}

// A callback made after the stop runs at once; its destructor then has no
// run to wait for, not even another callback's at the same address. Here
// the callback that runs destroyed itself and waits, still running, for a
// late callback made in its storage to be destroyed: a destructor that
// took the running one for itself would wait for it for ever (the watchdog
// ends that wait and fails the test).
TEST(Stop, ALateCallbackNeverWaitsForAnotherRunningAtItsAddress) {
  struct Shared {
    std::mutex mu;
    std::condition_variable cv;
    bool destroyed = false;  // the running callback destroyed itself
    bool lateGone = false;   // the late callback was destroyed
    bool released = false;   // the watchdog's
  } shared;
  alignas(StopCallback) unsigned char storage[sizeof(StopCallback)];
  StopSource src;
  StopCallback* first = nullptr;
  first = new (storage) StopCallback(src.Token(), [&shared, &first] {
    // Only locals after the destructor: this function goes with it.
    Shared* sh = &shared;
    StopCallback* self = first;
    self->~StopCallback();
    std::unique_lock<std::mutex> lk(sh->mu);
    sh->destroyed = true;
    sh->cv.notify_all();
    sh->cv.wait(lk, [sh] { return sh->lateGone || sh->released; });
  });
  brinwex::testing::GiveUp dog(kDeadline, [&shared] {
    std::lock_guard<std::mutex> g(shared.mu);
    shared.released = true;
    shared.cv.notify_all();
  });
  JThread requester([&src] { src.RequestStop(); });
  {
    std::unique_lock<std::mutex> lk(shared.mu);
    shared.cv.wait(lk, [&] { return shared.destroyed; });
  }
  bool ran = false;
  auto* late = new (storage) StopCallback(src.Token(), [&ran] { ran = true; });
  EXPECT_TRUE(ran);
  late->~StopCallback();
  {
    std::lock_guard<std::mutex> g(shared.mu);
    shared.lateGone = true;
    shared.cv.notify_all();
  }
  requester.Join();
  dog.Done();
  EXPECT_FALSE(dog.GaveUp()) << "the late callback's destructor waited for the running one";
}

// The waits of a StopCondition, each ended the three ways: the predicate,
// the stop, the deadline.
TEST(Stop, AConditionWaitEndsOnItsPredicateItsStopOrItsDeadline) {
  std::mutex mu;
  StopCondition cv;
  bool ready = false;

  {  // a notification
    StopSource src;
    std::thread t([&] {
      std::lock_guard<std::mutex> g(mu);
      ready = true;
      cv.NotifyAll();
    });
    std::unique_lock<std::mutex> lk(mu);
    EXPECT_TRUE(cv.WaitFor(lk, src.Token(), kDeadline, [&] { return ready; }));
    lk.unlock();
    t.join();
  }
  {  // the stop, from another thread, with nothing notified
    StopSource src;
    std::thread t([&] { src.RequestStop(); });
    std::unique_lock<std::mutex> lk(mu);
    EXPECT_FALSE(cv.Wait(lk, src.Token(), [] { return false; }));
    EXPECT_TRUE(lk.owns_lock());
    lk.unlock();
    t.join();
  }
  {  // stopped before: at once, with the predicate's value
    StopSource src;
    src.RequestStop();
    std::unique_lock<std::mutex> lk(mu);
    EXPECT_FALSE(cv.Wait(lk, src.Token(), [] { return false; }));
    EXPECT_TRUE(cv.Wait(lk, src.Token(), [] { return true; }));
  }
  {  // the deadline
    std::unique_lock<std::mutex> lk(mu);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_FALSE(cv.WaitFor(lk, StopToken(), 20ms, [] { return false; }));
    EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);
  }
}

// A sleep runs its whole time unless its stop comes first, which ends it
// at once (a deadline far beyond the test's shows that it did not wait).
TEST(Stop, ASleepEndsOnItsTimeOrItsStop) {
  const auto start = std::chrono::steady_clock::now();
  EXPECT_TRUE(SleepFor(StopToken(), 20ms));
  EXPECT_GE(std::chrono::steady_clock::now() - start, 20ms);

  StopSource before;
  before.RequestStop();
  EXPECT_FALSE(SleepFor(before.Token(), std::chrono::hours(1)));

  StopSource during;
  JThread stopper([&during] {
    std::this_thread::sleep_for(10ms);
    during.RequestStop();
  });
  EXPECT_FALSE(SleepFor(during.Token(), std::chrono::hours(1)));
}

// Many rounds of a waiter racing its stop or its notification: one lost
// wake-up hangs the round until the deadline and fails it.
TEST(Stop, NoWakeUpIsLostBetweenTheTestAndTheSleep) {
  std::mutex mu;
  StopCondition cv;
  for (int round = 0; round < 2000; ++round) {
    StopSource src;
    bool ready = false;
    std::thread t([&] {
      if (round % 2 == 0) {
        src.RequestStop();
      } else {
        {
          std::lock_guard<std::mutex> g(mu);
          ready = true;
        }
        cv.NotifyOne();
      }
    });
    std::unique_lock<std::mutex> lk(mu);
    const auto start = std::chrono::steady_clock::now();
    cv.WaitFor(lk, src.Token(), kDeadline, [&] { return ready; });
    lk.unlock();
    t.join();
    ASSERT_LT(std::chrono::steady_clock::now() - start, kDeadline) << "round " << round;
  }
}

TEST(Stop, AJThreadHandsItsBodyItsTokenAndStopsAndJoinsItWhenDestroyed) {
  std::atomic<bool> ended{false};
  {
    JThread t([&](StopToken stop) {
      std::mutex mu;
      StopCondition cv;
      std::unique_lock<std::mutex> lk(mu);
      cv.Wait(lk, stop, [] { return false; });
      ended = true;
    });
    EXPECT_TRUE(t.Joinable());
    EXPECT_TRUE(t.Token().StopPossible());
  }
  EXPECT_TRUE(ended);

  // Assigning over a running thread stops and joins it first.
  std::atomic<int> done{0};
  JThread t([&](StopToken stop) {
    while (!stop.StopRequested()) std::this_thread::yield();
    done.fetch_add(1);
  });
  t = JThread([&](int n) { done.fetch_add(n); }, 10);
  EXPECT_EQ(done.load() % 10, 1);  // the first had ended
  t.Join();
  EXPECT_EQ(done.load(), 11);
  EXPECT_FALSE(t.Joinable());

  JThread empty;
  EXPECT_FALSE(empty.Joinable());
  EXPECT_FALSE(empty.Token().StopPossible());
  EXPECT_FALSE(empty.RequestStop());
}

}  // namespace
}  // namespace brinwex::base
