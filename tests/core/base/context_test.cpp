#include "core/base/context.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <thread>

namespace brinwex::base {
namespace {

using namespace std::chrono_literals;

TEST(Context, BackgroundNeverEnds) {
  Context bg = Context::Background();
  bg.Cancel();
  EXPECT_FALSE(bg.Err());
  EXPECT_FALSE(bg.Deadline());
}

TEST(Context, DeadlineEndsWaitWithItsText) {
  Context ctx = Context::WithTimeout(Context::Background(), 20ms);
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lk(m);
  errors::Error err = ctx.Wait(lk, cv, [] { return false; });
  EXPECT_TRUE(errors::Is(err, ErrDeadlineExceeded));
  EXPECT_EQ(err.Text(), "context deadline exceeded");
  EXPECT_TRUE(lk.owns_lock());
}

TEST(Context, CancelWakesWaiterAndReachesChildren) {
  Context parent = Context::WithCancel(Context::Background());
  Context child = Context::WithTimeout(parent, 1h);
  std::mutex m;
  std::condition_variable cv;
  std::thread t([&] {
    std::this_thread::sleep_for(10ms);
    parent.Cancel();
  });
  std::unique_lock<std::mutex> lk(m);
  errors::Error err = child.Wait(lk, cv, [] { return false; });
  t.join();
  EXPECT_EQ(err.Text(), "context canceled");
  EXPECT_TRUE(errors::Is(child.Err(), ErrCanceled));
}

TEST(Context, AlreadyCancelledEndsWaitAndSleepAtOnce) {
  Context ctx = Context::WithCancel(Context::Background());
  ctx.Cancel();
  std::mutex m;
  std::condition_variable cv;
  std::unique_lock<std::mutex> lk(m);
  EXPECT_TRUE(errors::Is(ctx.Wait(lk, cv, [] { return false; }), ErrCanceled));
  lk.unlock();
  EXPECT_TRUE(errors::Is(ctx.Sleep(1h), ErrCanceled));
}

TEST(Context, CancelRacingTheEndOfAWaitNeverTouchesTheWaitersState) {
  // Each round waits on a mutex and condition variable that live only for
  // that round, while another thread cancels at about the moment the wait
  // ends on its own deadline.
  for (int round = 0; round < 300; round++) {
    Context ctx = Context::WithTimeout(Context::Background(), std::chrono::microseconds(50 + round % 100));
    std::thread canceller([ctx] {
      std::this_thread::sleep_for(std::chrono::microseconds(100));
      ctx.Cancel();
    });
    {
      auto m = std::make_unique<std::mutex>();
      auto cv = std::make_unique<std::condition_variable>();
      std::unique_lock<std::mutex> lk(*m);
      (void)ctx.Wait(lk, *cv, [] { return false; });
    }
    canceller.join();
  }
}

// What a wait on ctx gives when another thread makes its predicate hold.
errors::Error WaitForAnotherThread(const Context& ctx) {
  std::mutex m;
  std::condition_variable cv;
  bool ready = false;
  std::thread t([&] {
    std::lock_guard<std::mutex> g(m);
    ready = true;
    cv.notify_all();
  });
  std::unique_lock<std::mutex> lk(m);
  errors::Error err = ctx.Wait(lk, cv, [&] { return ready; });
  lk.unlock();
  t.join();
  return err;
}

TEST(Context, WaitReturnsWhenPredicateHolds) {
  EXPECT_FALSE(WaitForAnotherThread(Context::WithTimeout(Context::Background(), 1h)));
}

// A deadline past the clock's range is its last instant: such a context
// stays live and a wait on it ends when its predicate holds; a timeout at
// or below zero has ended at once, however far below.
TEST(Context, TimeoutsAtTheEndsOfTheClock) {
  using std::chrono::nanoseconds;
  for (nanoseconds timeout : {nanoseconds::max(), nanoseconds(2562047h + 47min + 12s), nanoseconds(1h)}) {
    Context ctx = Context::WithTimeout(Context::Background(), timeout);
    ASSERT_TRUE(ctx.Deadline()) << timeout.count();
    EXPECT_GT(*ctx.Deadline(), Clock::now() + 59min) << timeout.count();
    EXPECT_FALSE(ctx.Err()) << timeout.count();
    EXPECT_FALSE(WaitForAnotherThread(ctx)) << timeout.count();
  }
  EXPECT_EQ(*Context::WithTimeout(Context::Background(), nanoseconds::max()).Deadline(), Clock::time_point::max());
  for (nanoseconds timeout : {nanoseconds(0), nanoseconds(-1), nanoseconds(-1h), nanoseconds::min()}) {
    Context ctx = Context::WithTimeout(Context::Background(), timeout);
    EXPECT_TRUE(errors::Is(ctx.Err(), ErrDeadlineExceeded)) << timeout.count();
    EXPECT_TRUE(errors::Is(ctx.Sleep(1h), ErrDeadlineExceeded)) << timeout.count();
  }
}

TEST(Context, ChildDeadlineNeverExceedsParent) {
  Context parent = Context::WithTimeout(Context::Background(), 10ms);
  Context child = Context::WithTimeout(parent, 1h);
  EXPECT_EQ(child.Deadline(), parent.Deadline());
  EXPECT_TRUE(errors::Is(child.Sleep(1h), ErrDeadlineExceeded));
}

}  // namespace
}  // namespace brinwex::base
