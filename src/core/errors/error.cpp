/*
 * Implements the shared, immutable error value: each Error points at a const Impl holding its
 * text, its wrapped cause and an optional envelope, and its identity is that pointer, so copies of
 * one value are SameAs each other while two New calls with equal text never are. A Sentinel builds
 * its single Error lazily and keeps it for the life of the process. Is and AsEnvelope both walk
 * the chain from err through Cause() until they reach no error.
 */
#include "core/errors/error.hpp"

#include "core/errors/envelope.hpp"

namespace brinwex::errors {

struct Error::Impl {
  std::string text;
  Error cause;
  std::optional<ErrorEnvelope> envelope;
};

Error Error::New(std::string text) {
  return Error(std::make_shared<const Impl>(Impl{std::move(text), Error(), std::nullopt}));
}

const Error& Sentinel::value() const {
  const Error* v = value_.load(std::memory_order_acquire);
  if (!v) {
    // Threads that race here make one value each; the first one stored
    // wins and the others are dropped. The winner stays reachable through
    // value_ and is never destroyed.
    auto* made = new Error(Error::New(std::string(text_)));
    if (value_.compare_exchange_strong(v, made, std::memory_order_acq_rel, std::memory_order_acquire)) {
      v = made;
    } else {
      delete made;
    }
  }
  return *v;
}

Sentinel::operator Error() const { return value(); }

const std::string& Sentinel::Text() const { return value().Text(); }

Error Error::Wrapping(std::string text, Error cause) {
  return Error(std::make_shared<const Impl>(Impl{std::move(text), std::move(cause), std::nullopt}));
}

Error Error::Wrap(std::string_view prefix, Error cause) {
  // Wrapping no error gives no error, never a bare "prefix: " text.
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
  // The empty string is allocated once and never freed, so the reference stays valid for any
  // caller, even during process exit.
  static const std::string* empty = new std::string();
  return impl_ ? impl_->text : *empty;
}

Error Error::Cause() const { return impl_ ? impl_->cause : Error(); }

bool Is(const Error& err, const Error& target) {
  // A null target matches only a null err: Is(Error(), Error()) is true, which the loop could not
  // find because it never runs for no error.
  if (!target) return !err;
  for (Error e = err; e; e = e.Cause()) {
    if (e.SameAs(target)) return true;
  }
  return false;
}

std::optional<ErrorEnvelope> AsEnvelope(const Error& err) {
  for (Error e = err; e; e = e.Cause()) {
    // The nearest envelope wins: for Wrap("x", FromEnvelope(env)) the outer Impl holds nullopt, so
    // env is found on the cause.
    if (e.impl_->envelope) return e.impl_->envelope;
  }
  return std::nullopt;
}

}  // namespace brinwex::errors
