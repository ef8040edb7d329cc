// How the org commands reach brinwexd: one Call per request through a
// dispatcher that a factory makes for the one command. The command line's
// ipcDispatcher implements Dispatcher; its factory never fails.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/base/context.hpp"
#include "core/errors/error.hpp"
#include "core/ipc/records.hpp"
#include "core/types/kinds.hpp"

namespace brinwex::org {

class Dispatcher {
 public:
  virtual ~Dispatcher() = default;
  // Sends method with params and fills result on success; ctx carries the
  // deadline (the "timeout" flag).
  virtual errors::Error Call(const base::Context& ctx, const types::IPCMethod& method, const ipc::Params& params,
                             ipc::ResultRef result) = 0;
};

// A dispatcher for one command and its clean-up (may be empty), which the
// command runs when it is done.
struct DispatcherLease {
  std::shared_ptr<Dispatcher> dispatcher;
  std::function<void()> cleanup;
};

using DispatcherFactory = std::function<errors::Result<DispatcherLease>()>;

}  // namespace brinwex::org
