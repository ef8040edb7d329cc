/*
 * Decides whether an HTTPS request goes through an http proxy, and parses that proxy's address.
 * ProxyFor turns away non-https targets, unset settings, loopback hosts and hosts that match
 * NO_PROXY through BypassesProxy, and only then parses HTTPS_PROXY with ParseProxy. BypassesProxy
 * walks the comma-separated list and uses splitEntry, parseIP and inCIDR to compare ports, exact
 * addresses, CIDR blocks and name suffixes. Proxy's Redacted and Authorization turn a parsed proxy
 * into a message-safe address and a Basic credential.
 */
#include "cli/web/proxy.hpp"

#include <arpa/inet.h>
#include <openssl/evp.h>

#include <algorithm>
#include <cstring>

#include "core/base/text.hpp"

namespace brinwex::web {

using errors::Error;

namespace {

int hexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Percent-decoding of a URL's user information ("+" stays a plus).
errors::Result<std::string> unescapeUserinfo(std::string_view s) {
  std::string out;
  for (size_t i = 0; i < s.size(); i++) {
    if (s[i] != '%') {
      out += s[i];
      continue;
    }
    // Both hex digits must be present. For "%4" at i=0 with size 2, the test 2 < 2 fails and gives
    // -1, so the escape is refused. For "%41" it passes.
    int hi = i + 2 < s.size() ? hexDigit(s[i + 1]) : -1;
    int lo = i + 2 < s.size() ? hexDigit(s[i + 2]) : -1;
    if (hi < 0 || lo < 0) return Error::New("invalid escape in user information");
    // Two hex digits make one byte: "%41" gives 4*16+1 = 65.
    out += static_cast<char>(hi * 16 + lo);
    i += 2;
  }
  return out;
}

// An IPv4 or IPv6 address as bytes; false when text is not one.
bool parseIP(std::string_view text, unsigned char (&out)[16], int& family) {
  std::string s(text);
  if (inet_pton(AF_INET, s.c_str(), out) == 1) {
    family = AF_INET;
    return true;
  }
  if (inet_pton(AF_INET6, s.c_str(), out) == 1) {
    family = AF_INET6;
    return true;
  }
  return false;
}

// The host must parse as an address of the same family as the network. The prefix is then compared
// bit by bit.
bool inCIDR(std::string_view cidr, std::string_view host) {
  size_t slash = cidr.find('/');
  unsigned char net[16], ip[16];
  int netFamily = 0, ipFamily = 0;
  if (!parseIP(cidr.substr(0, slash), net, netFamily) || !parseIP(host, ip, ipFamily) || netFamily != ipFamily)
    return false;
  std::string_view bitsText = cidr.substr(slash + 1);
  // Allowing at most three digits keeps stoi in range before the family's maximum is checked.
  if (bitsText.empty() || bitsText.size() > 3 ||
      !std::all_of(bitsText.begin(), bitsText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return false;
  int bits = std::stoi(std::string(bitsText));
  int maxBits = netFamily == AF_INET ? 32 : 128;
  if (bits > maxBits) return false;
  for (int i = 0; i < bits; i++) {
    // For bits=20, i runs 0..19. Bytes 0 and 1 are compared whole, and for byte 2 only the masks
    // 0x80 down to 0x10 are checked, which is its top four bits.
    int mask = 0x80 >> (i % 8);
    if ((net[i / 8] & mask) != (ip[i / 8] & mask)) return false;
  }
  return true;
}

// One NO_PROXY entry split into its host part and its port (0: any).
void splitEntry(std::string_view entry, std::string_view& host, int& port) {
  host = entry;
  port = 0;
  std::string_view portText;
  // "[::1]:8080" gives host "::1" and port 8080. Without a closing bracket, the whole entry stays
  // the host and the port stays 0 (any).
  if (!entry.empty() && entry.front() == '[') {
    size_t close = entry.find(']');
    if (close == std::string_view::npos) return;
    host = entry.substr(1, close - 1);
    if (close + 1 < entry.size() && entry[close + 1] == ':') portText = entry.substr(close + 2);
  } else if (std::count(entry.begin(), entry.end(), ':') == 1) {
    size_t colon = entry.find(':');
    host = entry.substr(0, colon);
    portText = entry.substr(colon + 1);
  }
  // At most five digits keeps stoi in range. Port text that is not a number leaves port 0, which
  // matches any port.
  if (!portText.empty() && portText.size() <= 5 &&
      std::all_of(portText.begin(), portText.end(), [](char c) { return c >= '0' && c <= '9'; }))
    port = std::stoi(std::string(portText));
}

// localhost, 127.0.0.0/8 and ::1 in any spelling (IPv4-mapped included).
bool isLoopback(std::string_view host) {
  if (IsLoopbackHost(host)) return true;
  unsigned char ip[16];
  int family = 0;
  if (!parseIP(host, ip, family)) return false;
  if (family == AF_INET) return ip[0] == 127;
  static const unsigned char kLoopback6[16] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1};
  static const unsigned char kMapped[12] = {0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xff, 0xff};
  if (std::memcmp(ip, kLoopback6, 16) == 0) return true;
  // An IPv4-mapped address has ten zero bytes, then 0xff 0xff, then the IPv4 octets, so ip[12] is
  // the first octet.
  return std::memcmp(ip, kMapped, 12) == 0 && ip[12] == 127;
}

}  // namespace

std::string Proxy::Redacted() const {
  // A host with a colon is an IPv6 literal and gets brackets, so "::1" and 3128 give "[::1]:3128".
  std::string hostPort = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
  return ShownAddress("http://" + std::string(hasUserinfo ? "***@" : "") + hostPort);
}

std::string Proxy::Authorization() const {
  if (!hasUserinfo) return "";
  std::string plain = user + ":" + password;
  // Base64 takes 4 characters per 3 input bytes, rounded up, plus one byte for the terminator that
  // EVP_EncodeBlock writes. For example, "u:p" needs 4+1 = 5.
  std::string out(4 * ((plain.size() + 2) / 3) + 1, '\0');
  int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(plain.data()), static_cast<int>(plain.size()));
  // The returned count excludes that terminator.
  out.resize(static_cast<size_t>(n));
  return "Basic " + out;
}

ProxySettings ProxySettings::FromEnv(const base::Env& env) {
  auto first = [&](const char* a, const char* b) {
    std::string v = env.Get(a);
    // The uppercase variable wins. The lowercase one is read only when the uppercase one is empty.
    return v.empty() ? env.Get(b) : v;
  };
  return {first("HTTPS_PROXY", "https_proxy"), first("NO_PROXY", "no_proxy")};
}

errors::Result<Proxy> ParseProxy(std::string_view text) {
  std::string full = base::TrimSpace(text);
  // "host:port" and "user:pw@host:port" name an http:// proxy.
  if (full.find("://") == std::string::npos) full = "http://" + full;
  auto u = Parse(full);
  if (!u) return Error::New("invalid proxy address in HTTPS_PROXY: " + u.error().Text());
  // Named as written up to its authority: the address may be malformed
  // in a way that put part of the password into what parsed as the host.
  const std::string name = ShownPathlessAddress(full, true);
  Proxy p;
  p.host = u->host;
  // An address with no port uses 80.
  p.port = u->port.empty() ? 80 : u->PortNumber();
  p.hasUserinfo = !u->userinfo.empty();
  if (p.hasUserinfo) {
    size_t colon = u->userinfo.find(':');
    // The split is at the first colon, so the password may itself contain colons. With no colon,
    // the password is empty.
    auto user = unescapeUserinfo(std::string_view(u->userinfo).substr(0, colon));
    auto password = unescapeUserinfo(colon == std::string::npos ? "" : std::string_view(u->userinfo).substr(colon + 1));
    if (!user || !password) return Error::New("proxy " + name + ": invalid escape in user information");
    p.user = *user;
    p.password = *password;
  }
  if (u->scheme != "http")
    return Error::New("proxy " + name + ": unsupported proxy scheme " + base::Quote(u->scheme) +
                      " (only http:// proxies are supported)");
  if (u->host.empty()) return Error::New("proxy " + name + ": no host in proxy address");
  // A lone "/" is accepted as no path.
  if (!(u->path.empty() || u->path == "/") || u->hasQuery || u->hasFragment)
    return Error::New("proxy " + name + ": a proxy address has no path");
  return p;
}

bool BypassesProxy(std::string_view noProxy, std::string_view hostIn, int port) {
  std::string host = base::ToLowerASCII(hostIn);
  while (!host.empty() && host.back() == '.') host.pop_back();
  unsigned char ip[16];
  int family = 0;
  const bool hostIsIP = parseIP(host, ip, family);
  while (!noProxy.empty()) {
    size_t comma = noProxy.find(',');
    std::string raw = base::ToLowerASCII(base::TrimSpace(noProxy.substr(0, comma)));
    // The list is advanced before any check, so each continue moves on to the next entry.
    noProxy = comma == std::string_view::npos ? std::string_view() : noProxy.substr(comma + 1);
    if (raw.empty()) continue;
    if (raw == "*") return true;
    if (raw.find('/') != std::string::npos) {
      if (hostIsIP && inCIDR(raw, host)) return true;
      continue;
    }
    std::string_view entryHost;
    int entryPort = 0;
    splitEntry(raw, entryHost, entryPort);
    // The port is checked first; a mismatch skips the entry whatever its host.
    if (entryPort != 0 && entryPort != port) continue;
    std::string name(entryHost);
    while (!name.empty() && name.back() == '.') name.pop_back();
    unsigned char entryIP[16];
    int entryFamily = 0;
    if (parseIP(name, entryIP, entryFamily)) {
      // For IPv4, inet_pton fills only 4 bytes, so only those are compared.
      if (hostIsIP && entryFamily == family && std::memcmp(entryIP, ip, family == AF_INET ? 4 : 16) == 0) return true;
      continue;
    }
    // "*.example.com" becomes ".example.com", the subdomains-only form.
    if (name.rfind("*.", 0) == 0) name.erase(0, 1);
    if (name.empty() || name == ".") continue;
    if (name.front() == '.') {
      // Subdomains only.
      if (host.size() > name.size() && host.compare(host.size() - name.size(), name.size(), name) == 0) return true;
      continue;
    }
    if (host == name) return true;
    if (host.size() > name.size() && host.compare(host.size() - name.size(), name.size(), name) == 0 &&
        host[host.size() - name.size() - 1] == '.')
      return true;
  }
  return false;
}

errors::Result<std::optional<Proxy>> ProxyFor(const ProxySettings& settings, const URL& target) {
  // Targets that are not https, and empty or blank settings, are always sent directly.
  if (target.scheme != "https" || base::TrimSpace(settings.httpsProxy).empty()) return std::optional<Proxy>();
  if (isLoopback(target.host)) return std::optional<Proxy>();
  if (BypassesProxy(settings.noProxy, target.host, target.PortNumber())) return std::optional<Proxy>();
  // The proxy is parsed only after the bypass checks, so a malformed HTTPS_PROXY is an error only
  // for requests that would use it.
  auto p = ParseProxy(settings.httpsProxy);
  if (!p) return p.error();
  return std::optional<Proxy>(std::move(*p));
}

}  // namespace brinwex::web
