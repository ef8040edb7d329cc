/*
 * Finds brinwexd's socket path and reads the small files the service publishes in the
 * configuration directory. A non-empty BRINWEX_DAEMON_SOCKET overrides both the computed path and
 * the published one. Each read is capped by kPublishedFile.
 */
#include "core/ipc/discovery.hpp"

#include "core/base/files.hpp"

namespace brinwex::ipc {

namespace {
// Each file holds one short line (a path, host:port); the cap is far above
// any real one.
constexpr base::ReadOptions kPublishedFile{.max_bytes = 64 * 1024};
}  // namespace

std::string ResolveSocketPath(const std::string& configDir, const base::Env& env) {
  if (std::string named = env.Get("BRINWEX_DAEMON_SOCKET"); !named.empty()) return named;
  std::string path = base::JoinPath(configDir, "brinwexd.sock");
  // The path must fit a socket address: a configDir of 95 bytes plus the 13 bytes of
  // "brinwexd.sock" already passes 103, so the socket moves under the temporary directory.
  if (path.size() <= kMaxSocketPathBytes) return path;
  std::string tmp = env.Get("TMPDIR");
  return base::JoinPath(base::JoinPath(tmp.empty() ? "/tmp" : tmp, "brinwex"), "brinwexd.sock");
}

std::string DialSocketPath(const std::string& configDir, const base::Env& env) {
  std::string path = ResolveSocketPath(configDir, env);
  // An explicit socket setting is taken as is and the published file is not read.
  if (!env.Get("BRINWEX_DAEMON_SOCKET").empty()) return path;
  // A read failure or an empty file falls back to the resolved path.
  if (auto published = ReadDiscoveryFile(configDir); published && !published->empty()) return *published;
  return path;
}

std::string DiscoveryFilePath(const std::string& configDir) { return base::JoinPath(configDir, "brinwexd.sock.path"); }

errors::Result<std::string> ReadDiscoveryFile(const std::string& configDir) {
  return base::ReadFile(DiscoveryFilePath(configDir), kPublishedFile);
}

std::string ProxyAddrFilePath(const std::string& configDir) { return base::JoinPath(configDir, "brinwexd.proxy"); }

errors::Result<std::string> ReadProxyAddrFile(const std::string& configDir) {
  auto content = base::ReadFile(ProxyAddrFilePath(configDir), kPublishedFile);
  if (!content) return content.error();
  const char* ws = " \t\n\v\f\r";
  std::string& s = *content;
  auto first = s.find_first_not_of(ws);
  // Content that is only white space gives an empty address, not an error; "host:9000\n" gives
  // "host:9000".
  if (first == std::string::npos) return std::string();
  auto last = s.find_last_not_of(ws);
  return s.substr(first, last - first + 1);
}

}  // namespace brinwex::ipc
