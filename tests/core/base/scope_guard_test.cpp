/*
 * Tests ScopeGuard, which runs its function once when destroyed: on a normal or early return and
 * during unwinding, never after Dismiss, and from its own copy of the function.
 */
#include "core/base/scope_guard.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <stdexcept>
#include <string>

namespace brinwex::base {
namespace {

TEST(ScopeGuard, RunsOnceOnEveryWayOut) {
  std::string log;
  auto early = [&](bool leave) {
    // "c" comes after "b", so the guard runs on leaving, not when built.
    ScopeGuard g([&] { log += "c"; });
    if (leave) return;
    log += "b";
  };
  early(true);
  EXPECT_EQ(log, "c");
  early(false);
  EXPECT_EQ(log, "cbc");

  log.clear();
  try {
    ScopeGuard g([&] { log += "c"; });
    // The guard runs while unwinding, before the handler appends "!".
    throw std::runtime_error("x");
  } catch (const std::runtime_error&) {
    log += "!";
  }
  EXPECT_EQ(log, "c!");
}

TEST(ScopeGuard, DismissedDoesNothing) {
  int runs = 0;
  {
    ScopeGuard g([&] { runs++; });
    g.Dismiss();
  }
  EXPECT_EQ(runs, 0);
}

TEST(ScopeGuard, HoldsACopyOfAFunctionObject) {
  int runs = 0;
  std::function<void()> fn = [&] { runs++; };
  {
    ScopeGuard g(fn);
    fn = nullptr;  // the guard's own copy still runs
  }
  EXPECT_EQ(runs, 1);
}

}  // namespace
}  // namespace brinwex::base
