#include "cli/daemon/root.hpp"
#include "cli/handlers.hpp"

namespace brinwex::cli {

// The `daemon` command tree over the words after "daemon"; its error goes
// back to main unchanged.
Error runDaemon(const Args& args, File& out, File& err) {
  auto root = daemon::RootCmd(out, err, [](File& o) { return runStatus(o); });
  return cmdtree::Execute(*root, args, out, err);
}

}  // namespace brinwex::cli
