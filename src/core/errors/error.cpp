#include "core/errors/error.hpp"

#include "core/errors/envelope.hpp"

#include <mutex>
#include <vector>

namespace brinwex::errors {

struct Error::Impl {
  std::string text;
  Error cause;
  std::optional<ErrorEnvelope> envelope;
};

Error Error::New(std::string text) {
  return Error(std::make_shared<const Impl>(Impl{std::move(text), Error(), std::nullopt}));
}

Error Error::Sentinel(std::string text) {
  // Kept reachable (not leaked) and never destroyed.
  static std::mutex* mu = new std::mutex();
  static std::vector<Error>* kept = new std::vector<Error>();
  Error e = New(std::move(text));
  std::lock_guard<std::mutex> g(*mu);
  kept->push_back(e);
  return e;
}

Error Error::Wrapping(std::string text, Error cause) {
  return Error(std::make_shared<const Impl>(Impl{std::move(text), std::move(cause), std::nullopt}));
}

Error Error::Wrap(std::string_view prefix, Error cause) {
  if (!cause) return Error();
  std::string text(prefix);
  text += ": ";
  text += cause.Text();
  return Wrapping(std::move(text), std::move(cause));
}

Error Error::FromEnvelope(const ErrorEnvelope& env) {
  return Error(std::make_shared<const Impl>(Impl{env.Text(), Error(), env}));
}

const std::string& Error::Text() const {
  static const std::string* empty = new std::string();
  return impl_ ? impl_->text : *empty;
}

Error Error::Cause() const { return impl_ ? impl_->cause : Error(); }

bool Is(const Error& err, const Error& target) {
  if (!target) return !err;
  for (Error e = err; e; e = e.Cause()) {
    if (e.SameAs(target)) return true;
  }
  return false;
}

std::optional<ErrorEnvelope> AsEnvelope(const Error& err) {
  for (Error e = err; e; e = e.Cause()) {
    if (e.impl_->envelope) return e.impl_->envelope;
  }
  return std::nullopt;
}

}  // namespace brinwex::errors
