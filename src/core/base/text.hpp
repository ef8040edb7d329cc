// Go-compatible text helpers: %q quoting and durations ("200ms", "1.6s",
// "5m0s"), so that messages and flags read exactly as the system's texts.
#pragma once

#include <chrono>
#include <cstdint>
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace brinwex::base {

// Double-quoted with Go's escapes: \a \b \f \n \r \t \v \\ \", printable
// code points as they are, others as \uXXXX / \UXXXXXXXX, invalid bytes \xNN.
std::string Quote(std::string_view s);

// One code point as Quote escapes it when it does not print: \xNN below
// U+0080, \uXXXX up to U+FFFF, \UXXXXXXXX above, in lower-case hexadecimal.
std::string EscapeRune(char32_t r);

// s without the ASCII white space (space, \t \n \v \f \r) at either end.
std::string TrimSpace(std::string_view s);

// s with the ASCII letters A-Z in lower case; every other byte as it is.
std::string ToLowerASCII(std::string_view s);

// The value 0-15 of one hexadecimal digit (0-9, a-f, A-F); -1 for any
// other byte.
int HexDigit(char c);

// Go's unicode.IsPrint for one code point.
bool IsPrint(char32_t r);

// Go's time.Duration text form: "0s", "1.5µs", "200ms", "1.6s", "5m0s", "1h2m3s".
std::string FormatDuration(std::chrono::nanoseconds d);

// Go's time.ParseDuration: "300ms", "-1.5h", "2h45m"; units ns us µs ms s m h.
errors::Result<std::chrono::nanoseconds> ParseDuration(std::string_view s);

}  // namespace brinwex::base
