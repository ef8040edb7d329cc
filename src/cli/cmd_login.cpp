// `brinwex login`: browser sign-in (loopback callback), --paste, or
// --activation TOKEN; stores auth.json, retries a pending trust of the
// interception authority and hands the sign-in over to brinwexd.
#include <cstdlib>

#include "cli/build_info.hpp"
#include "cli/cainstall/cainstall.hpp"
#include "cli/cliactivation/claim.hpp"
#include "cli/handlers.hpp"
#include "cli/dispatcher/ipc_dispatcher.hpp"
#include "cli/login/endpoints.hpp"
#include "cli/login/linkkeys.hpp"
#include "cli/login/nonce.hpp"
#include "cli/login/server.hpp"
#include "cli/login_flow.hpp"
#include "cli/setup.hpp"
#include "core/base/flagset.hpp"
#include "core/base/saturate.hpp"
#include "core/logging/logger.hpp"
#include "core/types/methods.hpp"
#include "core/base/text.hpp"
#include "tui/sanitize.hpp"

namespace brinwex::cli {

namespace {

// kHandOverLimit bounds the bootstrap IPC call to the daemon. kGrace is added to the user's
// --timeout to form the deadline of the whole login context.
constexpr auto kHandOverLimit = std::chrono::seconds(5);
constexpr auto kGrace = std::chrono::seconds(5);

// The URL printer of the browser sign-in: shown before the browser opens.
void printURL(File& out, const std::string& url) {
  (void)out.Write("\nSign-in URL (always shown — open manually if needed):\n  " + tui::Sanitize(url) +
                  "\n\nAfter you approve sign-in in the browser, the CLI receives credentials automatically.\n\n");
}

}  // namespace

// One generated nonce fills both State and Nonce. A failure to generate it or to resolve the
// backend key stops the login before any sign-in starts.
errors::Result<login::Options> newLoginOptions(std::chrono::nanoseconds timeout) {
  auto nonce = login::Generate();
  if (!nonce) return nonce.error();
  auto key = login::BackendPubkey();
  if (!key) return Error::Wrap("resolve backend pubkey", key.error());
  login::Options o;
  o.State = *nonce;
  o.Nonce = *nonce;
  o.BackendPubkey = *key;
  o.Timeout = timeout;
  o.ClientVersion = buildVersion;
  return o;
}

// Errors are matched by substrings of their text, in the order written. Because the deadline test
// comes before the "bind" test, a timeout whose text mentions bind is reported as a timeout.
// Unmatched errors are only prefixed with "login"; verbose mode keeps the raw text and still wraps
// the original error.
Error prettifyLoginError(const Error& err, bool verbose) {
  if (!err) return {};
  const std::string& text = err.Text();
  std::string friendly;
  if (text.find("address already in use") != std::string::npos) {
    friendly = "Port for sign-in callback is in use. Try `brinwex login` again.";
  } else if (errors::Is(err, base::ErrDeadlineExceeded)) {
    friendly = "Sign-in timed out. Check your network and try again.";
  } else if (text.find("kernel-assigned") != std::string::npos || text.find("bind") != std::string::npos) {
    friendly = "Port for sign-in callback is in use. Try `brinwex login` again.";
  } else if (text.find("parse paste") != std::string::npos || text.find("invalid envelope") != std::string::npos) {
    friendly = "The envelope you pasted is malformed. Re-copy from the browser and retry.";
  }
  if (friendly.empty()) return Error::Wrap("login", err);
  if (verbose) return Error::Wrapping("login: " + friendly + " (raw: " + text + ")", err);
  return Error::New("login: " + friendly);
}

// Both tokens are stored trimmed, and IssuedAt and LastLoginAt share one UTC timestamp.
auth::File payloadToAuthFile(const login::LoginPayload& p, const std::string& method) {
  auth::File f;
  f.SchemaVersion = auth::kSchemaVersion;
  f.IssuedAt = types::Time::Now().UTC();
  f.Subject.Email = p.Email;
  f.Cognito.AccessToken = base::TrimSpace(p.AccessToken);
  f.Cognito.RefreshToken = base::TrimSpace(p.RefreshToken);
  f.Cognito.ExpiresAt = p.ExpiresAt;
  f.Cognito.TokenType = "Bearer";
  f.LoopbackState.LastLoginMethod = method;
  f.LoopbackState.LastLoginAt = f.IssuedAt;
  f.LoopbackState.ClientVersion = buildVersion;
  return f;
}

// The hand-over is best effort: a failure, including running past the 5-second limit, is logged at
// debug level and never returned. The access token travels as LoopbackCallbackPayload, and the
// dispatcher is shut down on every path.
void dispatchBootstrapLogin(const base::Context& ctx, const login::LoginPayload& p, const std::string& nonce) {
  auto handle = newIPCDispatcher(logging::Default());
  types::BootstrapLoginParams params;
  params.LoopbackCallbackPayload = p.AccessToken;
  params.ClientStateNonce = nonce;
  params.ClientVersion = buildVersion;
  types::BootstrapLoginResult result;
  // callCtx is derived from ctx, so whichever deadline comes first applies.
  auto callCtx = base::Context::WithTimeout(ctx, kHandOverLimit);
  Error err = handle.dispatcher->Call(callCtx, types::MethodBootstrapLogin, params, &result);
  callCtx.Cancel();
  if (err) {
    logging::Default().Debug("login.bootstrap_deferred", {{"err", err.Text()}});
  } else if (!result.Email.empty()) {
    logging::Default().Debug("login.bootstrap_ack", {{"email", result.Email}});
  }
  handle.shutdown();
}

// The steps run in this order: greeting, saving auth.json, the CA-install retry, and then either
// activation setup or the daemon hand-over. If the save fails, the error is returned after "Signed
// in" has already been printed; errors from the CA retry are only logged.
Error finishLoginFromPayload(const base::Context& ctx, File& out, File& err, const login::LoginPayload& p,
                             const std::string& method, const std::string& nonce) {
  (void)out.Write(p.Email.empty() ? std::string("Signed in.\n") : "Signed in as " + tui::Sanitize(p.Email) + "\n");
  auto path = auth::AuthFile();
  if (!path) return Error::Wrap("login: resolve auth path", path.error());
  if (Error e = auth::Save(*path, payloadToAuthFile(p, method))) return Error::Wrap("login: persist auth", e);
  (void)out.Write("Auth saved to " + *path + "\n");
  if (Error e = cainstall::RetrySentinel(err))
    logging::Default().Debug("login.cainstall_retry_err", {{"err", e.Text()}});
  // Activation logins run harness setup and return here, so they never reach the daemon hand-over.
  if (method == "activation") {
    runActivationSetup(out, err);
    (void)out.Write("Open the dashboard anytime with `brinwex`.\n");
    return {};
  }
  (void)out.Write("Starting Brinwex…\n");
  // A blank nonce skips the hand-over.
  if (!base::TrimSpace(nonce).empty()) dispatchBootstrapLogin(ctx, p, nonce);
  return {};
}

Error runLoginActivation(const base::Context& ctx, const std::string& token, File& out, File& err) {
  (void)out.Write("Activating Brinwex…\n");
  auto p = cliactivation::Claim(ctx, token, buildVersion);
  if (!p) return Error::Wrap("login", p.error());
  return finishLoginFromPayload(ctx, out, err, *p, "activation", "");
}

// openDashboard is set to true only at the very end, after a browser or paste sign-in succeeds.
// Every error path and every activation login leaves it false.
Error runLogin(const Args& args, File& out, File& err, bool& openDashboard) {
  openDashboard = false;
  bool paste = false, verbose = false;
  std::string activation;
  std::chrono::nanoseconds timeout = std::chrono::minutes(5);
  base::FlagSet fs("brinwex login", err);
  fs.Bool(&paste, "paste", "skip the browser loopback and read a signed envelope from stdin");
  fs.String(&activation, "activation", "claim a wizard activation token (skip browser login)");
  fs.Duration(&timeout, "timeout", "how long to wait for the browser callback");
  fs.Bool(&verbose, "verbose", "include raw error details on failure");
  // Flags go first: a flag after another word would be silently ignored (a
  // whole sign-in could run without the --activation or --paste asked for).
  fs.RefuseLateFlags();
  if (Error e = fs.Parse(args)) return e;

  // An --activation value of only spaces counts as absent and falls through to the browser login.
  if (!base::TrimSpace(activation).empty()) {
    if (paste) return Error::New("login: --activation cannot be combined with --paste");
    // SaturatingAdd keeps a huge --timeout plus the 5-second grace from overflowing.
    auto ctx = base::Context::WithTimeout(base::Context::Background(), base::SaturatingAdd(timeout, kGrace));
    Error e = runLoginActivation(ctx, activation, out, err);
    ctx.Cancel();
    return e;
  }

  (void)out.Write("Starting login…\n");
  auto server = login::New();
  auto opts = newLoginOptions(timeout);
  if (!opts) return Error::Wrap("login: build options", opts.error());
  auto ctx = base::Context::WithTimeout(base::Context::Background(), base::SaturatingAdd(timeout, kGrace));
  // result starts out as an error, so it holds a defined value before one of the branches below
  // assigns it.
  errors::Result<login::LoginPayload> result = Error::New("login: not run");
  std::string method;
  if (paste) {
    (void)out.Write("Paste the signed envelope from the browser, then press enter:\n");
    result = server->RunPaste(ctx, *opts);
    method = "paste";
  } else {
    (void)out.Write("Opening browser for sign-in…\n");
    // The URL printer holds out by reference. This is valid because Run is called and finishes
    // within this function.
    opts->OnURL = [&out](const std::string& url) { printURL(out, url); };
    result = server->Run(ctx, *opts);
    method = "loopback";
  }
  if (!result) {
    ctx.Cancel();
    return prettifyLoginError(result.error(), verbose);
  }
  const login::LoginPayload& p = *result;
  // A verified envelope without an access token is refused. When it does carry an email, the user
  // is sent to finish signup on the website.
  if (base::TrimSpace(p.AccessToken).empty()) {
    ctx.Cancel();
    if (!p.Email.empty())
      return Error::New("login: " + tui::Sanitize(p.Email) + " has no usable session yet. Open the dashboard at " +
                        login::WebSiteURL() + " and complete signup before running `brinwex login`.");
    return Error::New("login: signed envelope carried no Cognito access token");
  }
  // The options' nonce is passed on, so the daemon hand-over runs for browser and paste logins.
  Error e = finishLoginFromPayload(ctx, out, err, p, method, opts->Nonce);
  ctx.Cancel();
  if (e) return e;
  openDashboard = true;
  return {};
}

}  // namespace brinwex::cli
