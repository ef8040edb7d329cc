#include "cli/handlers.hpp"

namespace brinwex::cli {

Error runDebug(const Args&, File&) {
  return notAvailable("debug");
}

}  // namespace brinwex::cli
