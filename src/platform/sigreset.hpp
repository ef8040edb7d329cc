// Signal state for a program about to be started: handlers and ignored
// signals back to their defaults and nothing blocked, so an agent or tool
// never inherits brinwex's own signal set-up (an ignored SIGPIPE above all).
// Only async-signal-safe calls: usable in a child between fork and execve.
#pragma once

namespace brinwex::platform {

void ResetSignalsForExec();

}  // namespace brinwex::platform
