/*
 * Defines the two sentinel errors that Watcher failures wrap or return.
 */
#include "platform/watch.hpp"

namespace brinwex::platform {

constinit const errors::Sentinel ErrWatchNotExist{"watch: no such file or directory"};
constinit const errors::Sentinel ErrWatchClosed{"watch: closed"};

}  // namespace brinwex::platform
