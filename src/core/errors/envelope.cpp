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
  return ErrorEnvelope{std::string(code), err ? err.Text() : std::string(), RetryableFor(code)};
}

// Encoding goes through a plain object with the three members, never
// through the error value's own text.
void to_json(nlohmann::json& j, const ErrorEnvelope& e) {
  j = nlohmann::json::object();
  j["code"] = e.Code;
  j["message"] = e.Message;
  j["retryable"] = e.Retryable;
}

// Like every record decoder here: unknown members are ignored, missing or
// null members stay at their zero value, a member of the wrong JSON type
// fails the decode (nlohmann's type_error, caught by the caller's decode).
void from_json(const nlohmann::json& j, ErrorEnvelope& e) {
  e = ErrorEnvelope{};
  if (auto it = j.find("code"); it != j.end() && !it->is_null()) e.Code = it->get<std::string>();
  if (auto it = j.find("message"); it != j.end() && !it->is_null()) e.Message = it->get<std::string>();
  if (auto it = j.find("retryable"); it != j.end() && !it->is_null()) e.Retryable = it->get<bool>();
}

}  // namespace brinwex::errors
