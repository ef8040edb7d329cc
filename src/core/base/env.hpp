// The environment variables a piece of code reads, as a value: the
// process's own environment, or a fixed set that a test passes in so that it
// never changes the real one. Reading never fails; an unset variable is
// absent.
#pragma once

#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>

namespace brinwex::base {

class Env {
 public:
  using LookupFunc = std::function<std::optional<std::string>(std::string_view name)>;

  // The process environment, read at each lookup.
  static Env Process();
  // Exactly these variables and no others.
  static Env Of(std::map<std::string, std::string, std::less<>> vars);

  explicit Env(LookupFunc lookup) : lookup_(std::move(lookup)) {}

  // The value, or nothing when the variable is unset.
  std::optional<std::string> Lookup(std::string_view name) const;
  // The value, or "" when the variable is unset.
  std::string Get(std::string_view name) const;

 private:
  LookupFunc lookup_;
};

}  // namespace brinwex::base
