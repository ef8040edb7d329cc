// A small HTTP/1.1 client for the sign-in's two calls to the product's
// backend (the link keys and the activation claim): one request per
// connection, plain TCP or TLS through OpenSSL with the system's trust store
// (SSL_CERT_FILE / SSL_CERT_DIR as OpenSSL reads them) and host-name
// checking, through the proxy the environment names (proxy.hpp), following
// up to 10 redirects to https:// addresses, bounded by the caller's context
// and by limits of its own.
// Failures are errors worded "<Method> \"<url>\": <cause>", wrapping the
// context's error when it ended the request; the address is shown without
// its user information (ShownAddress) and the whole text is sanitized for
// the terminal; no header or body is quoted. An address with a control
// character is refused; spaces and bytes above 0x7E in its path and query
// are sent percent-encoded.
#pragma once

#include <chrono>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "cli/web/proxy.hpp"
#include "core/base/context.hpp"
#include "core/errors/error.hpp"

namespace brinwex::web {

using Headers = std::vector<std::pair<std::string, std::string>>;

// The first value of a header, names compared without regard to case.
std::string HeaderValue(const Headers& h, std::string_view name);

struct Request {
  std::string method = "GET";
  std::string url;
  Headers headers;
  std::string body;
};

struct Response {
  int status = 0;
  // Code and reason, "500 Internal Server Error".
  std::string statusText;
  Headers headers;
  std::string body;
  // The body went on beyond ClientOptions::maxBody and was cut there.
  bool truncated = false;
  std::string Header(std::string_view name) const { return HeaderValue(headers, name); }
};

struct ClientOptions {
  // Connecting and the TLS handshake.
  std::chrono::milliseconds handshake{5000};
  // From the start of the request until the response's headers are read.
  std::chrono::milliseconds responseHeaders{15000};
  // The whole request, body included; zero for none (the context alone).
  std::chrono::milliseconds total{0};
  // The body is read up to this many bytes; the rest is not read.
  size_t maxBody = 1 << 20;
  // The proxy settings; unset: read from the environment at each request.
  std::optional<ProxySettings> proxy;
};

// Redirects followed before a request fails with "stopped after 10 redirects".
inline constexpr int kMaxRedirects = 10;

// The reason phrase of a status code ("Internal Server Error"), or "".
std::string_view StatusReason(int code);

// Sends req and reads the answer. Only "http" and "https" addresses. A
// redirect (301, 302, 303, 307, 308 with a Location) is followed to an
// https:// address only; one to any other scheme is an error that names it.
errors::Result<Response> Do(const base::Context& ctx, const Request& req, const ClientOptions& opts = {});

// The request that follows a redirect of `current` (whose chain began with
// `initial`): 307 and 308 repeat the method and body; 301, 302 and 303 turn
// any method but GET and HEAD into a GET without a body. Authorization (and
// cookies) are dropped unless the new address has the host and port the
// chain began with. Errors: a Location that does not parse, one that is
// not https://, and a 307 or 308 that would send a body to another origin
// (scheme, host or port) than current's, the Location named in the error.
errors::Result<Request> RedirectRequest(const Request& initial, const Request& current, int status,
                                        std::string_view location);

}  // namespace brinwex::web
