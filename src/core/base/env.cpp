/*
 * Reads environment variables through a stored lookup function. Process calls getenv on each
 * lookup; Of captures its own copy of the map, which it searches by string_view without building a
 * string. Get turns an unset variable into an empty string.
 */
#include "core/base/env.hpp"

#include <cstdlib>
#include <utility>

namespace brinwex::base {

Env Env::Process() {
  return Env([](std::string_view name) -> std::optional<std::string> {
    const char* v = std::getenv(std::string(name).c_str());
    if (v == nullptr) return std::nullopt;
    return std::string(v);
  });
}

Env Env::Of(std::map<std::string, std::string, std::less<>> vars) {
  return Env([vars = std::move(vars)](std::string_view name) -> std::optional<std::string> {
    auto it = vars.find(name);
    if (it == vars.end()) return std::nullopt;
    return it->second;
  });
}

std::optional<std::string> Env::Lookup(std::string_view name) const {
  // An Env built from an empty function reports every variable as unset.
  if (!lookup_) return std::nullopt;
  return lookup_(name);
}

// An empty value and an unset variable both give ""; only Lookup tells them apart.
std::string Env::Get(std::string_view name) const { return Lookup(name).value_or(std::string()); }

}  // namespace brinwex::base
