#include "cli/handlers.hpp"

namespace brinwex::cli {

Error runStatus(File&) {
  return notAvailable("status");
}

}  // namespace brinwex::cli
