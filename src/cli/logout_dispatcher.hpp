// What sign-out needs of the link to brinwexd: the one "signOut" call. The
// command line's ipcDispatcher implements it; tests use fakes.
#pragma once

#include <string>

#include "core/base/context.hpp"
#include "core/errors/error.hpp"
#include "core/ipc/records.hpp"
#include "core/types/kinds.hpp"

namespace brinwex::cli {

class logoutDispatcher {
 public:
  virtual ~logoutDispatcher() = default;
  virtual errors::Error Call(const base::Context& ctx, const types::IPCMethod& method, const ipc::Params& params,
                             ipc::ResultRef result) = 0;
};

}  // namespace brinwex::cli
