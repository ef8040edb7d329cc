// The pieces of `brinwex login` and `brinwex logout` below the command
// handlers, for tests: the options of a browser sign-in, the friendly
// error texts, the auth.json record of a sign-in, the steps after a
// successful sign-in, and sign-out with an injectable dispatcher.
#pragma once

#include <chrono>
#include <string>

#include "cli/handlers.hpp"
#include "cli/login/options.hpp"
#include "cli/login/payload.hpp"
#include "cli/logout_dispatcher.hpp"
#include "core/auth/auth.hpp"
#include "core/base/context.hpp"

namespace brinwex::cli {

errors::Result<login::Options> newLoginOptions(std::chrono::nanoseconds timeout);
Error prettifyLoginError(const Error& err, bool verbose);
auth::File payloadToAuthFile(const login::LoginPayload& p, const std::string& method);
Error runLoginActivation(const base::Context& ctx, const std::string& token, File& out, File& err);
Error finishLoginFromPayload(const base::Context& ctx, File& out, File& err, const login::LoginPayload& p,
                             const std::string& method, const std::string& nonce);
void dispatchBootstrapLogin(const base::Context& ctx, const login::LoginPayload& p, const std::string& nonce);

// logoutMain over a given dispatcher (none: one is made for the call).
Error logoutMainWith(const Args& args, File& in, File& out, File& err, LogoutDispatcher* d);
Error dispatchSignOut(const base::Context& ctx, LogoutDispatcher* d);
Error logoutCleanup(const std::string& authPath, File& out, const std::string& email);

}  // namespace brinwex::cli
