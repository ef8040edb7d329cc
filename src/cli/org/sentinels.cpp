#include "cli/org/sentinels.hpp"

namespace brinwex::org {
const errors::Error ErrDaemonDown = errors::Error::Sentinel("daemon unreachable");
const errors::Error ErrNotMember = errors::Error::Sentinel("not a member of that organisation");
}  // namespace brinwex::org
