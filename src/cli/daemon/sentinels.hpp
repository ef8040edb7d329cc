// The service-control sentinel errors that the exit mapping tests.
#pragma once

#include "core/errors/error.hpp"

namespace brinwex::daemon {
extern const errors::Error ErrAlreadyRunning;    // exit 2, silent
extern const errors::Error ErrDialWhileRunning;  // exit 2
extern const errors::Error ErrReadyTimeout;      // exit 3, silent
extern const errors::Error ErrDrainTimeout;      // exit 3
}  // namespace brinwex::daemon
