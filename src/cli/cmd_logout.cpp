#include "cli/handlers.hpp"

namespace brinwex::cli {

Error logoutMain(const Args&, File&, File&, File&) {
  return notAvailable("logout");
}

}  // namespace brinwex::cli
