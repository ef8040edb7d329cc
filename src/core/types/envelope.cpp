// The one compiled copy of each codec envelope.hpp declares.
#include "core/types/envelope.hpp"

namespace brinwex::types {

template struct json::Codec<IPCEnvelope>;

}  // namespace brinwex::types
