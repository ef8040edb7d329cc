// The activation-token claim: exchanges the one-time token of the web
// onboarding wizard for sign-in credentials with one POST to the backend's
// "/v1/cli/activations/claim" over https (http only on a loopback host).
// Failures are plain errors; the token never appears in one, and the
// backend's error text is cut and made safe for the terminal first.
#pragma once

#include <string>

#include "cli/login/payload.hpp"
#include "core/base/context.hpp"
#include "core/errors/error.hpp"

namespace brinwex::cliactivation {

// Answers longer than this are cut (with "…") before they are shown.
inline constexpr size_t kMaxShownBody = 512;

errors::Result<login::LoginPayload> Claim(const base::Context& ctx, const std::string& activationToken,
                                          const std::string& clientVersion);

// The backend's error text as the user may see it: one line, no control
// bytes or escape sequences, the token masked, at most kMaxShownBody bytes.
std::string shownBody(std::string_view body, std::string_view token);

}  // namespace brinwex::cliactivation
