// The product's addresses that the sign-in talks to or shows, and the two
// variables that replace them (BRINWEX_BACKEND_BASE_URL for the API,
// BRINWEX_LOGIN_REDIRECT_URL for the sign-in page). Every address must be
// https://, or http:// on a loopback host (the tests' fake backend).
#pragma once

#include <string>

#include "core/base/env.hpp"
#include "core/errors/error.hpp"

namespace brinwex::login {

inline constexpr char kDefaultAPIBase[] = "https://api.brinwex.dev";
inline constexpr char kDefaultWebBase[] = "https://brinwex.dev";
inline constexpr char kSignInPath[] = "/cli-login";

// The web site shown in messages ("Open the dashboard at ...").
std::string WebSiteURL();
// BRINWEX_BACKEND_BASE_URL when non-empty, else the product's API; every
// trailing "/" removed. Not checked here: see CheckBackendBase.
std::string BackendBaseURL(const base::Env& env = base::Env::Process());
// The base address checked for https (or loopback http).
errors::Result<std::string> CheckedBackendBaseURL(const base::Env& env = base::Env::Process());
// BRINWEX_LOGIN_REDIRECT_URL when non-empty, else the sign-in page.
std::string DefaultSignInPage(const base::Env& env = base::Env::Process());

}  // namespace brinwex::login
