/*
 * Exchanges a wizard activation token for sign-in credentials. Claim trims and checks the token
 * and client version, then encodes them as JSON through the JSONRecord specializations below. It
 * posts the request to the backend and maps the status: 404, 410, 409 and 429 get fixed messages,
 * and any other non-2xx answer carries the backend's text after shownBody masks the token, cuts it
 * and sanitizes it. A 2xx body is decoded into ClaimResponse and copied into a LoginPayload, which
 * must have an access token; expires_at is parsed only when it is present.
 */
#include "cli/cliactivation/claim.hpp"

#include "cli/login/endpoints.hpp"
#include "cli/web/http.hpp"
#include "tui/sanitize.hpp"
#include "core/base/text.hpp"

namespace brinwex::cliactivation {

using errors::Error;

namespace {

// The request body. Its wire names come from the JSONRecord members below, for example
// ActivationToken is sent as "activation_token".
struct ClaimRequest {
  std::string ActivationToken, ClientVersion;
};
// The fields read from a 2xx answer. ExpiresAt stays as text here and is parsed in Claim.
struct ClaimResponse {
  std::string Email, AccessToken, RefreshToken, ExpiresAt;
};

}  // namespace
}  // namespace brinwex::cliactivation

namespace brinwex::types {
template <>
struct JSONRecord<cliactivation::ClaimRequest> {
  static constexpr std::string_view kName = "claimRequest";
  static constexpr auto Members() {
    using R = cliactivation::ClaimRequest;
    return std::tuple{Field("activation_token", &R::ActivationToken), Field("client_version", &R::ClientVersion)};
  }
};
template <>
struct JSONRecord<cliactivation::ClaimResponse> {
  static constexpr std::string_view kName = "claimResponse";
  static constexpr auto Members() {
    using R = cliactivation::ClaimResponse;
    return std::tuple{Field("email", &R::Email), Field("access_token", &R::AccessToken),
                      Field("refresh_token", &R::RefreshToken), Field("expires_at", &R::ExpiresAt)};
  }
};
}  // namespace brinwex::types

namespace brinwex::cliactivation {

// The token is masked before the cut. A token that crosses the kMaxShownBody boundary is therefore
// replaced whole, and no visible prefix of it is left behind by the resize.
std::string shownBody(std::string_view body, std::string_view token) {
  std::string text(body);
  // The backend may echo what it was sent.
  if (!token.empty()) {
    for (size_t pos = 0; (pos = text.find(token, pos)) != std::string::npos;) {
      text.replace(pos, token.size(), "[REDACTED]");
      // The search resumes past the 10 bytes of "[REDACTED]". This way the text just inserted is
      // never searched again, even when the token itself occurs inside it.
      pos += 10;
    }
  }
  bool cut = false;
  if (text.size() > kMaxShownBody) {
    size_t end = kMaxShownBody;
    // Never cut inside a UTF-8 sequence.
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) end--;
    text.resize(end);
    cut = true;
  }
  std::string out = tui::Sanitize(text);
  if (cut) out += "…";
  return out;
}

errors::Result<login::LoginPayload> Claim(const base::Context& ctx, const std::string& activationToken,
                                          const std::string& clientVersion) {
  // The trimmed token is the one that is sent, and the same trimmed token is masked in any error
  // text.
  std::string token = base::TrimSpace(activationToken);
  if (token.empty()) return Error::New("activation token is empty");
  std::string version = base::TrimSpace(clientVersion);
  if (version.empty()) return Error::New("client version is empty");
  std::string body = types::Encode(ClaimRequest{token, version});

  auto base = login::CheckedBackendBaseURL();
  if (!base) return base.error();
  web::Request req;
  req.method = "POST";
  req.url = *base + "/v1/cli/activations/claim";
  req.headers = {{"Content-Type", "application/json"}, {"Accept", "application/json"}};
  req.body = std::move(body);
  web::ClientOptions client;
  client.handshake = std::chrono::seconds(30);
  // Only the handshake has its own limit. The wait for headers is set so long that the caller's
  // ctx deadline decides; runLogin gives its --timeout plus 5 seconds.
  client.responseHeaders = std::chrono::hours(24);  // the context is the limit
  auto resp = web::Do(ctx, req, client);
  if (!resp) return Error::Wrap("claim activation", resp.error());

  // These statuses are checked before the generic range test, so their messages never include
  // backend text.
  switch (resp->status) {
    case 404: return Error::New("activation token is invalid or expired");
    case 410: return Error::New("activation token expired — generate a new command in the wizard");
    case 409: return Error::New("activation token was already used");
    case 429: return Error::New("too many claim attempts — wait a minute and try again");
    default: break;
  }
  if (resp->status < 200 || resp->status > 299) {
    std::string text = base::TrimSpace(resp->body);
    // An empty body falls back to the status text, or else to the bare number. For example, a 502
    // with neither gives "claim activation failed (502): 502".
    if (text.empty()) {
      text = resp->statusText.empty() ? std::to_string(resp->status) : resp->statusText;
    }
    return Error::New("claim activation failed (" + std::to_string(resp->status) + "): " + shownBody(text, token));
  }
  auto answer = types::Decode<ClaimResponse>(resp->body);
  if (!answer) return Error::Wrap("decode claim response", answer.error());
  // A decoded answer with a blank access token is refused. An empty email or refresh token is
  // accepted as is.
  if (base::TrimSpace(answer->AccessToken).empty())
    return Error::New("activation succeeded but no access token was returned");
  login::LoginPayload p;
  // A missing expires_at leaves p.ExpiresAt at its default, but a present value that fails to
  // parse fails the whole claim.
  if (!answer->ExpiresAt.empty()) {
    auto t = types::Time::Parse(answer->ExpiresAt);
    if (!t) return Error::Wrap("decode expires_at", t.error());
    p.ExpiresAt = *t;
  }
  p.AccessToken = answer->AccessToken;
  p.RefreshToken = answer->RefreshToken;
  p.Email = answer->Email;
  return p;
}

}  // namespace brinwex::cliactivation
