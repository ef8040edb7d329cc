// Everything of the types package: the records exchanged with brinwexd, their
// JSON codec (Encode / Decode) and the time type. Include the narrower header
// where only one part is needed.
#pragma once

#include "core/types/envelope.hpp"
#include "core/types/events.hpp"
#include "core/types/json.hpp"
#include "core/types/kinds.hpp"
#include "core/types/methods.hpp"
#include "core/types/records.hpp"
#include "core/types/time.hpp"
