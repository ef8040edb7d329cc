#include "cli/handlers.hpp"

namespace brinwex::cli {

Error runTUI(File&, File&) {
  return notAvailable("dashboard");
}

}  // namespace brinwex::cli
