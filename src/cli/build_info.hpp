// Build identity, fixed when the executable is built: the release version,
// the short source revision and the UTC build time (RFC 3339).
#pragma once

namespace brinwex::cli {
extern const char* const buildVersion;
extern const char* const buildCommit;
extern const char* const buildDate;
}  // namespace brinwex::cli
