/*
 * Runs the browser sign-in: Run fills in defaults, binds a loopback port, derives the state from
 * the nonce and that port, serves /callback, opens the browser at the page address with the
 * callback details in its query, and waits for the first delivered outcome or the timeout. A
 * shared Outcome guarded by a mutex lets the callback handler deliver from another thread while
 * Run waits on its condition variable. With BRINWEX_LOGIN_FIXTURE set, the envelope file takes the
 * browser's place and the page address check is skipped.
 */
#include <condition_variable>
#include <cstdlib>
#include <mutex>

#include "cli/login/nonce.hpp"
#include "cli/login/server.hpp"
#include "cli/web/url.hpp"
#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/errors/envelope.hpp"

namespace brinwex::login {

using errors::Error;

namespace {

Error loopbackFailed(const std::string& message) { return errors::NewError(errors::ErrLoopbackFailed, message); }

// The one outcome of a sign-in: the first delivery wins.
struct Outcome {
  std::mutex mu;
  std::condition_variable cv;
  std::optional<errors::Result<LoginPayload>> value;
};

}  // namespace

logging::Logger defaultLogger() { return logging::Default().With({{"subsystem", "login"}}); }

std::unique_ptr<Server> New() { return std::make_unique<LiveServer>(NewOpener(), std::nullopt, defaultLogger()); }

errors::Result<std::string> buildBrowserURL(const std::string& page, uint16_t port, const std::string& state,
                                            const std::string& version) {
  if (page.empty()) return Error::New("redirect URL empty");
  auto u = web::Parse(page);
  if (!u) return Error::Wrap("parse redirect URL", u.error());
  auto values = web::ParseQuery(u->rawQuery);
  std::string p = std::to_string(port);
  values["callback"] = {"http://127.0.0.1:" + p + "/callback"};
  values["state"] = {state};
  values["port"] = {p};
  if (!version.empty()) values["version"] = {version};
  u->rawQuery = web::EncodeQuery(values);
  u->hasQuery = true;
  // Opened and shown as a request carries an address: spaces and bytes
  // above 0x7E (UTF-8) percent-encoded.
  u->userinfo = web::EscapeForRequest(u->userinfo);
  u->path = web::EscapeForRequest(u->path);
  u->fragment = web::EscapeForRequest(u->fragment);
  return u->String();
}

errors::Result<LoginPayload> replayFixture(const std::string& path, const Options& opts) {
  auto data = base::ReadFile(path);
  if (!data) return Error::Wrap("login: read fixture " + base::Quote(path), data.error());
  auto env = parseSignedEnvelope(*data);
  if (!env) return Error::Wrap("login: parse fixture " + base::Quote(path), env.error());
  return verifySignedEnvelope(env->Payload, env->Sig, std::nullopt, opts.BackendPubkey);
}

errors::Result<LoginPayload> LiveServer::Run(const base::Context& ctx, Options opts) {
  opts.applyDefaults();
  if (opts.Nonce.empty()) return loopbackFailed("login: Run called with empty Options.Nonce");
  const std::string fixture = env_.Get("BRINWEX_LOGIN_FIXTURE");
  // The page address is shown to the user and opened in a browser: it must
  // be https:// (plain http:// only on this machine).
  if (fixture.empty()) {
    if (auto err = web::CheckSecureAddress("sign-in page URL", opts.RedirectURL))
      return loopbackFailed("login: build redirect URL: " + err.Text());
  }

  auto bound = allocatePort(opts.PortLow, opts.PortHigh);
  if (!bound) return bound.error();
  opts.LoopbackPort = bound->port;
  // The state is bound to the port actually bound, not to the requested range.
  if (opts.State.empty()) opts.State = Bind(opts.Nonce, bound->port);

  // Shared, so the handler's copy of deliver keeps the outcome alive even if a request arrives
  // after Run has returned.
  auto outcome = std::make_shared<Outcome>();
  Deliver deliver = [outcome](errors::Result<LoginPayload> r) {
    std::lock_guard<std::mutex> g(outcome->mu);
    if (outcome->value) return;
    outcome->value = std::move(r);
    outcome->cv.notify_all();
  };
  // Every return after this point shuts the listener down first.
  LoopbackHTTP server(*bound, "/callback", callbackHandler(deliver, opts, logger_));

  if (!fixture.empty()) {
    logger_.Info("login.fixture.replay", {{"path", fixture}});
    auto result = replayFixture(fixture, opts);
    server.Shutdown();
    return result;
  }

  auto url = buildBrowserURL(opts.RedirectURL, opts.LoopbackPort, opts.State, opts.ClientVersion);
  if (!url) {
    server.Shutdown();
    return loopbackFailed("login: build redirect URL: " + url.error().Text());
  }
  if (opts.OnURL) opts.OnURL(web::ShownAddress(*url));
  // A failed browser open only warns: the user can still follow the address passed to OnURL.
  if (opener_) {
    if (auto err = opener_->Open(*url)) logger_.Warn("login.opener.failed", {{"err", err.Text()}});
  }

  // Either the caller's context or the timeout ends the wait; the predicate also covers spurious
  // wakeups and a delivery made before waiting starts.
  auto waitCtx = base::Context::WithTimeout(ctx, opts.Timeout);
  std::unique_lock<std::mutex> lk(outcome->mu);
  Error waitErr = waitCtx.Wait(lk, outcome->cv, [&] { return outcome->value.has_value(); });
  std::optional<errors::Result<LoginPayload>> result;
  // Copied while the lock is held; when the wait failed, any value delivered meanwhile is ignored.
  if (!waitErr) result = *outcome->value;
  lk.unlock();
  waitCtx.Cancel();
  server.Shutdown();
  if (result) return std::move(*result);
  // A done caller context is reported as such; otherwise the only remaining cause is the timeout.
  if (Error err = ctx.Err()) return loopbackFailed("login: ctx done: " + err.Text());
  return loopbackFailed("login: timeout waiting for callback");
}

}  // namespace brinwex::login
