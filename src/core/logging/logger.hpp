// The structured-logging core shared by both of brinwex's loggers: records
// with an event name and attributes, a handler chain, and the process-wide
// default logger that every component without a logger of its own uses.
// Logging never fails the caller: write errors are swallowed by handlers.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "core/errors/error.hpp"

namespace brinwex::logging {

enum class Level : int { Debug = -4, Info = 0, Warn = 4, Error = 8 };

// "DEBUG", "INFO", "WARN", "ERROR" (other values as "INFO+2" and the like).
std::string LevelName(Level l);

struct Attr;

// One attribute value. Groups hold nested attributes.
class Value {
 public:
  enum class Kind { String, Int, Uint, Float, Bool, Duration, Time, Group };
  using Group = std::vector<Attr>;

  Value() : v_(std::string()) {}
  Value(std::string s) : v_(std::move(s)) {}                     // NOLINT
  Value(const char* s) : v_(std::string(s ? s : "")) {}          // NOLINT
  Value(std::string_view s) : v_(std::string(s)) {}              // NOLINT
  Value(int v) : v_(static_cast<int64_t>(v)) {}                  // NOLINT
  Value(long v) : v_(static_cast<int64_t>(v)) {}                 // NOLINT
  Value(long long v) : v_(static_cast<int64_t>(v)) {}            // NOLINT
  Value(unsigned v) : v_(static_cast<uint64_t>(v)) {}            // NOLINT
  Value(unsigned long v) : v_(static_cast<uint64_t>(v)) {}       // NOLINT
  Value(unsigned long long v) : v_(static_cast<uint64_t>(v)) {}  // NOLINT
  Value(double v) : v_(v) {}                                     // NOLINT
  Value(bool v) : v_(v) {}                                       // NOLINT
  Value(std::chrono::nanoseconds d) : v_(d) {}                   // NOLINT
  Value(std::chrono::system_clock::time_point t) : v_(t) {}      // NOLINT
  Value(const errors::Error& e) : v_(e.Text()) {}                // NOLINT
  Value(Group g);                                                // NOLINT

  Kind kind() const { return static_cast<Kind>(v_.index()); }
  const std::string& str() const { return std::get<0>(v_); }
  int64_t i64() const { return std::get<1>(v_); }
  uint64_t u64() const { return std::get<2>(v_); }
  double f64() const { return std::get<3>(v_); }
  bool boolean() const { return std::get<4>(v_); }
  std::chrono::nanoseconds duration() const { return std::get<5>(v_); }
  std::chrono::system_clock::time_point time() const { return std::get<6>(v_); }
  const Group& group() const;

  // The value as text: Go's formatting of numbers, durations and times.
  std::string Text() const;

 private:
  std::variant<std::string, int64_t, uint64_t, double, bool, std::chrono::nanoseconds,
               std::chrono::system_clock::time_point, std::shared_ptr<const Group>>
      v_;
};

struct Attr {
  std::string key;
  Value value;
};

struct Record {
  std::chrono::system_clock::time_point time;
  Level level = Level::Info;
  std::string message;
  std::vector<Attr> attrs;
  // Trace id carried by the caller's request, when there is one.
  std::string trace_id;
};

class Handler {
 public:
  virtual ~Handler() = default;
  virtual bool Enabled(Level level) const = 0;
  // Called only for enabled levels. For a handler that does not bind
  // attributes itself (WithAttrs gives null), the record holds the logger's
  // own attributes (from With) first.
  virtual void Handle(const Record& r) = 0;
  // A handler that adds attrs to every record, before the record's own, or
  // null when this handler leaves that to the Logger (the default).
  virtual std::shared_ptr<Handler> WithAttrs(const std::vector<Attr>& attrs) const;
};

class Logger {
 public:
  // A logger that discards everything.
  Logger();
  explicit Logger(std::shared_ptr<Handler> h);

  // A logger that adds attrs to every record, before the record's own.
  Logger With(std::vector<Attr> attrs) const;

  // trace_id is the caller's request trace id, when it has one; handlers
  // that know trace ids add it to the record.
  void Log(Level level, std::string_view msg, std::vector<Attr> attrs = {}, std::string trace_id = {}) const;
  void Debug(std::string_view msg, std::vector<Attr> attrs = {}) const { Log(Level::Debug, msg, std::move(attrs)); }
  void Info(std::string_view msg, std::vector<Attr> attrs = {}) const { Log(Level::Info, msg, std::move(attrs)); }
  void Warn(std::string_view msg, std::vector<Attr> attrs = {}) const { Log(Level::Warn, msg, std::move(attrs)); }
  void Error(std::string_view msg, std::vector<Attr> attrs = {}) const { Log(Level::Error, msg, std::move(attrs)); }

  bool Enabled(Level level) const { return handler_ && handler_->Enabled(level); }
  const std::shared_ptr<Handler>& handler() const { return handler_; }

 private:
  std::shared_ptr<Handler> handler_;
  std::vector<Attr> attrs_;
};

// The process-wide logger (discarding until SetDefault).
Logger Default();
void SetDefault(Logger l);

}  // namespace brinwex::logging
