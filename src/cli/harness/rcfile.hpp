// Replacing the text of a user's shell start-up file without ever leaving it
// half-written: a symbolic link (dotfile managers link these files) is
// resolved to its target and the link kept; the new text goes to a
// temporary file beside the target, created exclusively with the target's
// permission bits (0644 for a new file), synced and renamed over the target.
// On failure the temporary file is removed and the old file is untouched.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace brinwex::harness {

// Shell start-up files are read whole; one past this size is refused
// ("too large") rather than copied into memory and rewritten.
inline constexpr size_t kMaxStartupFileBytes = size_t{16} << 20;

// The file that path finally names after following symbolic links (relative
// link targets resolve against the link's directory); path itself when it
// is not a link. A dangling link yields the missing target.
errors::Result<std::string> resolveLinkTarget(const std::string& path);

// Writes text as the new content of path (see above). Missing parent
// directories of the target are created with mode 0755.
errors::Error WriteStartupFile(const std::string& path, std::string_view text);

}  // namespace brinwex::harness
