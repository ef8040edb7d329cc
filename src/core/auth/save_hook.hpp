// Test seam of auth::Save: runs once the temporary file is written, synced
// and closed, just before it is renamed over auth.json (a crash there must
// leave the old file). Null in production.
#pragma once

#include <string>

namespace brinwex::auth::detail {
extern void (*beforeRename)(const std::string& tmpPath);
}  // namespace brinwex::auth::detail
