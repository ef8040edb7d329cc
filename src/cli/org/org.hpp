// The `org` command group: list the signed-in user's organisations, show
// the active one, switch it. Requests go through a Dispatcher that the
// factory makes for the one command (clean-up at the end of the action).
// The tree shares the daemon group's conventions (cli/cmdtree/tree.hpp).
// Unreachable service: errors wrapping ErrDaemonDown (exit 2); switching to
// an organisation the user does not belong to: ErrNotMember (exit 3).
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>

#include "cli/cmdtree/tree.hpp"
#include "cli/org/dispatcher.hpp"
#include "cli/org/sentinels.hpp"
#include "core/auth/auth.hpp"
#include "core/base/context.hpp"
#include "core/base/env.hpp"
#include "core/base/file.hpp"
#include "core/errors/error.hpp"
#include "core/types/json.hpp"
#include "core/types/records.hpp"

namespace brinwex::org {

using cmdtree::Command;

// The params of "switchOrg" as this command sends them.
struct SwitchOrgParams {
  std::string OrgID;  // "org_id"
};
// The part of the "switchOrg" reply this command reads.
struct SwitchOrgResult {
  types::OrgID ActiveOrgID;  // "active_org_id"
  std::string Name;          // "name"
};

using AuthLoader = std::function<errors::Result<auth::File>()>;

std::unique_ptr<Command> RootCmd(base::File& out, base::File& err, DispatcherFactory factory);
std::unique_ptr<Command> ListCmd(base::File& out, base::File& err, DispatcherFactory factory);
std::unique_ptr<Command> CurrentCmd(base::File& out, base::File& err, DispatcherFactory factory,
                                    AuthLoader loader = nullptr);
std::unique_ptr<Command> SwitchCmd(base::File& out, base::File& err, DispatcherFactory factory);

// Styles the table from env (NO_COLOR, TERM, COLORTERM) when out is a terminal.
errors::Error runList(const base::Context& ctx, base::File& out, base::File& err, const DispatcherFactory& factory,
                      std::chrono::nanoseconds timeout, const base::Env& env = base::Env::Process());
errors::Error runCurrent(const base::Context& ctx, base::File& out, base::File& err, const DispatcherFactory& factory,
                         std::chrono::nanoseconds timeout, const AuthLoader& loader);
errors::Error runSwitch(const base::Context& ctx, base::File& out, base::File& err, const DispatcherFactory& factory,
                        std::chrono::nanoseconds timeout, const std::string& id);

// auth::AuthFile then auth::Load; a path failure is "auth path: %w".
errors::Result<auth::File> authProductionLoader();

// One line: "No active organisation.", the id alone (no e-mail), or
// "%s (%s)" with the id and the e-mail.
errors::Error printCurrent(base::File& out, const std::string& orgID, const std::string& email);

// The table of the account's organisations ("ACTIVE ID NAME ROLE", the
// active one marked "*"), or "No organisations yet.". Styled only when out
// is a terminal and colour is not disabled in env.
errors::Error renderOrgs(base::File& out, const types::Account& account, const base::Env& env = base::Env::Process());

// A failed "switchOrg": "ErrInvalidArgument" → ErrNotMember, "ErrDaemonUnreachable"
// → ErrDaemonDown (each "%w: %s" with the service's message), else "org switch: %w".
// The service's words in the text pass tui::Sanitize.
errors::Error classifySwitchError(const errors::Error& err);

}  // namespace brinwex::org

namespace brinwex::types {
template <>
struct JSONRecord<org::SwitchOrgParams> {
  static constexpr std::string_view kName = "SwitchOrgParams";
  static constexpr auto Members() { return std::tuple{Field("org_id", &org::SwitchOrgParams::OrgID)}; }
};
template <>
struct JSONRecord<org::SwitchOrgResult> {
  static constexpr std::string_view kName = "SwitchOrgResult";
  static constexpr auto Members() {
    return std::tuple{Field("active_org_id", &org::SwitchOrgResult::ActiveOrgID),
                      Field("name", &org::SwitchOrgResult::Name)};
  }
};
}  // namespace brinwex::types
