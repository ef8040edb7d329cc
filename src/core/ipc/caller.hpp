// One request to brinwexd and its answer: what every user of a link to the
// service needs (the dashboard, the org commands, sign-out). The command
// line's IPCDispatcher implements it; tests use fakes. Failures are
// errors::Error values (an "ErrDaemonUnreachable" envelope while the service
// is unreachable).
#pragma once

#include "core/base/context.hpp"
#include "core/errors/error.hpp"
#include "core/ipc/records.hpp"
#include "core/types/kinds.hpp"

namespace brinwex::ipc {

class Caller {
 public:
  virtual ~Caller() = default;
  // Sends method with params and fills result on success. ctx carries the
  // caller's deadline; the implementation sets none of its own.
  virtual errors::Error Call(const base::Context& ctx, const types::IPCMethod& method, const Params& params,
                             ResultRef result) = 0;
};

}  // namespace brinwex::ipc
