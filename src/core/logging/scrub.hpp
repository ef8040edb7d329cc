// Text scrubbing for everything the dashboard logger writes and for the
// `debug` report: bearer and API tokens, JSON web tokens and OAuth markers
// become "***", IPv4/IPv6-like addresses "<ip-redacted>", home-directory
// user names "~" and e-mail addresses "<email-redacted>". Pure functions,
// safe from any thread; the patterns are compiled once, on first use.
#pragma once

#include <string>
#include <string_view>

namespace brinwex::logging {

// A scrubbed copy of text (any bytes; not required to be UTF-8).
std::string ScrubBytes(std::string_view text);
std::string ScrubString(std::string_view text);

// The same result through the plain sequence of one replacement pass per
// pattern, without skipping patterns that cannot match. ScrubString must
// always equal it; kept for tests and benchmarks.
std::string ScrubStringSequential(std::string_view text);

}  // namespace brinwex::logging
