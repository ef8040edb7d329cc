#include "cli/handlers.hpp"

namespace brinwex::cli {

Error runCAPath(File&) {
  return notAvailable("ca-path");
}

}  // namespace brinwex::cli
