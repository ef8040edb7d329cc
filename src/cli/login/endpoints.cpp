/*
 * Resolves the sign-in page and backend addresses from the environment, falling back to built-in
 * defaults. Only CheckedBackendBaseURL verifies the scheme.
 */
#include "cli/login/endpoints.hpp"

#include "cli/web/url.hpp"

namespace brinwex::login {

std::string WebSiteURL() { return kDefaultWebBase; }

std::string BackendBaseURL(const base::Env& env) {
  std::string base = env.Get("BRINWEX_BACKEND_BASE_URL");
  if (base.empty()) base = kDefaultAPIBase;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

errors::Result<std::string> CheckedBackendBaseURL(const base::Env& env) {
  std::string base = BackendBaseURL(env);
  if (auto err = web::CheckSecureAddress("backend base URL", base)) return err;
  return base;
}

std::string DefaultSignInPage(const base::Env& env) {
  std::string page = env.Get("BRINWEX_LOGIN_REDIRECT_URL");
  if (!page.empty()) return page;
  return std::string(kDefaultWebBase) + kSignInPath;
}

}  // namespace brinwex::login
