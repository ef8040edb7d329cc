#include "cli/login/endpoints.hpp"

#include <cstdlib>

#include "cli/web/url.hpp"

namespace brinwex::login {

namespace {

std::string env(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

}  // namespace

std::string WebSiteURL() { return kDefaultWebBase; }

std::string BackendBaseURL() {
  std::string base = env("BRINWEX_BACKEND_BASE_URL");
  if (base.empty()) base = kDefaultAPIBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

errors::Result<std::string> CheckedBackendBaseURL() {
  std::string base = BackendBaseURL();
  if (auto err = web::CheckSecureAddress("backend base URL", base)) return err;
  return base;
}

std::string DefaultSignInPage() {
  std::string page = env("BRINWEX_LOGIN_REDIRECT_URL");
  if (!page.empty()) return page;
  return std::string(kDefaultWebBase) + kSignInPath;
}

}  // namespace brinwex::login
