// A context that SIGINT and SIGTERM cancel while the guard lives; the
// previous signal dispositions come back when it is destroyed. The handler
// only writes one byte to a pipe; a watcher thread does the cancelling.
#pragma once

#include <csignal>

#include "core/base/context.hpp"
#include "core/base/stop.hpp"
#include "core/base/unique_fd.hpp"

namespace brinwex::cli {

class SignalCancel {
 public:
  explicit SignalCancel(const base::Context& parent);
  ~SignalCancel();
  SignalCancel(const SignalCancel&) = delete;
  SignalCancel& operator=(const SignalCancel&) = delete;

  const base::Context& ctx() const { return ctx_; }

 private:
  base::Context ctx_;
  base::UniqueFd pipe_[2];
  struct sigaction oldInt_ {};
  struct sigaction oldTerm_ {};
  bool installed_ = false;
  base::JThread watcher_;
};

}  // namespace brinwex::cli
