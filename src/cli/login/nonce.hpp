// The one-time value of a sign-in and its binding to the loopback port:
// Generate (32 random bytes, unpadded URL-safe base64), Bind (SHA-256 of
// nonce "|" port) and Verify (constant-time comparison).
#pragma once

#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace brinwex::login {

// 43 characters; fails only when the random source does.
errors::Result<std::string> Generate();
// Port 0 returns the nonce unchanged.
std::string Bind(std::string_view nonce, int port);
// False for an empty expected value or different lengths; otherwise a
// comparison of every byte whose time does not depend on where they differ.
bool Verify(std::string_view received, std::string_view expected);

}  // namespace brinwex::login
