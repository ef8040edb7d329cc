// The launchers' environment: interception mode, proxy variables and the
// certificate file that Node-based agents must trust. The launcher is about
// to exec the agent with this process's own environment, so the variables
// the agent must see are set and removed in place (setenv/unsetenv) rather
// than in a copy; what is read goes through base::Env.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "cli/launch.hpp"
#include "core/base/files.hpp"
#include "core/config/config.hpp"
#include "core/config/paths.hpp"
#include "core/ipc/discovery.hpp"

namespace brinwex::cli {

namespace {
constexpr const char* kCodexBaseURLVars[] = {
    "OPENAI_BASE_URL",
    "OPENAI_API_BASE",
    "chatgpt_base_url",
    "BRINWEX_CODEX_OPENAI_BASE_URL",
    "BRINWEX_CODEX_CHATGPT_BASE_URL",
};
}  // namespace

constinit const std::span<const char* const> codexBaseURLVars{kCodexBaseURLVars};

namespace {

constexpr const char* kNoProxy = "localhost,127.0.0.1,::1";
constexpr const char* kDefaultProxyURL = "http://127.0.0.1:7878";

std::string TrimSpace(std::string_view s) {
  const char* ws = " \t\n\v\f\r";
  auto first = s.find_first_not_of(ws);
  if (first == std::string_view::npos) return "";
  auto last = s.find_last_not_of(ws);
  return std::string(s.substr(first, last - first + 1));
}

// Whether hostport splits into host and port as Go's net.SplitHostPort
// accepts it (the port may be empty, an IPv6 host is bracketed).
bool SplitsHostPort(std::string_view hp) {
  auto i = hp.rfind(':');
  if (i == std::string_view::npos) return false;
  size_t j = 0, k = 0;
  if (!hp.empty() && hp[0] == '[') {
    auto end = hp.find(']');
    if (end == std::string_view::npos) return false;
    if (end + 1 == hp.size()) return false;
    if (end + 1 != i) return false;
    j = 1;
    k = end + 1;
  } else if (hp.substr(0, i).find(':') != std::string_view::npos) {
    return false;
  }
  if (hp.substr(j).find('[') != std::string_view::npos) return false;
  if (hp.substr(k).find(']') != std::string_view::npos) return false;
  return true;
}

void SetProxyVars() {
  std::string proxy = resolveProxyURL();
  ::setenv("HTTPS_PROXY", proxy.c_str(), 1);
  ::setenv("https_proxy", proxy.c_str(), 1);
  ::setenv("NO_PROXY", kNoProxy, 1);
  ::setenv("no_proxy", kNoProxy, 1);
}

bool SameFile(const std::string& a, const std::string& b) {
  if (base::CleanPath(a) == base::CleanPath(b)) return true;
  struct stat sa, sb;
  return ::stat(a.c_str(), &sa) == 0 && ::stat(b.c_str(), &sb) == 0 && sa.st_dev == sb.st_dev && sa.st_ino == sb.st_ino;
}

// Certificate files: one authority is a few KiB, the bundles users name
// (a system's whole trust store) a few hundred.
constexpr size_t kMaxCertFileBytes = size_t{16} << 20;

}  // namespace

bool interceptMITMEnabled(const base::Env& env) {
  config::Snapshot cfg;
  if (auto dir = config::ConfigDir(env)) {
    if (auto loaded = config::Load(base::JoinPath(*dir, config::FileName))) cfg = std::move(*loaded);
  }
  return config::ResolveInterceptMITM(env.Get("BRINWEX_INTERCEPT"), cfg);
}

std::string resolveProxyURL(const base::Env& env) {
  if (auto dir = config::ConfigDir(env)) {
    if (auto addr = ipc::ReadProxyAddrFile(*dir)) {
      std::string hp = TrimSpace(*addr);
      if (SplitsHostPort(hp)) return "http://" + hp;
    }
  }
  std::string named = TrimSpace(env.Get("BRINWEX_PROXY_URL"));
  if (!named.empty()) return named;
  return kDefaultProxyURL;
}

std::string nodeCABundle(const std::string& configDir, const base::Env& env) {
  std::string caPath = base::JoinPath(configDir, "mitm-ca.pem");
  auto ca = base::ReadFile(caPath, {.max_bytes = kMaxCertFileBytes});
  if (!ca) return "";
  std::string existing = TrimSpace(env.Get("NODE_EXTRA_CA_CERTS"));
  if (existing.empty() || SameFile(existing, caPath)) return caPath;
  auto user = base::ReadFile(existing, {.max_bytes = kMaxCertFileBytes});
  if (!user) return caPath;

  std::string bundlePath = base::JoinPath(configDir, "mitm-ca-bundle.pem");
  std::string bundle = *user + "\n" + *ca;
  // Agents starting at the same moment read the bundle while another one
  // writes it: it is replaced whole by a rename, and only when it changed.
  auto current = base::ReadFile(bundlePath, {.max_bytes = kMaxCertFileBytes, .follow_links = false});
  if (current && *current == bundle) return bundlePath;
  base::AtomicWriteOptions opts;
  opts.mode = 0644;
  opts.keep_target_mode = true;  // a bundle that exists keeps the mode its owner gave it
  if (base::WriteFileAtomic(bundlePath, bundle, opts)) return caPath;
  return bundlePath;
}

bool applyMITMEnv() {
  if (!interceptMITMEnabled()) return false;
  SetProxyVars();
  if (auto dir = config::ConfigDir()) {
    std::string cert = nodeCABundle(*dir);
    if (!cert.empty()) ::setenv("NODE_EXTRA_CA_CERTS", cert.c_str(), 1);
  }
  ::unsetenv("ANTHROPIC_BASE_URL");
  ::unsetenv("ANTHROPIC_API_URL");
  return true;
}

bool applyCodexMITMEnv() {
  if (!interceptMITMEnabled()) return false;
  SetProxyVars();
  for (const char* name : codexBaseURLVars) ::unsetenv(name);
  return true;
}

}  // namespace brinwex::cli
