// Where brinwexd's socket is, and the files the service publishes about
// itself in the configuration directory. Files are read fresh at every
// call; read errors come back unchanged.
#pragma once

#include <string>

#include "core/base/env.hpp"
#include "core/errors/error.hpp"

namespace brinwex::ipc {

// The longest socket path used under the configuration directory; longer
// ones do not fit a unix socket address on every platform.
inline constexpr size_t kMaxSocketPathBytes = 103;

// BRINWEX_DAEMON_SOCKET when set and non-empty (unchanged); else
// configDir/brinwexd.sock when at most 103 bytes long; else
// $TMPDIR (or /tmp)/brinwex/brinwexd.sock.
std::string ResolveSocketPath(const std::string& configDir, const base::Env& env = base::Env::Process());

// The socket a client of the command line dials: ResolveSocketPath,
// replaced by a non-empty "brinwexd.sock.path" (taken as stored) unless
// BRINWEX_DAEMON_SOCKET names one.
std::string DialSocketPath(const std::string& configDir, const base::Env& env = base::Env::Process());

// configDir/brinwexd.sock.path: the socket path the service listens on.
std::string DiscoveryFilePath(const std::string& configDir);
// Its content exactly as stored (not trimmed).
errors::Result<std::string> ReadDiscoveryFile(const std::string& configDir);

// configDir/brinwexd.proxy: the service's proxy address, host:port.
std::string ProxyAddrFilePath(const std::string& configDir);
// Its content without surrounding white space.
errors::Result<std::string> ReadProxyAddrFile(const std::string& configDir);

}  // namespace brinwex::ipc
