// The configuration directory with fallbacks for the front ends that must
// never fail: BRINWEX_CONFIG_DIR / ~/Library/Application Support/brinwex,
// else the platform's user configuration directory plus "brinwex", else
// $TMPDIR (or /tmp) plus "brinwex".
#pragma once

#include <string>

namespace brinwex::cli {
std::string resolveConfigDir();
}  // namespace brinwex::cli
