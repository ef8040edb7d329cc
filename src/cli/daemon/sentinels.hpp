// The service-control sentinel errors that the exit mapping tests.
#pragma once

#include "core/errors/error.hpp"

namespace brinwex::daemon {
extern const errors::Sentinel ErrAlreadyRunning;    // exit 2, silent
extern const errors::Sentinel ErrDialWhileRunning;  // exit 2
extern const errors::Sentinel ErrReadyTimeout;      // exit 3, silent
extern const errors::Sentinel ErrDrainTimeout;      // exit 3
}  // namespace brinwex::daemon
