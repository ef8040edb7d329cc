// auth.json's JSON form. Written by the one encoder (types::Encode, then
// types::Indent): two-space indent, schema order, encoding/json's string
// escapes. Read with nlohmann, which matches member names as encoding/json
// does (exactly, else ignoring case).
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>

#include "core/auth/auth.hpp"
#include "core/types/json.hpp"

namespace brinwex::types {

// The members in schema order, always written.
template <>
struct JSONRecord<auth::Subject> {
  static constexpr std::string_view kName = "Subject";
  static constexpr auto Members() {
    using S = auth::Subject;
    // These names must match the name arrays in Unmarshal. A field renamed only here would be
    // written but never read back.
    return std::tuple{Field("user_id", &S::UserID), Field("email", &S::Email), Field("active_org_id", &S::ActiveOrgID)};
  }
};

template <>
struct JSONRecord<auth::Cognito> {
  static constexpr std::string_view kName = "Cognito";
  static constexpr auto Members() {
    using C = auth::Cognito;
    return std::tuple{Field("access_token", &C::AccessToken),   Field("id_token", &C::IDToken),
                      Field("refresh_token", &C::RefreshToken), Field("expires_at", &C::ExpiresAt),
                      Field("token_type", &C::TokenType),       Field("scope", &C::Scope)};
  }
};

template <>
struct JSONRecord<auth::LoopbackState> {
  static constexpr std::string_view kName = "LoopbackState";
  static constexpr auto Members() {
    using L = auth::LoopbackState;
    return std::tuple{Field("last_login_method", &L::LastLoginMethod), Field("last_login_at", &L::LastLoginAt),
                      Field("client_version", &L::ClientVersion)};
  }
};

template <>
struct JSONRecord<auth::File> {
  static constexpr std::string_view kName = "File";
  static constexpr auto Members() {
    using F = auth::File;
    // Load compares the decoded value with kSchemaVersion. A file lacking this member decodes as 0
    // and is refused.
    return std::tuple{Field("$schema_version", &F::SchemaVersion),
                      Field("issued_at", &F::IssuedAt),
                      Field("subject", &F::Subject),
                      Field("cognito", &F::Cognito),
                      Field("machine_id", &F::MachineID),
                      Field("loopback_state", &F::LoopbackState)};
  }
};

}  // namespace brinwex::types

namespace brinwex::auth {

namespace {

using Json = nlohmann::ordered_json;

// Decoding follows encoding/json: members matched by name, exactly or else
// ignoring case; null leaves a member as it was; unknown members ignored;
// a member of the wrong type is an error.
struct Decoder {
  // Holds only the first failure. Decoding goes on after it, but Unmarshal returns just this
  // error.
  errors::Error err;

  void fail(const std::string& what) {
    if (!err) err = errors::Error::New(what);
  }

  template <class Fn>
  void members(const Json& j, const char* type, Fn&& fn) {
    // A null record leaves its fields at their defaults: "subject": null gives an empty Subject
    // without error.
    if (j.is_null()) return;
    if (!j.is_object()) {
      fail("cannot unmarshal " + std::string(j.type_name()) + " into value of type " + type);
      return;
    }
    // Members are handled in file order, so of "email" and a later "Email" the later value wins.
    for (auto it = j.begin(); it != j.end(); ++it) fn(it.key(), it.value());
  }

  void str(const Json& j, std::string& out, const char* field) {
    if (j.is_null()) return;
    if (!j.is_string())
      return fail("cannot unmarshal " + std::string(j.type_name()) + " into field " + field + " of type string");
    out = j.get<std::string>();
  }
  void integer(const Json& j, int& out, const char* field) {
    if (j.is_null()) return;
    // Only integers that fit in an int are taken. 1.0, "1" and 2147483648 all fail.
    if (j.is_number_integer() && j.get<int64_t>() >= INT32_MIN && j.get<int64_t>() <= INT32_MAX) {
      out = static_cast<int>(j.get<int64_t>());
      return;
    }
    if (j.is_number_unsigned() && j.get<uint64_t>() <= INT32_MAX) {
      out = static_cast<int>(j.get<uint64_t>());
      return;
    }
    // The kind only, never the value: the file may hold a token anywhere.
    fail("cannot unmarshal " + std::string(j.is_number() ? "number" : j.type_name()) + " into field " + field +
         " of type int");
  }
  void time(const Json& j, types::Time& out, const char* field) {
    if (j.is_null()) return;
    // The value must be a string. Time::Parse's own error text is passed on when the string does
    // not parse.
    if (!j.is_string()) return fail(std::string("field ") + field + ": Time.UnmarshalJSON: input is not a JSON string");
    auto t = types::Time::Parse(j.get<std::string>());
    if (!t) return fail(t.error().Text());
    out = *t;
  }
};

// An ASCII-only case fold: "EMAIL" equals "email", while bytes outside A–Z must match exactly.
bool foldEq(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); i++) {
    char x = a[i], y = b[i];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x + 32);
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y + 32);
    if (x != y) return false;
  }
  return true;
}

// Dispatches a member to the first field whose name matches exactly, else
// to the first that matches ignoring case.
template <size_t N, class Fn>
void dispatch(const std::string& key, const std::array<const char*, N>& names, Fn&& fn) {
  // The exact pass runs first, so an exact name always beats a case-folded match. A key matching
  // neither pass is ignored, because fn is never called.
  for (size_t i = 0; i < N; i++) {
    if (key == names[i]) return fn(i);
  }
  for (size_t i = 0; i < N; i++) {
    if (foldEq(key, names[i])) return fn(i);
  }
}

// JSON nested deeper than encoding/json accepts. The text is measured before
// it is parsed, so nothing (parser, decoder, error text) ever walks a deeper
// value.
constexpr size_t kMaxNesting = 10000;

// Only brackets outside strings count. A backslash skips the next character, so "\"" does not end
// a string. A closer at depth 0 is not counted below zero, and the parser reports the mismatch.
// 10001 nested "[" returns true.
bool nestedTooDeep(std::string_view text) {
  size_t depth = 0;
  bool inString = false;
  for (size_t i = 0; i < text.size(); i++) {
    char c = text[i];
    if (inString) {
      if (c == '\\') {
        i++;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    switch (c) {
      case '"': inString = true; break;
      case '[':
      case '{':
        if (++depth > kMaxNesting) return true;
        break;
      case ']':
      case '}':
        if (depth > 0) depth--;
        break;
      default: break;
    }
  }
  return false;
}

// The parser's message without what it last read (nlohmann quotes the text
// around the fault, which may be part of a token).
std::string parseErrorText(std::string what) {
  // Drops the leading "[json.exception…] " tag and everything from "; last read:" on.
  if (auto p = what.find("] "); what.rfind("[json.exception", 0) == 0 && p != std::string::npos) what.erase(0, p + 2);
  if (auto p = what.find("; last read:"); p != std::string::npos) what.erase(p);
  return what;
}

}  // namespace

std::string Marshal(const File& f) { return types::Indent(types::Encode(f), "  "); }

errors::Result<File> Unmarshal(std::string_view text) {
  // Checked before parsing, so the parser never sees the over-deep text.
  if (nestedTooDeep(text)) {
    return errors::Error::New("exceeded max depth: nesting deeper than " + std::to_string(kMaxNesting) + " levels");
  }
  Json j;
  try {
    j = Json::parse(text.begin(), text.end());
  } catch (const nlohmann::json::exception& e) {
    return errors::Error::New(parseErrorText(e.what()));
  }
  // Fields absent from the text keep these defaults.
  File f;
  Decoder d;
  // The order here must match the case numbers below.
  static const std::array<const char*, 6> top = {"$schema_version", "issued_at",  "subject",
                                                 "cognito",         "machine_id", "loopback_state"};
  // A top-level array or string fails with "auth.File" in the message; a top-level null yields an
  // empty File and no error.
  d.members(j, "auth.File", [&](const std::string& k, const Json& v) {
    dispatch(k, top, [&](size_t i) {
      switch (i) {
        case 0: d.integer(v, f.SchemaVersion, "File.$schema_version"); break;
        case 1: d.time(v, f.IssuedAt, "File.issued_at"); break;
        case 2: {
          static const std::array<const char*, 3> names = {"user_id", "email", "active_org_id"};
          d.members(v, "auth.Subject", [&](const std::string& k2, const Json& v2) {
            dispatch(k2, names, [&](size_t n) {
              std::string* fields[] = {&f.Subject.UserID, &f.Subject.Email, &f.Subject.ActiveOrgID};
              d.str(v2, *fields[n], names[n]);
            });
          });
          break;
        }
        case 3: {
          static const std::array<const char*, 6> names = {"access_token", "id_token",   "refresh_token",
                                                           "expires_at",   "token_type", "scope"};
          d.members(v, "auth.Cognito", [&](const std::string& k2, const Json& v2) {
            dispatch(k2, names, [&](size_t n) {
              switch (n) {
                case 0: d.str(v2, f.Cognito.AccessToken, names[n]); break;
                case 1: d.str(v2, f.Cognito.IDToken, names[n]); break;
                case 2: d.str(v2, f.Cognito.RefreshToken, names[n]); break;
                case 3: d.time(v2, f.Cognito.ExpiresAt, names[n]); break;
                case 4: d.str(v2, f.Cognito.TokenType, names[n]); break;
                case 5: d.str(v2, f.Cognito.Scope, names[n]); break;
              }
            });
          });
          break;
        }
        case 4: d.str(v, f.MachineID, "File.machine_id"); break;
        case 5: {
          static const std::array<const char*, 3> names = {"last_login_method", "last_login_at", "client_version"};
          d.members(v, "auth.LoopbackState", [&](const std::string& k2, const Json& v2) {
            dispatch(k2, names, [&](size_t n) {
              switch (n) {
                case 0: d.str(v2, f.LoopbackState.LastLoginMethod, names[n]); break;
                case 1: d.time(v2, f.LoopbackState.LastLoginAt, names[n]); break;
                case 2: d.str(v2, f.LoopbackState.ClientVersion, names[n]); break;
              }
            });
          });
          break;
        }
      }
    });
  });
  // On any failure the partly filled File is discarded.
  if (d.err) return d.err;
  return f;
}

}  // namespace brinwex::auth
