// The process-wide text logger's handler: one line of key=value pairs per
// record (time with milliseconds in local time, level, msg, attributes),
// Go's quoting for values that need it, whole lines under one lock. No
// redaction: only for records whose attributes hold no secrets.
#pragma once

#include <memory>

#include "core/base/file.hpp"
#include "core/logging/logger.hpp"

namespace brinwex::logging {

std::shared_ptr<Handler> NewTextHandler(base::File out, Level min = Level::Info);

// Formats one record as the text handler writes it (with its "\n").
std::string FormatTextRecord(const Record& r);

}  // namespace brinwex::logging
