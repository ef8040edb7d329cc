#include "cli/handlers.hpp"

namespace brinwex::cli {

Error runSetup(const Args&, File&, File&) {
  return notAvailable("setup");
}

}  // namespace brinwex::cli
