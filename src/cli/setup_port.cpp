#include <charconv>

#include "cli/setup.hpp"
#include "core/base/files.hpp"
#include "core/config/dir.hpp"

namespace brinwex::cli {

namespace {

std::string trimSpace(const std::string& s) {
  const char* ws = " \t\r\n\v\f";
  size_t b = s.find_first_not_of(ws);
  if (b == std::string::npos) return "";
  size_t e = s.find_last_not_of(ws);
  return s.substr(b, e - b + 1);
}

}  // namespace

int64_t publishedProxyPort(int64_t fallback) {
  auto dir = config::ConfigDir();
  if (!dir) return fallback;
  auto text = base::ReadFile(base::JoinPath(*dir, "brinwexd.proxy"));
  if (!text) return fallback;
  std::string addr = trimSpace(*text);
  size_t colon = addr.rfind(':');
  if (colon == std::string::npos) return fallback;
  std::string port = addr.substr(colon + 1);
  int64_t v = 0;
  auto [p, ec] = std::from_chars(port.data(), port.data() + port.size(), v);
  if (ec != std::errc() || p != port.data() + port.size() || v < 1 || v > 65535) return fallback;
  return v;
}

}  // namespace brinwex::cli
