// The agent launchers behind `claude-exec` and `codex-exec`: interception
// mode, the proxy environment, the certificate bundle for Node-based
// agents and the resume model pin. Every step is best effort; only a
// missing agent program or a failed execve ends a launcher with an error.
#pragma once

#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/base/env.hpp"
#include "core/errors/error.hpp"

namespace re2 {
class RE2;
}

namespace brinwex::cli {

// Model ids whose resumed conversations are pinned to their "[1m]" variant.
extern const std::span<const std::string_view> oneMillionContextModels;
// Variables removed before Codex CLI starts in interception mode.
extern const std::span<const char* const> codexBaseURLVars;
// `"model"\s*:\s*"([^"]+)"`, compiled on first use.
const re2::RE2& modelPattern();

// Interception mode from BRINWEX_INTERCEPT and config.toml (on when both are blank).
bool interceptMITMEnabled(const base::Env& env = base::Env::Process());
// "http://" + the host:port of "brinwexd.proxy", else BRINWEX_PROXY_URL
// (trimmed), else "http://127.0.0.1:7878".
std::string resolveProxyURL(const base::Env& env = base::Env::Process());
// The certificate file for NODE_EXTRA_CA_CERTS: "mitm-ca.pem", or
// "mitm-ca-bundle.pem" (the user's own bundle, a line feed, the authority)
// when the user already names another file; empty when the authority
// cannot be read.
std::string nodeCABundle(const std::string& configDir, const base::Env& env = base::Env::Process());
// In interception mode: proxy variables, NODE_EXTRA_CA_CERTS, Anthropic
// base URLs removed. Returns whether the mode was on.
bool applyMITMEnv();
// In interception mode: proxy variables, OpenAI base URLs removed.
bool applyCodexMITMEnv();

// BRINWEX_NO_RESUME_PIN or ANTHROPIC_MODEL is non-empty.
bool resumePinDisabled(const base::Env& env = base::Env::Process());
// $CLAUDE_CONFIG_DIR/projects, else ~/.claude/projects, else empty.
std::string claudeProjectsRoot(const base::Env& env = base::Env::Process());

struct ResumeTarget {
  std::string id;          // the conversation id, possibly empty
  bool continued = false;  // "--continue" / "-c"
  bool seen = false;       // any resume or continue flag
};
ResumeTarget parseResumeTarget(const std::vector<std::string>& args);
// The model to pin ("<model>[1m]") and whether there is one.
std::pair<std::string, bool> resolveResumePin(const std::vector<std::string>& args, const std::string& projectsRoot,
                                              const std::string& cwd);
// Every character but ASCII letters and digits becomes "-".
std::string slugifyCwd(std::string_view path);
// The newest ".jsonl" file directly in dir, or empty.
std::string mostRecentTranscript(const std::string& dir);
// The model of the last line naming one ("<synthetic>" skipped).
errors::Result<std::string> lastModelInTranscript(const std::string& path);
// One of oneMillionContextModels or a dated variant ("-…"), any "[1m]" dropped.
bool isOneMModel(std::string_view model);

}  // namespace brinwex::cli
