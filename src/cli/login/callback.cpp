/*
 * Serves the loopback sign-in callback. The returned route handler answers CORS preflights for the
 * sign-in page's origin and rejects other methods or a state that does not verify. Otherwise it
 * reads the body as a signed envelope, checks it against the backend key and a binding of nonce,
 * port and client version, and turns the result into a reply. Each reply pairs the HTTP response
 * with an action: null for ignored requests, and for deciding requests a closure that passes the
 * outcome, success or error, to deliver.
 */
#include "cli/login/nonce.hpp"
#include "cli/login/server.hpp"
#include "cli/web/url.hpp"
#include "core/errors/envelope.hpp"

namespace brinwex::login {

using errors::Error;

namespace {

// Bodies beyond this are cut (and then normally fail to parse).
constexpr size_t kMaxCallbackBody = 1 << 20;

}  // namespace

const char kSuccessPage[] =
    "<!doctype html>\n"
    "<html><head><title>brinwex login</title></head>\n"
    "<body style=\"font-family:system-ui;margin:2rem\">\n"
    "<h1>Signed in.</h1>\n"
    "<p>You can close this tab and return to the terminal.</p>\n"
    "</body></html>";

std::string callbackAllowedOrigin(const std::string& pageAddress) {
  auto u = web::Parse(pageAddress);
  if (!u || u->scheme.empty() || u->host.empty()) return "";
  return u->scheme + "://" + u->HostPort();
}

void setCallbackCORSHeaders(HTTPResponse& r, const std::string& origin) {
  if (origin.empty()) return;
  r.headers.emplace_back("Access-Control-Allow-Origin", origin);
  r.headers.emplace_back("Vary", "Origin");
  // Lets a public web page call this loopback port in browsers that ask before private-network
  // requests. The Max-Age of 600 lets the browser reuse a preflight for ten minutes.
  r.headers.emplace_back("Access-Control-Allow-Private-Network", "true");
  r.headers.emplace_back("Access-Control-Allow-Methods", "POST, OPTIONS");
  r.headers.emplace_back("Access-Control-Allow-Headers", "content-type");
  r.headers.emplace_back("Access-Control-Max-Age", "600");
}

RouteHandler callbackHandler(Deliver deliver, const Options& opts, logging::Logger logger) {
  std::string origin = callbackAllowedOrigin(opts.RedirectURL);
  // The lambda holds copies of deliver, opts, origin and logger, so it stays valid after
  // callbackHandler returns.
  return [deliver = std::move(deliver), opts, origin, logger](const HTTPRequest& req) -> HTTPReply {
    // The CORS headers go first, followed by the response's own headers.
    auto withCORS = [&](HTTPResponse r) {
      HTTPResponse out;
      out.status = r.status;
      setCallbackCORSHeaders(out, origin);
      for (auto& h : r.headers) out.headers.push_back(std::move(h));
      out.body = std::move(r.body);
      return out;
    };
    // A request that does not carry this sign-in's state is answered and
    // otherwise ignored: anything on this machine can reach the port, and
    // must not be able to end somebody else's sign-in.
    auto stray = [&](int status, const std::string& message) {
      logger.Warn("login.callback.rejected", {{"method", req.method}, {"status", status}, {"reason", message}});
      return HTTPReply{withCORS(plainError(status, message)), nullptr};
    };
    // A preflight gets 204 with the CORS headers and decides nothing.
    if (req.method == "OPTIONS") {
      HTTPResponse r;
      r.status = 204;
      return HTTPReply{withCORS(std::move(r)), nullptr};
    }
    if (req.method != "POST") return stray(405, "method not allowed");
    auto query = web::ParseQuery(req.rawQuery);
    auto it = query.find("state");
    // Only the first "state" value counts. A missing or empty value fails Verify.
    std::string state = it == query.end() || it->second.empty() ? "" : it->second.front();
    if (!Verify(state, opts.State)) return stray(400, "state mismatch");

    // From here on the request belongs to this sign-in and decides it.
    auto decide = [&](HTTPResponse r, errors::Result<LoginPayload> outcome) {
      // The outcome is kept behind a shared_ptr so that the action closure can be copied. Running
      // the closure moves the outcome out of it.
      auto shared = std::make_shared<errors::Result<LoginPayload>>(std::move(outcome));
      return HTTPReply{withCORS(std::move(r)), [deliver, shared] { deliver(std::move(*shared)); }};
    };
    auto body = req.readBody(kMaxCallbackBody);
    // Past the state check, every failure ends this sign-in with an error outcome, while the
    // browser sees only a short status text.
    if (!body) return decide(plainError(400, "read body"), Error::Wrap("login: read callback body", body.error()));
    auto env = parseSignedEnvelope(*body);
    if (!env)
      return decide(plainError(400, "bad envelope"), Error::Wrap("login: parse callback envelope", env.error()));
    auto binding = envelopeBinding(opts.Nonce, opts.LoopbackPort, opts.ClientVersion);
    auto payload = verifySignedEnvelope(env->Payload, env->Sig, binding, opts.BackendPubkey);
    if (!payload) return decide(plainError(400, "bad signature"), payload.error());
    HTTPResponse ok;
    ok.status = 200;
    ok.headers.emplace_back("Content-Type", "text/html; charset=utf-8");
    ok.body = kSuccessPage;
    return decide(std::move(ok), std::move(payload));
  };
}

}  // namespace brinwex::login
