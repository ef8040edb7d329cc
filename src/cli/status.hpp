// The status check and the engine switch share their colours and their
// view of config.toml: status answers "is the proxy path usable?" without
// any IPC; on/off flip the compressor of "claude-code" that status reads.
#pragma once

#include <string>

#include "core/base/env.hpp"
#include "core/base/file.hpp"

namespace brinwex::cli {

// Fixed 256-colour sequences of status and on/off.
inline constexpr const char* kColourBrand = "\x1b[38;5;141m";
inline constexpr const char* kColourOn = "\x1b[38;5;46m";
inline constexpr const char* kColourOff = "\x1b[38;5;196m";
inline constexpr const char* kColourReset = "\x1b[0m";

// Colour only on a terminal and when NO_COLOR is empty or unset.
bool statusColour(const base::File& out, const base::Env& env = base::Env::Process());

// True when path's file status (following links) says unix-domain socket
// owned by the current user (effective uid); no connection is made.
bool socketListening(const std::string& path);
// The resolved socket path (BRINWEX_DAEMON_SOCKET, else the configuration
// directory's "brinwexd.sock", else the temporary fallback) is a socket;
// no connection is made. Never in a refused configuration directory.
bool daemonReachable();
// The compressor of "claude-code" in config.toml; every doubt (missing or
// unreadable file, no entry, no engines table, no key, a refused
// configuration directory) resolves to on.
bool compressorEnabled();

}  // namespace brinwex::cli
