// Removes the managed blocks that setup wrote from one shell start-up file.
// The user's own lines are never touched: a block goes with its own lines
// and with the one empty line that setup puts before it, so setup followed
// by removal gives back the earlier text.
#pragma once

#include <string>

#include "cli/harness/rcfile.hpp"
#include "core/errors/error.hpp"

namespace brinwex::cleanup::rcedit {

// The text without the shell kind's managed blocks ("powershell" and
// "powershell-legacy" use the PowerShell fences, every other kind the plain
// ones). A block loses its lines; when the line before it is empty, that
// line goes too (setup separates an appended block by one empty line).
std::string removeBlocks(const std::string& text, const std::string& shell);

// Removes every block from the file at path. A missing file is unchanged
// and no error. Returns whether the file changed (or would change, in a
// dry run); the file is written safely (harness::WriteStartupFile, which
// tells how through `how` when given) and keeps its permission bits.
errors::Result<bool> Remove(const std::string& path, const std::string& shell, bool dryRun,
                            harness::StartupWrite* how = nullptr);

}  // namespace brinwex::cleanup::rcedit
