// Test helper: terminal text with its escapes made readable, so goldens
// show exactly which sequences were written ("\e[1m" for ESC "[1m").
#pragma once

#include <string>
#include <string_view>

namespace brinwex::testing {

inline std::string Visible(std::string_view s) {
  std::string out;
  for (char c : s) {
    if (c == '\x1b') {
      out += "\\e";
    } else {
      out.push_back(c);
    }
  }
  return out;
}

}  // namespace brinwex::testing
