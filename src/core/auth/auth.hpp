// The signed-in user's credentials file "auth.json" in the configuration
// directory: its record, its path, a validating load, an atomic owner-only
// save, delete and the expiry test. Sign-in writes it, sign-out deletes
// it, `org` and `debug` read it. Failures are errors: a missing file is an
// "ErrAuthMissing" envelope, a corrupt one or another schema version an
// "ErrAuthExpired" envelope, everything else a plain "auth: ..." error.
#pragma once

#include <chrono>
#include <string>

#include "core/base/env.hpp"
#include "core/errors/error.hpp"
#include "core/types/kinds.hpp"
#include "core/types/time.hpp"

namespace brinwex::auth {

inline constexpr int kSchemaVersion = 1;

struct Subject {
  std::string UserID;        // "user_id"
  std::string Email;         // "email"
  types::OrgID ActiveOrgID;  // "active_org_id"
  bool operator==(const Subject&) const = default;
};

struct Cognito {
  std::string AccessToken;   // "access_token"
  std::string IDToken;       // "id_token"
  std::string RefreshToken;  // "refresh_token"
  types::Time ExpiresAt;     // "expires_at"
  std::string TokenType;     // "token_type"
  std::string Scope;         // "scope"
  bool operator==(const Cognito&) const = default;
};

struct LoopbackState {
  std::string LastLoginMethod;  // "last_login_method"
  types::Time LastLoginAt;      // "last_login_at"
  std::string ClientVersion;    // "client_version"
  bool operator==(const LoopbackState&) const = default;
};

struct File {
  int SchemaVersion = 0;              // "$schema_version"
  types::Time IssuedAt;               // "issued_at"
  auth::Subject Subject;              // "subject"
  auth::Cognito Cognito;              // "cognito"
  std::string MachineID;              // "machine_id"
  auth::LoopbackState LoopbackState;  // "loopback_state"

  // Expired when now is at or after ExpiresAt; never when ExpiresAt is unset.
  bool IsExpired(std::chrono::system_clock::time_point now) const;
  bool operator==(const File&) const = default;
};

// No record counts as expired.
bool IsExpired(const File* f, std::chrono::system_clock::time_point now);

// BRINWEX_CONFIG_DIR/auth.json, else ~/Library/Application Support/brinwex/auth.json.
errors::Result<std::string> AuthFile(const base::Env& env = base::Env::Process());

// Reads and validates path: schema version 1, not a symbolic link, no
// permission bits for group or others (tightened to 0600 when found).
errors::Result<File> Load(const std::string& path);

// Replaces path atomically through a temporary file of this writer's own
// beside it (mode 0600, directory 0700); concurrent saves never collide and
// the last one to finish wins.
errors::Error Save(const std::string& path, const File* f);
inline errors::Error Save(const std::string& path, const File& f) { return Save(path, &f); }

// Removes path; an absent file is success.
errors::Error Delete(const std::string& path);

// The file's JSON text as Save writes it: two-space indent, members in
// schema order, no trailing line feed.
std::string Marshal(const File& f);
// Decodes JSON text as Load does (unknown members ignored); no schema check.
errors::Result<File> Unmarshal(std::string_view text);

}  // namespace brinwex::auth
