// The log sink "brinwex-tui.log" in the configuration directory: opened
// for appending (directory 0700, file 0600) on every invocation; a sink
// that cannot be opened silently discards.
#pragma once

#include <functional>
#include <string>

#include "core/base/file.hpp"

namespace brinwex::cli {

struct LogSink {
  std::string path;  // empty when the sink discards
  base::File writer = base::File::Discard();
  std::function<void()> close = [] {};
};

LogSink openTUILogSink();

}  // namespace brinwex::cli
