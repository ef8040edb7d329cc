// Web addresses as the sign-in needs them: a small URL parser (scheme,
// host, port, path, query, fragment), Go-style form encoding of a query
// (keys sorted), and the rule for the addresses of the product's backend
// and sign-in page: "https://" always, plain "http://" only for a loopback
// host. Failures are errors that name the address's part, never its query.
#pragma once

#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error.hpp"

namespace brinwex::web {

struct URL {
  std::string scheme;    // lower case, without "://"
  std::string userinfo;  // before "@", as written
  std::string host;      // as written, without brackets for IPv6 literals
  std::string port;      // digits, or empty
  std::string path;      // as written (may be empty)
  std::string rawQuery;  // after "?", as written
  std::string fragment;  // after "#", as written
  bool hasQuery = false;
  bool hasFragment = false;

  // "host" or "host:port", with brackets around an IPv6 literal.
  std::string HostPort() const;
  // The port number: the given one, else 443 for https and 80 for http.
  int PortNumber() const;
  // The whole address again.
  std::string String() const;
};

// Parses an absolute or relative address. Errors: "invalid control
// character in URL" (a byte below 0x20 or DEL anywhere: it could end a
// request line or a header), "missing protocol scheme", "invalid port",
// "invalid character in host", "invalid IPv6 host".
errors::Result<URL> Parse(std::string_view text);

// A path or query as a request line carries it: spaces and bytes above
// 0x7E percent-encoded, as browsers and curl send them; everything else,
// escapes already there included, as it is.
std::string EscapeForRequest(std::string_view s);

// An address (perhaps malformed) as messages show it: user information
// becomes "***", and every character goes through the dashboard's sanitizer
// (tui::Sanitize). User information begins after "scheme://" (or a leading
// "//", or at the start without either). In an address that parses it ends
// at the last "@" of the authority, which ends at the first "/", "?" or "#",
// so the host shown is the one a request reaches and an "@" in the path or
// query stays; in one that does not, nothing was reached and a password may
// hold an unescaped "/", "?" or "#", so it ends at the last "@". With
// originOnly, only the scheme and authority are kept: no path, query or
// fragment.
std::string ShownAddress(std::string_view address, bool originOnly = false);

// ShownAddress for an address that has no path, query or fragment when it
// is right (a proxy's): a "/", "?" or "#" before an "@" there can only be
// part of a password, so everything up to the last "@" is hidden, whether
// or not the address parses.
std::string ShownPathlessAddress(std::string_view address, bool originOnly = false);

// The address that ref (a redirect's Location: absolute, "//host/...",
// "/path", "path" or "?query") names when read against base (RFC 3986
// reference resolution, dot segments removed). The fragment is dropped.
errors::Result<URL> ResolveReference(const URL& base, std::string_view ref);

// Go's url.QueryEscape: unreserved bytes stay, space becomes "+", the rest %XX.
std::string QueryEscape(std::string_view s);
// Reverses QueryEscape ("+" is a space); malformed escapes are an error.
errors::Result<std::string> QueryUnescape(std::string_view s);

// A query as keys with their values in order (Go's url.Values).
using Values = std::map<std::string, std::vector<std::string>>;
// Pairs that do not unescape are skipped, like Go's ParseQuery does.
Values ParseQuery(std::string_view rawQuery);
// "k=v&k2=v2" with keys sorted and values in their order.
std::string EncodeQuery(const Values& v);

// True for 127.0.0.1 (any 127.x.y.z), ::1 and localhost.
bool IsLoopbackHost(std::string_view host);

// Checks an address the sign-in sends requests to or shows in a browser:
// scheme "https" with a host, or "http" with a loopback host. The error
// names `what` and the scheme and host only (ShownAddress).
errors::Error CheckSecureAddress(std::string_view what, std::string_view address);

}  // namespace brinwex::web
