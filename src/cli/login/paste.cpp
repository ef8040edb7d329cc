/*
 * Reads the paste sign-in: one bounded line from the injected file or standard input, taken as raw
 * JSON or base64url JSON, then verified against the backend key without a binding. A cancelled
 * context still fails the sign-in after a successful parse.
 */
#include "cli/login/server.hpp"
#include "core/errors/envelope.hpp"
#include "core/base/text.hpp"

namespace brinwex::login {

using errors::Error;

errors::Result<std::string> readPasteLine(base::File& in) {
  std::string line;
  bool eof = false;
  Error err = in.ReadLine(line, eof, kMaxPasteBytes);
  // Endless input (a stream with no line feed) ends at the bound.
  if (errors::Is(err, base::ErrLineTooLong)) return err;
  line = base::TrimSpace(line);
  // A non-empty line wins over a read error, so a last line with no line feed still counts; only
  // an empty read reports the error or end of input.
  if (!line.empty()) return line;
  if (err) return err;
  if (eof) return Error::New("EOF");
  return line;
}

errors::Result<SignedEnvelope> parsePasteEnvelope(const std::string& line) {
  std::string text = base::TrimSpace(line);
  // A leading brace means raw JSON; anything else is tried as unpadded base64url first, then as
  // padded.
  if (!text.empty() && text[0] == '{') return parseSignedEnvelope(text);
  auto decoded = decodeBase64RawURL(text);
  if (!decoded) {
    decoded = decodeBase64URL(text);
    if (!decoded) return Error::Wrap("paste is not raw JSON nor base64url JSON", decoded.error());
  }
  return parseSignedEnvelope(*decoded);
}

errors::Result<LoginPayload> LiveServer::RunPaste(const base::Context& ctx, Options opts) {
  base::File in = in_ ? *in_ : base::File::FromFd(0);
  auto line = readPasteLine(in);
  if (!line) return Error::Wrap("login: read paste", line.error());
  auto env = parsePasteEnvelope(*line);
  if (!env) return Error::Wrap("login: parse paste", env.error());
  if (Error err = ctx.Err()) return errors::NewError(errors::ErrLoopbackFailed, "login: ctx done: " + err.Text());
  return verifySignedEnvelope(env->Payload, env->Sig, std::nullopt, opts.BackendPubkey);
}

}  // namespace brinwex::login
