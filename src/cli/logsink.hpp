// The log sink "brinwex-tui.log" in the configuration directory: opened
// for appending (directory 0700, file 0600, never through a symbolic link)
// on every invocation; a sink that cannot be opened, or whose directory is
// a refused shared fallback (config::ResolveConfigDir), silently discards.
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
