// Pieces of TOML text shared by the reader and the writer of config.toml:
// quoting of keys and strings, and a parse check of written text.
#pragma once

#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace brinwex::config {

// A byte that may appear in a bare key: A-Z a-z 0-9 _ -.
bool tomlBareKeyChar(unsigned char c);
// A key as written: bare when it is made of bare-key bytes, else quoted.
std::string tomlKey(std::string_view key);
// A basic string with TOML escapes.
std::string tomlString(std::string_view s);
// No error when text parses as a TOML document.
errors::Error tomlParseCheck(std::string_view text);

}  // namespace brinwex::config
