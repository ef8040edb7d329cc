#include "cli/handlers.hpp"

namespace brinwex::cli {

Error runOrg(const Args&, File&, File&) {
  return notAvailable("org");
}

}  // namespace brinwex::cli
