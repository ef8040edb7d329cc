/*
 * Carries out the org commands: listing, showing and switching the active organisation through
 * brinwexd. Each request leases a dispatcher from the factory, makes one call under a deadline (5
 * s when the timeout is not positive) and runs the lease's clean-up once a lease exists. Errors
 * reaching the user are rewritten: an unreachable service becomes ErrDaemonDown, a rejected switch
 * ErrNotMember, and each string from the service passes tui::Sanitize before it is printed.
 * Listing renders a padded table, styled only on a terminal with colour enabled; current prefers
 * the loaded auth file and falls back to a refresh.
 */
#include <string>
#include <vector>

#include "cli/org/org.hpp"
#include "core/base/scope_guard.hpp"
#include "core/errors/envelope.hpp"
#include "core/types/kinds.hpp"
#include "core/types/methods.hpp"
#include "tui/colour.hpp"
#include "tui/sanitize.hpp"
#include "ui/theme/theme.hpp"

namespace brinwex::org {

using namespace std::chrono_literals;

namespace {

// Example: a timeout of 0 or -1 ns gives 5 s; 2 s stays 2 s.
std::chrono::nanoseconds deadline(std::chrono::nanoseconds timeout) { return timeout.count() <= 0 ? 5s : timeout; }

// One request through a dispatcher made for it; the dispatcher's clean-up
// runs on every way out.
template <class Result>
errors::Error request(const base::Context& ctx, const DispatcherFactory& factory, std::chrono::nanoseconds timeout,
                      const char* method, const ipc::Params& params, Result& result) {
  auto lease = factory();
  if (!lease) return lease.error();
  // Set before the dispatcher check, so the clean-up still runs when the lease carries no
  // dispatcher.
  base::ScopeGuard cleanup([fn = lease->cleanup] {
    if (fn) fn();
  });
  if (!lease->dispatcher) return errors::Error::New("org: no dispatcher");
  auto call_ctx = base::Context::WithTimeout(ctx, deadline(timeout));
  errors::Error err = lease->dispatcher->Call(call_ctx, method, params, &result);
  // Releases the derived context's deadline as soon as the call returns.
  call_ctx.Cancel();
  return err;
}

std::string clean(const std::string& s) { return tui::Sanitize(s); }

// The error texts of this tree carry the service's own words (an envelope's
// code and message) to the "Error:" line and to main's line on standard
// error; like every other string from the service they pass the sanitiser.
// The cause stays wrapped, so the exit mapping still finds its sentinel.
errors::Error wrapSentinel(const errors::Error& sentinel, const std::string& message) {
  return errors::Error::Wrapping(sentinel.Text() + ": " + clean(message), sentinel);
}
errors::Error wrapCause(const std::string& prefix, const errors::Error& cause) {
  return errors::Error::Wrapping(prefix + ": " + clean(cause.Text()), cause);
}

// "daemon unreachable: <message>" wrapping ErrDaemonDown, when the
// service could not be reached.
errors::Error asDaemonDown(const errors::Error& err) {
  auto env = errors::AsEnvelope(err);
  // Any other failure gives an empty error, which callers test before mapping it another way.
  if (!env || env->Code != errors::ErrDaemonUnreachable) return {};
  return wrapSentinel(ErrDaemonDown, env->Message);
}

errors::Error refreshAccount(const base::Context& ctx, const DispatcherFactory& factory,
                             std::chrono::nanoseconds timeout, const std::string& prefix, types::Account& account) {
  types::RefreshAccountResult result;
  auto err = request(ctx, factory, timeout, types::MethodRefreshAccount, types::RefreshAccountParams{}, result);
  if (err) {
    if (auto down = asDaemonDown(err)) return down;
    return wrapCause(prefix + ": refresh account", err);
  }
  account = std::move(result.Account);
  return {};
}

// Characters (code points) of UTF-8 text, as a tab-aligned table counts them.
size_t runeCount(const std::string& s) {
  size_t n = 0;
  for (unsigned char c : s) {
    // Counts each byte that is not a UTF-8 continuation byte (10xxxxxx); "é" is two bytes and
    // counts once.
    if ((c & 0xC0) != 0x80) n++;
  }
  return n;
}

}  // namespace

errors::Result<auth::File> authProductionLoader() {
  auto path = auth::AuthFile();
  if (!path) return errors::Error::Wrap("auth path", path.error());
  return auth::Load(*path);
}

errors::Error printCurrent(base::File& out, const std::string& orgID, const std::string& email) {
  if (orgID.empty()) return out.Write("No active organisation.\n");
  // The e-mail is shown only together with an id.
  if (email.empty()) return out.Write(clean(orgID) + "\n");
  return out.Write(clean(orgID) + " (" + clean(email) + ")\n");
}

errors::Error renderOrgs(base::File& out, const types::Account& account, const base::Env& env) {
  theme::Tokens tokens = theme::Resolve(env).Tokens(env);
  // Styled only on a terminal: a script that reads the table gets plain text.
  bool styled = !tokens.NoColor && out.IsTerminal();
  tui::ColorProfile profile = tui::DetectProfile(true, env);

  if (account.Orgs.empty()) {
    std::string line = "No organisations yet.";
    return out.Write((styled ? tokens.Subtext0.Render(line, profile) : line) + "\n");
  }

  // Columns as wide as their widest cell plus two spaces; the last one unpadded.
  std::vector<std::vector<std::string>> rows = {{"ACTIVE", "ID", "NAME", "ROLE"}};
  // Only the first organisation matching the active id is highlighted; its index counts the header
  // row.
  int active_row = -1;
  for (const auto& o : account.Orgs) {
    bool active = o.ID == account.ActiveOrgID;
    if (active && active_row < 0) active_row = static_cast<int>(rows.size());
    rows.push_back({active ? "*" : " ", clean(o.ID), clean(o.Name), clean(o.Role)});
  }
  // Only the first three columns are measured; ROLE, the last, is written unpadded.
  size_t widths[3] = {0, 0, 0};
  for (const auto& r : rows) {
    for (size_t c = 0; c < 3; c++) widths[c] = std::max(widths[c], runeCount(r[c]));
  }
  std::string table;
  for (size_t i = 0; i < rows.size(); i++) {
    std::string line;
    // Example: widths 6, 4 and 4 give "ACTIVE" plus two spaces, then each later cell padded to its
    // width plus two; padding uses character counts, so accented names line up.
    for (size_t c = 0; c < 3; c++) line += rows[i][c] + std::string(widths[c] + 2 - runeCount(rows[i][c]), ' ');
    line += rows[i][3];
    // The header row is bold mauve, the active row sky, the others plain.
    if (styled && i == 0) {
      line = tokens.Mauve.Bold(true).Render(line, profile);
    } else if (styled && static_cast<int>(i) == active_row) {
      line = tokens.Sky.Render(line, profile);
    }
    table += line + "\n";
  }
  return out.Write(table);
}

errors::Error classifySwitchError(const errors::Error& err) {
  if (auto env = errors::AsEnvelope(err)) {
    if (env->Code == errors::ErrInvalidArgument) return wrapSentinel(ErrNotMember, env->Message);
    if (env->Code == errors::ErrDaemonUnreachable) return wrapSentinel(ErrDaemonDown, env->Message);
  }
  // Any other failure, including one that is not an envelope, keeps its cause wrapped under "org
  // switch".
  return wrapCause("org switch", err);
}

errors::Error runList(const base::Context& ctx, base::File& out, base::File&, const DispatcherFactory& factory,
                      std::chrono::nanoseconds timeout, const base::Env& env) {
  types::Account account;
  // Listing always asks the service to refresh the account instead of reading the auth file.
  if (auto err = refreshAccount(ctx, factory, timeout, "org list", account)) return err;
  return renderOrgs(out, account, env);
}

errors::Error runCurrent(const base::Context& ctx, base::File& out, base::File& err, const DispatcherFactory& factory,
                         std::chrono::nanoseconds timeout, const AuthLoader& loader) {
  // The local auth file answers without a request; only a missing file gets the note on err, and
  // other load errors fall back silently.
  auto file = loader();
  if (file) return printCurrent(out, file->Subject.ActiveOrgID, file->Subject.Email);
  auto env = errors::AsEnvelope(file.error());
  if (env && env->Code == errors::ErrAuthMissing) {
    (void)err.Write("auth.json not present; falling back to daemon IPC\n");
  }
  types::Account account;
  if (auto e = refreshAccount(ctx, factory, timeout, "org current", account)) return e;
  return printCurrent(out, account.ActiveOrgID, account.Email);
}

errors::Error runSwitch(const base::Context& ctx, base::File& out, base::File&, const DispatcherFactory& factory,
                        std::chrono::nanoseconds timeout, const std::string& id) {
  SwitchOrgResult result;
  SwitchOrgParams params{id};
  if (auto err = request(ctx, factory, timeout, types::MethodSwitchOrg, params, result)) {
    return classifySwitchError(err);
  }
  // A reply without a name shows the id twice, as the name and in parentheses.
  std::string name = result.Name.empty() ? result.ActiveOrgID : result.Name;
  return out.Write("Active org → " + clean(name) + " (" + clean(result.ActiveOrgID) + ")\n");
}

}  // namespace brinwex::org
