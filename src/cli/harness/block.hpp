// The managed block that setup writes into a shell start-up file: fences,
// the five proxy variables and the fail-open wrappers of claude and codex,
// for POSIX shells, fish and PowerShell. The fence lines and the layout are a
// stored format: blocks written by earlier runs are found again by them.
// Building never fails; Upsert reports file errors unchanged.
#pragma once

#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "cli/userfiles/userfiles.hpp"
#include "cli/harness/detect.hpp"
#include "cli/harness/rcfile.hpp"
#include "core/errors/error.hpp"

namespace brinwex::harness {

enum class Flavour { Posix, Fish, PowerShell };

// "fish" → Fish; "powershell" and "powershell-legacy" → PowerShell; anything else → Posix.
Flavour normaliseFlavour(const std::string& flavour);

struct Fences {
  std::string begin;
  std::string end;
};
// POSIX and fish share one pair; PowerShell has its own.
Fences fencesFor(Flavour f);

// The five proxy variables for port (7878 when port <= 0), in block order.
std::vector<std::pair<std::string, std::string>> envPairs(int64_t port);

// Backslash, double quote, "$" and backquote escaped for a double-quoted
// POSIX/fish string.
std::string posixEscapeDQ(const std::string& s);

// prefix put before every non-empty line of text.
std::string indentLines(const std::string& text, const std::string& prefix);

// The block for the flavour, port and agent kinds, without a final newline.
std::string BuildBlock(const std::string& flavour, int64_t port, const std::vector<Kind>& kinds);

// One managed block inside a text: [start, end) covers its lines from the
// first byte of the begin fence line to the end of the end fence line,
// including that line's newline when there is one.
struct BlockSpan {
  size_t start = 0;
  size_t end = 0;
};

// The blocks of the flavour in text. A block is a line that is exactly the
// begin fence followed, nearest first, by a line that is exactly the end
// fence: the last begin fence before an end fence opens the block, so a
// stray begin fence never swallows the text that follows it, and a fence
// of the other kind (PowerShell's lines extend the POSIX ones) never counts.
// Trailing spaces, tabs and a carriage return on a fence line are allowed
// (editors and CRLF files leave them); anything else on the line is not.
std::vector<BlockSpan> findBlocks(const std::string& text, Flavour f);

// text with the block in place of the flavour's blocks found in it, or
// appended after an empty line when there is none.
std::string upsertBlock(const std::string& text, Flavour f, const std::string& block);

// Inserts or replaces the block in the start-up file at path. A missing
// file counts as empty; blocks found are replaced in place, otherwise the
// block is appended after an empty line. Unchanged text is never written; a
// dry run reports the change without writing. The file is written through
// WriteStartupFile, which tells how through `how` when given.
errors::Result<bool> Upsert(const std::string& path, const std::string& flavour, const std::string& block, bool dryRun,
                            StartupWrite* how = nullptr);

// The start-up file for the user's shell: PowerShell entries on Windows,
// else the entry named after $SHELL (zsh, fish, bash), else "profile",
// else the first entry. False when files is empty.
std::pair<userfiles::RcFile, bool> ResolveShellTarget(const Env& env, const std::vector<userfiles::RcFile>& files);

}  // namespace brinwex::harness
