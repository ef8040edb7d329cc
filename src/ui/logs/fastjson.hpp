// A fast path for the common shape of a service log line: one flat JSON
// object whose strings are plain printable ASCII without escapes and whose
// other values are numbers, true, false or null. It decodes only what it
// is sure the full codec (types::DecodeInto) would decode the same way, and
// declines everything else (escapes, other bytes, nesting, a wrong member
// type, a bad time), which the caller then hands to the full codec.
// Internal to logs.
#pragma once

#include <string_view>
#include <version>

#include "ui/logs/entry.hpp"

namespace brinwex::logs::internal {

// Whether the fast path reads floating-point members itself (it needs the
// standard library's floating-point from_chars); otherwise a line with one
// goes to the full codec.
#if defined(__cpp_lib_to_chars) && __cpp_lib_to_chars >= 201611L
inline constexpr bool kFastPathReadsFloats = true;
#else
inline constexpr bool kFastPathReadsFloats = false;
#endif

// True when text was decoded into out; false: undecided, out unspecified.
bool decodeEntryFast(std::string_view text, Entry& out);

}  // namespace brinwex::logs::internal
