#include "cli/handlers.hpp"

namespace brinwex::cli {

Error runClaudeExec(const Args&, File&, File&) { return notAvailable("claude-exec"); }
Error runCodexExec(const Args&, File&, File&) { return notAvailable("codex-exec"); }

}  // namespace brinwex::cli
