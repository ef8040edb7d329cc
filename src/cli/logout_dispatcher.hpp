// What sign-out needs of the link to brinwexd: the one "signOut" call. The
// command line's IPCDispatcher implements it; tests use fakes.
#pragma once

#include "core/ipc/caller.hpp"

namespace brinwex::cli {

using LogoutDispatcher = ipc::Caller;

}  // namespace brinwex::cli
