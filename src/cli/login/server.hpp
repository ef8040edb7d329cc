// login::Server: the browser sign-in (Run: loopback listener, browser,
// signed callback) and the paste sign-in (RunPaste: one envelope line on
// standard input). New() gives the live runner. Failures are errors:
// "ErrLoopbackFailed" envelopes for the listener, its time-out, the
// context and a bad signature, plain "login: ..." errors otherwise. No
// token, envelope or payload ever reaches a log line or an error text.
#pragma once

#include <memory>
#include <optional>
#include <string>

#include "cli/login/listener.hpp"
#include "cli/login/opener.hpp"
#include "cli/login/options.hpp"
#include "cli/login/payload.hpp"
#include "core/base/context.hpp"
#include "core/base/file.hpp"
#include "core/errors/error.hpp"
#include "core/logging/logger.hpp"

namespace brinwex::login {

class Server {
 public:
  virtual ~Server() = default;
  virtual errors::Result<LoginPayload> Run(const base::Context& ctx, Options opts) = 0;
  virtual errors::Result<LoginPayload> RunPaste(const base::Context& ctx, Options opts) = 0;
};

class LiveServer final : public Server {
 public:
  // in: where RunPaste reads; none means standard input. env: where Run
  // reads BRINWEX_LOGIN_FIXTURE (a signed envelope file that stands in for
  // the browser, for end-to-end tests).
  LiveServer(std::shared_ptr<Opener> opener, std::optional<base::File> in, logging::Logger logger,
             base::Env env = base::Env::Process())
      : opener_(std::move(opener)), in_(std::move(in)), logger_(std::move(logger)), env_(std::move(env)) {}
  errors::Result<LoginPayload> Run(const base::Context& ctx, Options opts) override;
  errors::Result<LoginPayload> RunPaste(const base::Context& ctx, Options opts) override;

 private:
  std::shared_ptr<Opener> opener_;
  std::optional<base::File> in_;
  logging::Logger logger_;
  base::Env env_;
};

// The live runner: NewOpener()'s opener, standard input, the default
// logger with "subsystem" = "login".
std::unique_ptr<Server> New();
logging::Logger defaultLogger();

// The "/callback" route: CORS headers, 204 for a preflight; only a POST
// whose "state" passes Verify decides the sign-in (deliver is called once
// its answer is written); every other request gets 400/405 and changes
// nothing.
using Deliver = std::function<void(errors::Result<LoginPayload>)>;
RouteHandler callbackHandler(Deliver deliver, const Options& opts, logging::Logger logger);
// "scheme://host[:port]" of the page address, or "" (then no CORS header).
std::string callbackAllowedOrigin(const std::string& pageAddress);
void setCallbackCORSHeaders(HTTPResponse& r, const std::string& origin);
// The page shown after a successful callback.
extern const char kSuccessPage[];

// The page address with "callback", "state", "port" and "version" (when
// non-empty) added to its query, keys sorted, and its user information,
// path and fragment percent-encoded as web::EscapeForRequest does.
errors::Result<std::string> buildBrowserURL(const std::string& page, uint16_t port, const std::string& state,
                                            const std::string& version);

// Reads the envelope file named by BRINWEX_LOGIN_FIXTURE and checks it
// without a binding.
errors::Result<LoginPayload> replayFixture(const std::string& path, const Options& opts);

// The longest pasted line taken: a signed envelope is a few kilobytes.
constexpr size_t kMaxPasteBytes = 64 * 1024;
// One trimmed line; an empty line with the read's error (end of input); a
// line longer than kMaxPasteBytes is an error wrapping base::ErrLineTooLong.
errors::Result<std::string> readPasteLine(base::File& in);
// Raw JSON, or its URL-safe base64 (unpadded, then padded): payload and sig.
errors::Result<SignedEnvelope> parsePasteEnvelope(const std::string& line);

}  // namespace brinwex::login
