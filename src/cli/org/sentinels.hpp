// The organisation commands' sentinel errors that the exit mapping tests.
#pragma once

#include "core/errors/error.hpp"

namespace brinwex::org {
extern const errors::Sentinel ErrDaemonDown;  // "daemon unreachable", exit 2
extern const errors::Sentinel ErrNotMember;   // "not a member of that organisation", exit 3
}  // namespace brinwex::org
