/*
 * Reads the proxy address the daemon published in the config directory and returns its port. Any
 * failure along the way (no directory, no file, no colon, bad number) returns fallback instead.
 */
#include <charconv>

#include "cli/setup.hpp"
#include "core/config/dir.hpp"
#include "core/ipc/discovery.hpp"

namespace brinwex::cli {

int64_t publishedProxyPort(int64_t fallback) {
  auto dir = config::ConfigDir();
  if (!dir) return fallback;
  auto addr = ipc::ReadProxyAddrFile(*dir);
  if (!addr) return fallback;
  // The last colon is used, so "[::1]:7878" yields "7878".
  size_t colon = addr->rfind(':');
  if (colon == std::string::npos) return fallback;
  std::string port = addr->substr(colon + 1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
  // The whole text must be digits in 1..65535: "80x" stops early and "0" or "70000" is out of
  // range, so both give fallback.
  if (ec != std::errc() || p != port.data() + port.size() || v < 1 || v > 65535) return fallback;
  return v;
}

}  // namespace brinwex::cli
