#include "cli/handlers.hpp"

namespace brinwex::cli {

Error runDaemon(const Args&, File&, File&) {
  return notAvailable("daemon");
}

}  // namespace brinwex::cli
