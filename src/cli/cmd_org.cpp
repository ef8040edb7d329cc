#include "cli/handlers.hpp"
#include "cli/dispatcher/ipc_dispatcher.hpp"
#include "cli/org/org.hpp"

namespace brinwex::cli {

// The `org` command tree over the words after "org", with a dispatcher
// made for each request; its error goes back to main unchanged.
Error runOrg(const Args& args, File& out, File& err) {
  auto root = org::RootCmd(out, err, orgDispatcherFactory);
  return cmdtree::Execute(*root, args, out, err);
}

}  // namespace brinwex::cli
