// The one failure value of brinwex: an immutable error with its text, an
// optional wrapped cause, an optional classified envelope and an identity
// that sentinels are compared by. Every package returns failures as these
// values (alone, or inside Result<T>); nothing throws across packages.
#pragma once

#include <atomic>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <variant>

namespace brinwex::errors {

struct ErrorEnvelope;

class [[nodiscard]] Error {
 public:
  // No error: converts to false, has the empty text.
  Error() = default;

  // A plain error with the given text. Each call makes a new identity;
  // package-level errors that callers compare against are Sentinels.
  static Error New(std::string text);
  // An error with its own text that wraps `cause` (Go's fmt.Errorf with %w).
  static Error Wrapping(std::string text, Error cause);
  // "prefix: <cause text>", wrapping cause. Wrapping no error gives no error.
  static Error Wrap(std::string_view prefix, Error cause);
  // A classified failure; its text is the envelope's text.
  static Error FromEnvelope(const ErrorEnvelope& env);

  explicit operator bool() const { return impl_ != nullptr; }
  const std::string& Text() const;
  // The wrapped cause, or no error.
  Error Cause() const;
  // True when both are the same error value (same identity).
  bool SameAs(const Error& other) const { return impl_ == other.impl_; }

 private:
  struct Impl;
  explicit Error(std::shared_ptr<const Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<const Impl> impl_;
  friend std::optional<ErrorEnvelope> AsEnvelope(const Error& err);
};

// A package-level error that callers recognise with Is() through wraps:
//
//   constinit const errors::Sentinel ErrCanceled{"context canceled"};
//
// It is constant data, so nothing runs before main. On first use it becomes
// one Error value, the same identity every time after, which is never
// destroyed: threads still running while the process exits can copy it.
class Sentinel {
 public:
  constexpr explicit Sentinel(std::string_view text) : text_(text) {}
  Sentinel(const Sentinel&) = delete;
  Sentinel& operator=(const Sentinel&) = delete;

  operator Error() const;  // NOLINT: implicit by design
  const std::string& Text() const;

 private:
  const Error& value() const;

  std::string_view text_;
  mutable std::atomic<const Error*> value_{nullptr};
};

// True when err is target or wraps it at any depth.
bool Is(const Error& err, const Error& target);

// The first envelope found along the chain of wrapped errors.
std::optional<ErrorEnvelope> AsEnvelope(const Error& err);

// A value or an error.
template <class T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::move(value)) {}        // NOLINT: implicit by design
  Result(Error err) : v_(std::move(err)) {}        // NOLINT: implicit by design
  Result(const Sentinel& err) : v_(Error(err)) {}  // NOLINT: implicit by design

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  // The error; no error when the result holds a value.
  Error error() const { return ok() ? Error() : std::get<1>(v_); }

 private:
  std::variant<T, Error> v_;
};

}  // namespace brinwex::errors
