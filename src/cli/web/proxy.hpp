// Which proxy, if any, the sign-in's HTTPS requests go through, as command-
// line tools conventionally read it from the environment: HTTPS_PROXY (else
// https_proxy) names an http:// proxy, reached with CONNECT; NO_PROXY (else
// no_proxy) lists the hosts that are reached directly. Loopback hosts never
// go through a proxy. Errors never quote the proxy's user information.
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "cli/web/url.hpp"
#include "core/base/env.hpp"
#include "core/errors/error.hpp"

namespace brinwex::web {

struct Proxy {
  std::string host;  // without brackets for an IPv6 literal
  int port = 0;
  // From the address's "user:password@", percent-decoded; sent as
  // "Proxy-Authorization: Basic ..." when either is set.
  std::string user, password;
  bool hasUserinfo = false;
  // The address for messages, without its user information and through
  // the dashboard's sanitizer: "http://***@host:port" (ShownAddress).
  std::string Redacted() const;
  // "Basic <base64 of user:password>", or "" without user information.
  std::string Authorization() const;
};

struct ProxySettings {
  // HTTPS_PROXY / https_proxy as written ("" when unset or empty).
  std::string httpsProxy;
  // NO_PROXY / no_proxy as written.
  std::string noProxy;
  static ProxySettings FromEnv(const base::Env& env);
};

// Parses a proxy address: "http://[user[:password]@]host[:port][/]", or
// "host[:port]" meaning http://; the port defaults to 80. Another scheme
// (https://, socks5://) is refused, naming the proxy as
// ShownPathlessAddress shows its scheme and authority; so is a path, query
// or fragment.
errors::Result<Proxy> ParseProxy(std::string_view text);

// True when a request to host:port is to be sent directly according to
// the NO_PROXY list: comma-separated entries, each "*" (every host), a host
// name (that host and its subdomains), ".domain" or "*.domain" (subdomains
// only), an IP address or a CIDR block; a name or address may end in
// ":port", and then matches that port only. Case does not matter.
bool BypassesProxy(std::string_view noProxy, std::string_view host, int port);

// The proxy for a request to target, or none. Only https targets that are
// not loopback and not matched by NO_PROXY use one. A proxy address that
// cannot be used is an error.
errors::Result<std::optional<Proxy>> ProxyFor(const ProxySettings& settings, const URL& target);

}  // namespace brinwex::web
