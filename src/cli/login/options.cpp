/*
 * Fills unset sign-in options before Run uses them: a zero or reversed port range resets both ends
 * together.
 */
#include "cli/login/options.hpp"

#include "cli/login/endpoints.hpp"

namespace brinwex::login {

void Options::applyDefaults() {
  if (PortLow == 0 || PortHigh == 0 || PortHigh <= PortLow) {
    PortLow = 49152;
    PortHigh = 65535;
  }
  if (Timeout.count() <= 0) Timeout = std::chrono::seconds(300);
  if (RedirectURL.empty()) RedirectURL = DefaultSignInPage();
}

}  // namespace brinwex::login
