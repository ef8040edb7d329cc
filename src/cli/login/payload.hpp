// What a sign-in yields (LoginPayload) and the signed envelope that carries
// it from the sign-in page ({"payload", "sig"}, both base64). Both decode
// through the types codec: unknown members are ignored and decode errors
// name a position or a member, never the text (it carries tokens).
#pragma once

#include <string>

#include "core/types/json.hpp"
#include "core/types/time.hpp"

namespace brinwex::login {

struct LoginPayload {
  std::string AccessToken;   // "access_token"
  std::string RefreshToken;  // "refresh_token"
  types::Time ExpiresAt;     // "expires_at"
  std::string Email;         // "email"
  std::string APIKey;        // "api_key"
  bool operator==(const LoginPayload&) const = default;
};

struct SignedEnvelope {
  std::string Payload;  // "payload": base64 of the JSON of a LoginPayload
  std::string Sig;      // "sig": base64 of the 64-byte Ed25519 signature
  bool operator==(const SignedEnvelope&) const = default;
};

}  // namespace brinwex::login

namespace brinwex::types {

template <>
struct JSONRecord<login::LoginPayload> {
  static constexpr std::string_view kName = "LoginPayload";
  static constexpr auto Members() {
    using R = login::LoginPayload;
    return std::tuple{Field("access_token", &R::AccessToken), Field("refresh_token", &R::RefreshToken),
                      Field("expires_at", &R::ExpiresAt), Field("email", &R::Email), Field("api_key", &R::APIKey)};
  }
};

template <>
struct JSONRecord<login::SignedEnvelope> {
  static constexpr std::string_view kName = "signedEnvelope";
  static constexpr auto Members() {
    using R = login::SignedEnvelope;
    return std::tuple{Field("payload", &R::Payload), Field("sig", &R::Sig)};
  }
};

}  // namespace brinwex::types
