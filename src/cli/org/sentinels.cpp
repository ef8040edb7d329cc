/*
 * Defines the two sentinel errors the header declares; constinit fixes them at compile time, so no
 * order of static initialisation can observe them unset.
 */
#include "cli/org/sentinels.hpp"

namespace brinwex::org {
constinit const errors::Sentinel ErrDaemonDown{"daemon unreachable"};
constinit const errors::Sentinel ErrNotMember{"not a member of that organisation"};
}  // namespace brinwex::org
