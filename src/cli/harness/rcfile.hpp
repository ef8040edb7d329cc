// Writing the text of a user's shell start-up file so that nothing the user
// set up is lost. A symbolic link (dotfile managers link these files) is
// resolved to its target and the link kept. Usually the new text goes to a
// temporary file beside the target, created exclusively with the target's
// permission bits (0644 for a new file), synced and renamed over the
// target; on failure the temporary file is removed and the old file is
// untouched.
//
// A rename gives the target a new identity, which is wrong in two cases:
// the file has more than one hard link (the other names would keep the old
// text), or its directory is not writable while the file is (no temporary
// file can be made there). Then the file is rewritten in place, after a
// copy of its old text has been kept: next to it as "<name>.brinwex-backup"
// when its directory is writable, else in $TMPDIR (or /tmp) as
// "brinwex-backup-<name>-<random>" with mode 0600. The caller tells the user
// (StartupWrite::Note).
//
// Anything but a regular file is refused. That includes /dev/null, which
// some users link a start-up file to: it would accept the text and keep
// none of it, so "written" would be untrue.
#pragma once

#include <sys/stat.h>

#include <cstddef>
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace brinwex::harness {

// Shell start-up files are read whole; one past this size is refused
// ("too large") rather than copied into memory and rewritten.
inline constexpr size_t kMaxStartupFileBytes = size_t{16} << 20;

// How a start-up file was written.
struct StartupWrite {
  // Empty when the file was replaced (or created) as usual; otherwise why
  // it was rewritten in place ("it has 2 hard links").
  std::string in_place_reason;
  std::string target;  // the file written, links resolved
  std::string backup;  // where the old text was kept, for an in-place write

  // One sentence for the command's output; empty for the usual write.
  std::string Note() const;
};

// The file that path finally names after following symbolic links (relative
// link targets resolve against the link's directory); path itself when it
// is not a link. A dangling link yields the missing target.
errors::Result<std::string> resolveLinkTarget(const std::string& path);

// The text of the start-up file at path (links followed, at most
// kMaxStartupFileBytes): "" when it does not exist, and "" when it leads to
// /dev/null, which reads as empty. Anything else that is not a regular
// file is an error.
errors::Result<std::string> ReadStartupFile(const std::string& path);

// Why an existing regular file with status st, in a directory that is
// writable or not, must be rewritten in place rather than replaced; empty
// when a replacement keeps everything.
std::string inPlaceReason(const struct stat& st, bool dirWritable);

// Writes text as the new content of path (see above). Missing parent
// directories of the target are created with mode 0755. how, when given,
// learns the way the file was written.
errors::Error WriteStartupFile(const std::string& path, std::string_view text, StartupWrite* how = nullptr);

}  // namespace brinwex::harness
