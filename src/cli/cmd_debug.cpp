#include "cli/build_info.hpp"
#include "cli/debug_report.hpp"
#include "cli/handlers.hpp"
#include "core/base/files.hpp"
#include "core/config/paths.hpp"
#include "core/ipc/discovery.hpp"
#include "core/logging/scrub.hpp"
#include "tui/sanitize.hpp"

namespace brinwex::cli {

// `brinwex debug`: a key=value report for support requests, scrubbed of
// tokens, addresses, user names and e-mail addresses as a whole before it
// is shown. Further arguments are ignored. Every value that comes from
// outside (the environment, the service's published path and error text,
// the log file) passes tui::Sanitize, so none of it can reach the terminal
// as an escape sequence.
Error runDebug(const Args&, File& out, const base::Env& env) {
  auto clean = [](const std::string& text) { return tui::Sanitize(text); };
  const auto resolved = config::ResolveConfigDir(env);
  const std::string& configDir = resolved.path;
  std::string logPath = base::JoinPath(configDir, "brinwex-tui.log");
  // Nothing is read from a refused shared directory: neither its published
  // socket path nor its log is ours.
  std::string sock = resolved.refused ? ipc::ResolveSocketPath(configDir, env) : ipc::DialSocketPath(configDir, env);
  std::string authState = readAuthState(env);
  LogTail tail = resolved.refused ? LogTail{} : readLastLogLines(logPath, 20);

  std::string report;
  report += "version=" + std::string(buildVersion) + "\n";
  report += "commit=" + std::string(buildCommit) + "\n";
  report += "built=" + std::string(buildDate) + "\n";
  report += "config_dir=" + clean(configDir) + "\n";
  if (resolved.refused) report += "config_dir_error=" + clean(resolved.refused.Text()) + "\n";
  report += "daemon_sock=" + clean(sock) + "\n";
  report += "daemon_ping=" + clean(probeDaemon(env)) + "\n";
  report += "auth_state=" + authState + "\n";
  report += "recent_log_lines=" + std::to_string(tail.lines.size()) + "\n";
  if (tail.err) report += "log_read_error=" + clean(tail.err.Text()) + "\n";
  if (!tail.lines.empty()) report += "---\n";
  for (const auto& line : tail.lines) report += clean(line) + "\n";

  std::string shown = styleDebug(logging::ScrubBytes(report), debugColored(out, env));
  if (auto err = out.Write(shown)) return Error::Wrap("debug: write stdout", err);
  return {};
}

}  // namespace brinwex::cli
