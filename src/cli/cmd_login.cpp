#include "cli/handlers.hpp"

namespace brinwex::cli {

Error runLogin(const Args&, File&, File&, bool& openDashboard) {
  openDashboard = false;
  return notAvailable("login");
}

}  // namespace brinwex::cli
