// A look at TOML text before toml++ parses it, for inputs that are not TOML
// and that toml++ 3.3 does not survive, or that no reader should walk:
//   - a control character other than tab, line feed and carriage return
//     (toml++ asserts on a NUL inside a table header);
//   - a byte outside ASCII anywhere but in a string or a comment (toml++
//     reaches __builtin_unreachable on U+FEFE, U+03A5, U+3001 ... where it
//     expects white space); a UTF-8 byte order mark at the very start is
//     allowed, as toml++ skips it;
//   - nesting past what a tree kMaxTomlDepth levels deep can be written
//     with: every table header part counts two levels (it may name an array
//     of tables and its last table), every dotted key part one, every array
//     and every table inside an array one (toml++ recurses per level without
//     a limit for keys and headers, and so do the walks over a decoded
//     value).
// One pass, no allocation; a document it accepts may still be invalid TOML
// for the parser to report, or a tree deeper than kMaxTomlDepth for the
// reader to refuse after parsing.
#pragma once

#include <string_view>

#include "core/errors/error.hpp"

namespace brinwex::config {

// The deepest node a configuration may hold (the root table is level 0,
// "schema_version" level 1). Deep enough for any real configuration, and
// shallow enough that an engine override read at any depth is written back
// as inline TOML that toml++ reads again (it refuses values nested deeper
// than 256) and that this guard lets through.
inline constexpr int kMaxTomlDepth = 64;

// No error when text may be handed to toml++; else "toml: line L, column C:
// <what>", worded like the parser's own errors.
errors::Error tomlGuard(std::string_view text);

}  // namespace brinwex::config
