#include "cli/handlers.hpp"
#include "cli/dispatcher/ipc_dispatcher.hpp"
#include "cli/org/org.hpp"

namespace brinwex::cli {
namespace {

// The org commands' factory: a dispatcher over the process-wide default
// logger and its shutdown as the clean-up. Never fails.
errors::Result<org::DispatcherLease> orgDispatcherFactory() {
  auto h = newIPCDispatcher(logging::Default());
  return org::DispatcherLease{h.dispatcher, h.shutdown};
}

}  // namespace

// The `org` command tree over the words after "org", with a dispatcher
// made for each request; its error goes back to main unchanged.
Error runOrg(const Args& args, File& out, File& err) {
  auto root = org::RootCmd(out, err, orgDispatcherFactory);
  return cmdtree::Execute(*root, args, out, err);
}

}  // namespace brinwex::cli
