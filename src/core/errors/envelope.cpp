/*
 * Builds error envelopes of code, message and retry flag. The flag depends only on the code, and
 * just five codes count as retryable.
 */
#include "core/errors/envelope.hpp"

namespace brinwex::errors {

bool RetryableFor(std::string_view code) {
  return code == ErrAuthExpired || code == ErrRateLimited || code == ErrDaemonUnreachable ||
         code == ErrEngineCatalogueStale || code == ErrUpstreamUnavailable;
}

std::string ErrorEnvelope::Text() const { return Code + ": " + Message; }

ErrorEnvelope New(std::string_view code, std::string message) {
  return ErrorEnvelope{std::string(code), std::move(message), RetryableFor(code)};
}

ErrorEnvelope Wrap(std::string_view code, const Error& err) {
  // An unset err gives an empty message but keeps the code and its flag.
  return ErrorEnvelope{std::string(code), err ? err.Text() : std::string(), RetryableFor(code)};
}

}  // namespace brinwex::errors
