#include "cli/org/sentinels.hpp"

namespace brinwex::org {
const errors::Error ErrDaemonDown = errors::Error::New("daemon unreachable");
const errors::Error ErrNotMember = errors::Error::New("not a member of that organisation");
}  // namespace brinwex::org
