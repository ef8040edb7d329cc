// `brinwex logout`: asks, tells brinwexd to revoke the session (best
// effort) and deletes auth.json whatever the service says.
#include <algorithm>
#include <cctype>

#include "cli/answer.hpp"
#include "cli/handlers.hpp"
#include "cli/dispatcher/ipc_dispatcher.hpp"
#include "cli/login_flow.hpp"
#include "core/base/flagset.hpp"
#include "core/errors/envelope.hpp"
#include "core/logging/logger.hpp"
#include "core/types/methods.hpp"
#include "core/base/text.hpp"
#include "tui/sanitize.hpp"

namespace brinwex::cli {

Error dispatchSignOut(const base::Context& ctx, LogoutDispatcher* d) {
  types::SignOutResult result;
  if (d) return d->Call(ctx, types::MethodSignOut, types::SignOutParams{}, &result);
  auto handle = newIPCDispatcher(logging::Default());
  Error err = handle.dispatcher->Call(ctx, types::MethodSignOut, types::SignOutParams{}, &result);
  handle.shutdown();
  return err;
}

Error logoutCleanup(const std::string& authPath, File& out, const std::string& email) {
  if (Error e = auth::Delete(authPath)) return Error::Wrap("logout: delete auth", e);
  (void)out.Write(email.empty() ? std::string("Signed out.\n") : "Signed out of " + tui::Sanitize(email) + "\n");
  return {};
}

Error logoutMainWith(const Args& args, File& in, File& out, File& err, LogoutDispatcher* d) {
  bool yes = false, verbose = false;
  std::chrono::nanoseconds timeout = std::chrono::seconds(5);
  base::FlagSet fs("brinwex logout", err);
  fs.Bool(&yes, "yes", "skip the [y/N] confirmation");
  fs.Bool(&yes, "y", "shorthand for --yes");
  fs.Bool(&verbose, "verbose", "include raw error details on stderr");
  fs.Duration(&timeout, "timeout", "daemon IPC deadline");
  // Flags go first: a flag after another word would be silently ignored
  // (--yes, --timeout), so it is refused.
  fs.RefuseLateFlags();
  if (Error e = fs.Parse(args)) return e;

  auto path = auth::AuthFile();
  if (!path) return Error::Wrap("logout: resolve auth path", path.error());
  auto signOut = [&] {
    auto ctx = base::Context::WithTimeout(base::Context::Background(), timeout);
    Error e = dispatchSignOut(ctx, d);
    ctx.Cancel();
    // The service's own message is outside text, as every text of it is.
    if (e && verbose)
      (void)err.Write("(daemon IPC failed, skipping server-side revoke: " + tui::Sanitize(e.Text()) + ")\n");
    return e;
  };

  auto file = auth::Load(*path);
  if (!file) {
    auto env = errors::AsEnvelope(file.error());
    if (env && env->Code == errors::ErrAuthMissing) {
      (void)out.Write("Already signed out.\n");
      return {};
    }
    if (verbose)
      (void)err.Write("(auth load failed, proceeding with local cleanup: " + tui::Sanitize(file.error().Text()) +
                      ")\n");
    // The file is unreadable, but the service may still hold a session:
    // it is told first, and the user learns when it could not be.
    if (signOut())
      (void)err.Write("logout: the service could not be told to sign out, so its session was not revoked.\n");
    return logoutCleanup(*path, out, "");
  }

  const std::string& email = file->Subject.Email;
  std::string name = email.empty() ? "this account" : tui::Sanitize(email);
  if (!yes) {
    (void)out.Write("Sign out of " + name + "? [y/N]: ");
    std::string line;
    bool eof = false;
    if (Error e = readAnswer(in, line, eof)) {
      (void)out.Write("\n");
      return Error::Wrap("logout", e);
    }
    line = base::TrimSpace(line);
    std::transform(line.begin(), line.end(), line.begin(), [](unsigned char c) { return std::tolower(c); });
    if (line != "y" && line != "yes") {
      (void)out.Write("Cancelled.\n");
      return {};
    }
  }
  (void)signOut();
  return logoutCleanup(*path, out, email);
}

Error logoutMain(const Args& args, File& in, File& out, File& err) {
  return logoutMainWith(args, in, out, err, nullptr);
}

}  // namespace brinwex::cli
