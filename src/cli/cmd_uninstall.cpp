#include "cli/handlers.hpp"

namespace brinwex::cli {

Error runUninstall(const Args&, File&, File&) {
  return notAvailable("uninstall");
}

}  // namespace brinwex::cli
