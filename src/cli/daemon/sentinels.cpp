#include "cli/daemon/sentinels.hpp"

namespace brinwex::daemon {
const errors::Error ErrAlreadyRunning = errors::Error::New("daemon: another brinwexd is running");
const errors::Error ErrDialWhileRunning =
    errors::Error::New("daemon: socket dial failed while daemon process is still running");
const errors::Error ErrReadyTimeout = errors::Error::New("daemon: timed out waiting for daemon to become ready");
const errors::Error ErrDrainTimeout = errors::Error::New("daemon: timed out waiting for daemon to drain");
}  // namespace brinwex::daemon
