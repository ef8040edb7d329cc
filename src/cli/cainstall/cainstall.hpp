// Trust of brinwexd's interception certificate authority in the login
// keychain, retried from interactive commands (after sign-in, before Codex
// starts) while the marker ".ca-install-pending" says it is outstanding.
// Uses the macOS `security` tool by name; only failures to resolve or
// examine the two files are returned, a failed trust is reported on the
// writer and retried next time.
#pragma once

#include <chrono>
#include <string>

#include "core/base/file.hpp"
#include "core/errors/error.hpp"

namespace brinwex::cainstall {

// Common name the authority is looked up by.
inline constexpr const char* kCACommonName = "Brinwex Local Intercept CA";

// The marker and the authority in the configuration directory; both fail
// with "cainstall: resolve configDir: <cause>".
errors::Result<std::string> SentinelPath();
errors::Result<std::string> CACertPath();

// Finishes an outstanding trust: nothing without the marker or without a
// published authority; removes the marker once the authority is trusted.
errors::Error RetrySentinel(base::File& w);

// RetrySentinel with its time limit for the keychain prompt as a parameter
// (60 s in RetrySentinel); for tests.
errors::Error RetrySentinelWithin(base::File& w, std::chrono::milliseconds limit);

// Library/Keychains/login.keychain-db under the home directory, or empty.
std::string loginKeychainPath();
// `security find-certificate -c <name> <keychain>` exits 0 (bounded by limit).
bool installedMacOS(std::chrono::milliseconds limit);
// `security add-trusted-cert -r trustRoot -k <keychain> <cert>`, killed
// after limit.
errors::Error installMacOS(const std::string& certPath, std::chrono::milliseconds limit);

}  // namespace brinwex::cainstall
