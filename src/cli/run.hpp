// The process entry: run() opens the log sink, installs the process-wide
// text logger, dispatches the first word and returns the handler's error;
// exitStatus() turns that error into the exit status.
#pragma once

#include <string>
#include <vector>

#include "core/base/file.hpp"
#include "core/errors/error.hpp"

namespace brinwex::cli {

// "brinwex inactive": the status check's silent failure (exit status 1).
extern const errors::Sentinel errInactive;

errors::Error run(const std::vector<std::string>& args, base::File& in, base::File& out, base::File& err);

// The exit status for err and whether main prints its text.
int exitStatus(const errors::Error& err, bool& print);

}  // namespace brinwex::cli
