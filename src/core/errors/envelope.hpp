// Classified failures exchanged with brinwexd: the ten codes, the retryable
// rule and the envelope record (its JSON form is types::JSONRecord's).
#pragma once

#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace brinwex::errors {

using ErrorCode = std::string;

inline constexpr std::string_view ErrDaemonUnreachable = "ErrDaemonUnreachable";
inline constexpr std::string_view ErrAuthExpired = "ErrAuthExpired";
inline constexpr std::string_view ErrAuthMissing = "ErrAuthMissing";
inline constexpr std::string_view ErrConfigCorrupt = "ErrConfigCorrupt";
inline constexpr std::string_view ErrRateLimited = "ErrRateLimited";
inline constexpr std::string_view ErrUpstreamUnavailable = "ErrUpstreamUnavailable";
inline constexpr std::string_view ErrEngineCatalogueStale = "ErrEngineCatalogueStale";
inline constexpr std::string_view ErrInvalidArgument = "ErrInvalidArgument";
inline constexpr std::string_view ErrVersionMismatch = "ErrVersionMismatch";
inline constexpr std::string_view ErrLoopbackFailed = "ErrLoopbackFailed";

// True exactly for the retryable codes, compared case-sensitively.
bool RetryableFor(std::string_view code);

struct ErrorEnvelope {
  ErrorCode Code{};
  std::string Message{};
  bool Retryable = false;

  // "<code>: <message>".
  std::string Text() const;
  bool operator==(const ErrorEnvelope&) const = default;
};

// An envelope with the retryable flag its code calls for.
ErrorEnvelope New(std::string_view code, std::string message);
// An envelope whose message is err's text (empty for no error).
ErrorEnvelope Wrap(std::string_view code, const Error& err);
// The error value carrying a freshly made envelope.
inline Error NewError(std::string_view code, std::string message) {
  return Error::FromEnvelope(New(code, std::move(message)));
}

}  // namespace brinwex::errors
