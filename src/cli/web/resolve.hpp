// Host-name resolution for the sign-in's HTTP client: the one place that
// turns a host (the backend's, or the proxy's) into socket addresses, so
// that how names are resolved can change here alone. Failures are errors
// worded "lookup <host>: <cause>".
//
// Names are looked up in the hosts file (/etc/hosts, or the file that
// CARES_HOSTS names) and then in DNS, with the name servers, search domains
// and options of /etc/resolv.conf, by c-ares inside the process: never
// through the C library's name service switch, whose modules a statically
// linked brinwex could not load safely.
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "core/base/context.hpp"
#include "core/errors/error.hpp"

namespace brinwex::web {

struct Address {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = 0;
};

// What may be set in place of the system's resolver configuration (tests
// point it at a DNS server of their own).
struct ResolverOptions {
  // Name servers as "ip:port,ip:port"; empty: those of /etc/resolv.conf.
  std::string servers;
  // How long a DNS query waits for its answer, and how many times it is
  // sent; 0: resolv.conf's options (or the resolver's defaults).
  int timeoutMs = 0;
  int tries = 0;
};

// The addresses of host (a name or an IP literal) at port, in the order
// they should be tried; never empty on success.
errors::Result<std::vector<Address>> Resolve(const std::string& host, int port, const ResolverOptions& opts = {});

// The same, given up when ctx ends (its error, wrapped: "lookup <host>:
// context canceled") or at deadline ("lookup <host>: i/o timeout"), before
// the resolver's own timeouts and retries have run out.
errors::Result<std::vector<Address>> Resolve(const base::Context& ctx, const std::string& host, int port,
                                             base::Clock::time_point deadline, const ResolverOptions& opts = {});

}  // namespace brinwex::web
