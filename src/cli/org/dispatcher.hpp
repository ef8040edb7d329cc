// How the org commands reach brinwexd: one Call per request through a
// dispatcher that a factory makes for the one command. The command line's
// IPCDispatcher implements it; its factory never fails.
#pragma once

#include <functional>
#include <memory>
#include <string>

#include "core/errors/error.hpp"
#include "core/ipc/caller.hpp"

namespace brinwex::org {

// Each request's ctx carries the deadline (the "timeout" flag).
using Dispatcher = ipc::Caller;

// A dispatcher for one command and its clean-up (may be empty), which the
// command runs when it is done.
struct DispatcherLease {
  std::shared_ptr<Dispatcher> dispatcher;
  std::function<void()> cleanup;
};

using DispatcherFactory = std::function<errors::Result<DispatcherLease>()>;

}  // namespace brinwex::org
