// A seam for tests of config::Save: called with the temporary file's path
// once it is written, synced, closed and set to 0644, right before the
// rename. An error it returns ends the save there as a failed step would.
#pragma once

#include <functional>
#include <string>

#include "core/errors/error.hpp"

namespace brinwex::config::seam {

// Built on first use: nothing of it runs before main.
std::function<errors::Error(const std::string& temp_path)>& beforeRename();

}  // namespace brinwex::config::seam
