#include "cli/handlers.hpp"

namespace brinwex::cli {

Error runToggle(bool, File&) {
  return notAvailable("on/off");
}

}  // namespace brinwex::cli
