#include "cli/daemon/sentinels.hpp"

namespace brinwex::daemon {
const errors::Error ErrAlreadyRunning = errors::Error::Sentinel("daemon: another brinwexd is running");
const errors::Error ErrDialWhileRunning =
    errors::Error::Sentinel("daemon: socket dial failed while daemon process is still running");
const errors::Error ErrReadyTimeout = errors::Error::Sentinel("daemon: timed out waiting for daemon to become ready");
const errors::Error ErrDrainTimeout = errors::Error::Sentinel("daemon: timed out waiting for daemon to drain");
}  // namespace brinwex::daemon
