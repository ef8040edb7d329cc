/*
 * Parses web addresses into the URL record and writes them back as text. It also resolves a
 * redirect reference against a base, escapes and decodes query text, masks user information for
 * display, and checks that an address is https or loopback http. Parse is the hub:
 * ResolveReference, ShownAddress and CheckSecureAddress all call it, and ResolveReference then
 * normalizes paths with removeDotSegments. Parse splits in a fixed order: fragment, then scheme,
 * then query, then authority. ParseQuery and EncodeQuery pair QueryUnescape and QueryEscape over
 * the key-sorted Values map.
 */
#include "cli/web/url.hpp"

#include <algorithm>
#include <cctype>

#include "core/base/text.hpp"
#include "tui/sanitize.hpp"

namespace brinwex::web {

using errors::Error;

namespace {

// A scheme starts with a letter; later characters may also be digits, "+", "-" or ".". Parse uses
// this to decide whether the text before ":" is a scheme, and shown uses it to find "://".
bool isSchemeChar(char c, bool first) {
  if (std::isalpha(static_cast<unsigned char>(c))) return true;
  if (first) return false;
  return std::isdigit(static_cast<unsigned char>(c)) || c == '+' || c == '-' || c == '.';
}

// Rejects control bytes, space, DEL and delimiters. "/", "?", "#" and "@" are included because in
// a host they would mark a boundary of the authority. It is applied only to unbracketed hosts.
bool badHostByte(unsigned char c) {
  return c <= 0x20 || c == 0x7f || c == '"' || c == '<' || c == '>' || c == '\\' || c == '^' || c == '`' || c == '{' ||
         c == '|' || c == '}' || c == '/' || c == '?' || c == '#' || c == '@';
}

// True for an empty string too, so an empty port passes the digit check in Parse.
bool allDigits(std::string_view s) {
  return std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// RFC 3986 5.2.4: "/a/b/../c/./d" -> "/a/c/d".
std::string removeDotSegments(std::string_view in) {
  // The segments are views into in; nothing is copied until they are joined below.
  std::vector<std::string_view> out;
  bool absolute = !in.empty() && in.front() == '/';
  bool trailing = false;
  size_t i = absolute ? 1 : 0;
  // The loop runs while i <= size so that a trailing "/" yields a final empty segment: "/a/" gives
  // "a" and "", and they rejoin as "/a/".
  while (i <= in.size()) {
    size_t slash = in.find('/', i);
    std::string_view seg = in.substr(i, slash == std::string_view::npos ? std::string_view::npos : slash - i);
    trailing = false;
    // At the root there is nothing to pop, so "/../a" gives "/a". trailing is set so that
    // "/a/b/.." becomes "/a/" rather than "/a".
    if (seg == "..") {
      if (!out.empty()) out.pop_back();
      trailing = true;
    } else if (seg == ".") {
      trailing = true;
    } else {
      out.push_back(seg);
    }
    if (slash == std::string_view::npos) break;
    i = slash + 1;
  }
  std::string path = absolute ? "/" : "";
  for (size_t k = 0; k < out.size(); k++) {
    if (k) path += "/";
    path += out[k];
  }
  // trailing is reset for every segment, so only a last "." or ".." adds the slash.
  if (trailing && (path.empty() || path.back() != '/')) path += "/";
  return path;
}

}  // namespace

// A ref that does not parse fails the whole resolution.
errors::Result<URL> ResolveReference(const URL& base, std::string_view ref) {
  auto r = Parse(ref);
  if (!r) return r.error();
  URL out;
  if (!r->scheme.empty()) {
    out = *r;
    out.path = removeDotSegments(out.path);
  } else if (ref.substr(0, 2) == "//") {
    out = *r;
    out.scheme = base.scheme;
    out.path = removeDotSegments(out.path);
  } else {
    // A relative ref keeps base's scheme, userinfo, host and port, and takes ref's query.
    out = base;
    out.hasQuery = r->hasQuery;
    out.rawQuery = r->rawQuery;
    // A "?q" ref replaces only the query. An empty ref (or one with only a fragment) keeps base's
    // path and query.
    if (r->path.empty()) {
      if (!r->hasQuery) {
        out.hasQuery = base.hasQuery;
        out.rawQuery = base.rawQuery;
      }
    } else if (r->path.front() == '/') {
      out.path = removeDotSegments(r->path);
    } else {
      // Merging keeps base's path through its last "/": base "/a/b" with "c" gives "/a/c". A base
      // with a host but no "/" in its path gets "/", so "c" becomes "/c".
      std::string dir = base.path.substr(0, base.path.rfind('/') == std::string::npos ? 0 : base.path.rfind('/') + 1);
      if (dir.empty() && !base.host.empty()) dir = "/";
      out.path = removeDotSegments(dir + r->path);
    }
  }
  // Cleared in every branch, including for absolute refs that carry a fragment.
  out.fragment.clear();
  out.hasFragment = false;
  return out;
}

std::string URL::HostPort() const {
  // Parse strips brackets from IPv6 literals, so any ":" in host is taken as one and the brackets
  // are put back.
  std::string h = host.find(':') != std::string::npos ? "[" + host + "]" : host;
  return port.empty() ? h : h + ":" + port;
}

int URL::PortNumber() const {
  // Parse only admits digit strings up to 65535, so stoi here cannot overflow. Every scheme other
  // than https defaults to 80.
  if (!port.empty() && port.size() <= 5) return std::stoi(port);
  return scheme == "https" ? 443 : 80;
}

std::string URL::String() const {
  std::string out;
  if (!scheme.empty()) out += scheme + ":";
  // "//" is written whenever there is a scheme, even with an empty host.
  if (!scheme.empty() || !host.empty()) {
    out += "//";
    if (!userinfo.empty()) out += userinfo + "@";
    out += HostPort();
  }
  out += path;
  // hasQuery keeps "x?" (an empty query) distinct from "x" (no query); hasFragment does the same
  // for "#".
  if (hasQuery) out += "?" + rawQuery;
  if (hasFragment) out += "#" + fragment;
  return out;
}

errors::Result<URL> Parse(std::string_view text) {
  for (unsigned char c : text)
    if (c < 0x20 || c == 0x7f) return Error::New("invalid control character in URL");
  URL u;
  std::string_view rest = text;
  // The fragment is split off first, so a ":" or "?" after "#" never counts as a scheme or query.
  if (auto hash = rest.find('#'); hash != std::string_view::npos) {
    u.fragment = std::string(rest.substr(hash + 1));
    u.hasFragment = true;
    rest = rest.substr(0, hash);
  }
  // The scan stops at the first non-scheme character, so "a/b:c" has no scheme.
  // "example.com:443/x", however, yields scheme "example.com" and path "443/x".
  for (size_t i = 0; i < rest.size(); i++) {
    char c = rest[i];
    if (c == ':') {
      if (i == 0) return Error::New("missing protocol scheme");
      u.scheme = base::ToLowerASCII(rest.substr(0, i));
      rest = rest.substr(i + 1);
      break;
    }
    if (!isSchemeChar(c, i == 0)) break;
  }
  // The query is split before the authority, so a "?" ends the authority as well.
  if (auto q = rest.find('?'); q != std::string_view::npos) {
    u.rawQuery = std::string(rest.substr(q + 1));
    u.hasQuery = true;
    rest = rest.substr(0, q);
  }
  if (rest.substr(0, 2) == "//") {
    rest = rest.substr(2);
    size_t slash = rest.find('/');
    std::string_view authority = rest.substr(0, slash);
    rest = slash == std::string_view::npos ? std::string_view() : rest.substr(slash);
    // rfind lets user information hold "@": "a@b@host" gives userinfo "a@b" and host "host".
    if (auto at = authority.rfind('@'); at != std::string_view::npos) {
      u.userinfo = std::string(authority.substr(0, at));
      authority = authority.substr(at + 1);
    }
    std::string_view hostPart = authority;
    std::string_view portPart;
    bool hasPort = false;
    // After "]", only ":port" or nothing may follow; "[::1]x" is an invalid port.
    bool bracketed = !authority.empty() && authority[0] == '[';
    if (bracketed) {
      auto close = authority.find(']');
      if (close == std::string_view::npos) return Error::New("invalid IPv6 host");
      hostPart = authority.substr(1, close - 1);
      std::string_view after = authority.substr(close + 1);
      if (!after.empty()) {
        if (after[0] != ':') return Error::New("invalid port");
        portPart = after.substr(1);
        hasPort = true;
      }
      for (char c : hostPart)
        if (!std::isxdigit(static_cast<unsigned char>(c)) && c != ':' && c != '.' && c != '%')
          return Error::New("invalid IPv6 host");
    } else if (auto colon = authority.rfind(':'); colon != std::string_view::npos) {
      hostPart = authority.substr(0, colon);
      portPart = authority.substr(colon + 1);
      hasPort = true;
    }
    // The length check runs before stoi, so stoi never sees a long digit string. "99999" passes
    // the length check but fails as above 65535; an empty port is accepted.
    if (hasPort && (!allDigits(portPart) || portPart.size() > 5 ||
                    (!portPart.empty() && std::stoi(std::string(portPart)) > 65535)))
      return Error::New("invalid port");
    // Bracketed hosts were already restricted to hex digits, ":", "." and "%".
    for (char c : hostPart)
      if (!bracketed && badHostByte(static_cast<unsigned char>(c))) return Error::New("invalid character in host");
    u.host = std::string(hostPart);
    u.port = std::string(portPart);
  }
  // The path is kept verbatim, without percent-decoding.
  u.path = std::string(rest);
  return u;
}

// Bytes below 0x20 are not escaped here, but Parse rejects them. "%" stays as is, so "a b%41"
// becomes "a%20b%41".
std::string EscapeForRequest(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (c == ' ' || c > 0x7e) {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    } else {
      out += static_cast<char>(c);
    }
  }
  return out;
}

namespace {

// ShownAddress's work; with toLastAt, user information may run up to the
// last "@", else it ends with the authority.
std::string shown(std::string_view address, bool originOnly, bool toLastAt) {
  // What may be user information begins after "scheme://" or a leading
  // "//"; without either, at the start ("user:password@host" has no scheme).
  size_t start = 0;
  // For "user:pass@host" the scan stops at ":" because it is not a scheme character, so start
  // stays 0.
  for (size_t i = 0; i < address.size() && isSchemeChar(address[i], i == 0); i++)
    if (address.substr(i + 1, 3) == "://") {
      start = i + 4;
      break;
    }
  if (start == 0 && address.substr(0, 2) == "//") start = 2;
  std::string out(address.substr(0, start));
  std::string_view rest = address.substr(start);
  std::string_view userinfoEnd = toLastAt ? rest : rest.substr(0, rest.find_first_of("/?#"));
  if (size_t at = userinfoEnd.rfind('@'); at != std::string_view::npos) {
    out += "***@";
    rest.remove_prefix(at + 1);
  }
  if (originOnly) rest = rest.substr(0, rest.find_first_of("/?#"));
  out += rest;
  return tui::Sanitize(out);
}

}  // namespace

std::string ShownAddress(std::string_view address, bool originOnly) {
  // toLastAt is used exactly when the address fails to parse.
  return shown(address, originOnly, !Parse(address).ok());
}

std::string ShownPathlessAddress(std::string_view address, bool originOnly) { return shown(address, originOnly, true); }

// "a b&c" becomes "a+b%26c".
std::string QueryEscape(std::string_view s) {
  static const char* hex = "0123456789ABCDEF";
  std::string out;
  out.reserve(s.size());
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else if (c == ' ') {
      out += '+';
    } else {
      out += '%';
      out += hex[c >> 4];
      out += hex[c & 15];
    }
  }
  return out;
}

// The "%" must be followed by two hex digits: "%4" at the end fails. "%2B" gives "+", while "+"
// gives a space. A decoded byte may be any value, NUL included.
errors::Result<std::string> QueryUnescape(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); i++) {
    char c = s[i];
    if (c == '+') {
      out += ' ';
    } else if (c == '%') {
      if (i + 2 >= s.size()) return Error::New("invalid URL escape");
      int hi = base::HexDigit(s[i + 1]);
      int lo = base::HexDigit(s[i + 2]);
      if (hi < 0 || lo < 0) return Error::New("invalid URL escape");
      out += static_cast<char>(hi * 16 + lo);
      i += 2;
    } else {
      out += c;
    }
  }
  return out;
}

// Pairs holding ";" and empty pairs are skipped. A pair without "=" gets an empty value, and a
// repeated key appends: "a=1&a=2&b" gives a:["1","2"], b:[""].
Values ParseQuery(std::string_view rawQuery) {
  Values v;
  while (!rawQuery.empty()) {
    size_t amp = rawQuery.find('&');
    std::string_view pair = rawQuery.substr(0, amp);
    rawQuery = amp == std::string_view::npos ? std::string_view() : rawQuery.substr(amp + 1);
    if (pair.empty() || pair.find(';') != std::string_view::npos) continue;
    size_t eq = pair.find('=');
    auto key = QueryUnescape(pair.substr(0, eq));
    auto val = QueryUnescape(eq == std::string_view::npos ? std::string_view() : pair.substr(eq + 1));
    if (!key || !val) continue;
    v[*key].push_back(*val);
  }
  return v;
}

// Keys come out in map order; a key whose vector is empty writes nothing.
std::string EncodeQuery(const Values& v) {
  std::string out;
  for (const auto& [key, vals] : v) {
    for (const auto& val : vals) {
      if (!out.empty()) out += '&';
      out += QueryEscape(key) + "=" + QueryEscape(val);
    }
  }
  return out;
}

// Lowercased first, so "LOCALHOST" matches. "::1" matches only in that exact spelling.
bool IsLoopbackHost(std::string_view host) {
  std::string h = base::ToLowerASCII(host);
  if (h == "localhost" || h == "::1") return true;
  if (h.rfind("127.", 0) != 0) return false;
  // Four decimal parts of at most three digits each.
  int parts = 0;
  size_t i = 0;
  while (i <= h.size()) {
    size_t dot = h.find('.', i);
    std::string_view part = std::string_view(h).substr(i, dot == std::string::npos ? std::string::npos : dot - i);
    // Every part must be one to three digits and at most 255. "127.1" has two parts and
    // "127.0.0.1." ends in an empty part, so both fail.
    if (part.empty() || part.size() > 3 || !allDigits(part) || std::stoi(std::string(part)) > 255) return false;
    parts++;
    if (dot == std::string::npos) break;
    i = dot + 1;
  }
  return parts == 4;
}

errors::Error CheckSecureAddress(std::string_view what, std::string_view address) {
  auto u = Parse(address);
  if (!u) return Error::New(std::string(what) + ": invalid address: " + u.error().Text());
  if (u->host.empty() || u->scheme.empty())
    return Error::New(std::string(what) + ": address must be an absolute https:// URL");
  if (u->scheme == "https") return {};
  if (u->scheme == "http" && IsLoopbackHost(u->host)) return {};
  return Error::New(std::string(what) + ": refusing " + ShownAddress(address, true) +
                    ": only https:// is allowed (plain http:// only for 127.0.0.1, ::1 or localhost)");
}

}  // namespace brinwex::web
