/*
 * Defines the service-control sentinel errors; constinit forces constant initialization, so they
 * are ready before any dynamic static initializer uses them.
 */
#include "cli/daemon/sentinels.hpp"

namespace brinwex::daemon {
constinit const errors::Sentinel ErrAlreadyRunning{"daemon: another brinwexd is running"};
constinit const errors::Sentinel ErrDialWhileRunning{
    "daemon: socket dial failed while daemon process is still running"};
constinit const errors::Sentinel ErrReadyTimeout{"daemon: timed out waiting for daemon to become ready"};
constinit const errors::Sentinel ErrDrainTimeout{"daemon: timed out waiting for daemon to drain"};
}  // namespace brinwex::daemon
