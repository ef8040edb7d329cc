// ScopeGuard: runs a clean-up when the block that holds it ends, on every
// way out (return, early error, exception). Used where a step must undo
// itself and no owning type fits (a lease's clean-up, a table entry to
// drop). The clean-up must not throw.
#pragma once

#include <utility>

namespace brinwex::base {

template <class F>
class ScopeGuard {
 public:
  explicit ScopeGuard(F fn) noexcept(noexcept(F(std::move(fn)))) : fn_(std::move(fn)) {}
  ~ScopeGuard() {
    if (armed_) fn_();
  }
  ScopeGuard(const ScopeGuard&) = delete;
  ScopeGuard& operator=(const ScopeGuard&) = delete;

  // The clean-up will not run.
  void Dismiss() noexcept { armed_ = false; }

 private:
  F fn_;
  bool armed_ = true;
};

}  // namespace brinwex::base
