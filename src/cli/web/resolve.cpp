#include "cli/web/resolve.hpp"

#include <arpa/inet.h>
#include <ares.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>

namespace brinwex::web {

namespace {

// The words the C library's resolver uses for the same outcomes, so that a
// failed lookup reads as it always has.
std::string aresCause(int status) {
  switch (status) {
    case ARES_ENOTFOUND:
      return "Name or service not known";
    case ARES_ENODATA:
      return "No address associated with hostname";
    case ARES_ETIMEOUT:
    case ARES_ECONNREFUSED:
    case ARES_ESERVFAIL:
    case ARES_EREFUSED:
      return "Temporary failure in name resolution";
    default:
      return ares_strerror(status);
  }
}

struct AresChannelFree {
  void operator()(ares_channeldata* c) const { ares_destroy(c); }
};
using AresChannel = std::unique_ptr<ares_channeldata, AresChannelFree>;

struct PendingLookup {
  bool done = false;
  int status = ARES_SUCCESS;
  std::vector<Address> out;
  int port = 0;
};

void onAddrinfo(void* arg, int status, int /*timeouts*/, ares_addrinfo* res) {
  auto* l = static_cast<PendingLookup*>(arg);
  l->done = true;
  l->status = status;
  if (!res) return;
  for (ares_addrinfo_node* n = res->nodes; n; n = n->ai_next) {
    if (n->ai_addrlen > sizeof(sockaddr_storage)) continue;
    if (n->ai_family != AF_INET && n->ai_family != AF_INET6) continue;
    Address a;
    std::memcpy(&a.addr, n->ai_addr, n->ai_addrlen);
    a.len = n->ai_addrlen;
    a.family = n->ai_family;
    // The port is set here: no service name is ever looked up.
    if (a.family == AF_INET)
      reinterpret_cast<sockaddr_in*>(&a.addr)->sin_port = htons(static_cast<uint16_t>(l->port));
    else
      reinterpret_cast<sockaddr_in6*>(&a.addr)->sin6_port = htons(static_cast<uint16_t>(l->port));
    l->out.push_back(a);
  }
  ares_freeaddrinfo(res);
}

// Runs the channel's queries until the lookup has its answer; c-ares keeps
// its own timeouts and retries. The lookup is cancelled when ctx ends or
// the deadline passes (its error then says which), checked at least every
// tenth of a second.
errors::Error runUntilAnswered(ares_channel ch, PendingLookup& l, const base::Context& ctx,
                               base::Clock::time_point deadline) {
  while (!l.done) {
    errors::Error stop = ctx.Err();
    if (!stop && base::Clock::now() >= deadline) stop = errors::Error::New("i/o timeout");
    ares_socket_t socks[ARES_GETSOCK_MAXNUM];
    int bits = ares_getsock(ch, socks, ARES_GETSOCK_MAXNUM);
    pollfd fds[ARES_GETSOCK_MAXNUM];
    nfds_t n = 0;
    for (int i = 0; i < ARES_GETSOCK_MAXNUM; i++) {
      short events = 0;
      if (ARES_GETSOCK_READABLE(bits, i)) events |= POLLIN;
      if (ARES_GETSOCK_WRITABLE(bits, i)) events |= POLLOUT;
      if (events) fds[n++] = pollfd{socks[i], events, 0};
    }
    timeval tv{};
    timeval* left = ares_timeout(ch, nullptr, &tv);
    if (!stop && !left && n == 0) stop = errors::Error::New("no query in flight");  // never expected
    if (stop) {
      ares_cancel(ch);  // the callback runs, with ARES_ECANCELLED
      l.done = true;
      return stop;
    }
    long long ms = left ? left->tv_sec * 1000LL + (left->tv_usec + 999) / 1000 : 100;
    auto untilDeadline = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - base::Clock::now()).count();
    ms = std::max(0LL, std::min({ms, static_cast<long long>(untilDeadline) + 1, 100LL}));
    int ready = ::poll(fds, n, static_cast<int>(ms));
    if (ready < 0) {
      if (errno == EINTR) continue;
      ready = 0;
    }
    if (ready == 0) {
      ares_process_fd(ch, ARES_SOCKET_BAD, ARES_SOCKET_BAD);  // timeouts only
      continue;
    }
    for (nfds_t i = 0; i < n; i++) {
      if (!fds[i].revents) continue;
      bool in = fds[i].revents & (POLLIN | POLLERR | POLLHUP);
      bool out = fds[i].revents & (POLLOUT | POLLERR | POLLHUP);
      ares_process_fd(ch, in ? fds[i].fd : ARES_SOCKET_BAD, out ? fds[i].fd : ARES_SOCKET_BAD);
    }
  }
  return {};
}

// host as an IPv4 or IPv6 address (one with a zone, "fe80::1%eth0", too),
// which needs no lookup.
bool literal(const std::string& host, int port, Address& a) {
  auto* sin = reinterpret_cast<sockaddr_in*>(&a.addr);
  if (inet_pton(AF_INET, host.c_str(), &sin->sin_addr) == 1) {
    sin->sin_family = AF_INET;
    sin->sin_port = htons(static_cast<uint16_t>(port));
    a.len = sizeof(sockaddr_in);
    a.family = AF_INET;
    return true;
  }
  auto* sin6 = reinterpret_cast<sockaddr_in6*>(&a.addr);
  size_t percent = host.find('%');
  std::string ip = host.substr(0, percent);
  if (inet_pton(AF_INET6, ip.c_str(), &sin6->sin6_addr) != 1) return false;
  if (percent != std::string::npos) {
    std::string zone = host.substr(percent + 1);
    unsigned index = if_nametoindex(zone.c_str());
    if (index == 0 && !zone.empty() && zone.find_first_not_of("0123456789") == std::string::npos)
      index = static_cast<unsigned>(std::strtoul(zone.c_str(), nullptr, 10));
    if (index == 0) return false;
    sin6->sin6_scope_id = index;
  }
  sin6->sin6_family = AF_INET6;
  sin6->sin6_port = htons(static_cast<uint16_t>(port));
  a.len = sizeof(sockaddr_in6);
  a.family = AF_INET6;
  return true;
}

// "localhost" (any case, with or without the final dot) is the loopback
// address without a lookup, as RFC 6761 asks of resolvers: IPv6's first, as
// the usual address ordering puts it.
bool isLocalhost(std::string host) {
  if (!host.empty() && host.back() == '.') host.pop_back();
  if (host.size() != 9) return false;
  for (char& c : host) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return host == "localhost";
}

std::vector<Address> loopback(int port) {
  Address v6, v4;
  literal("::1", port, v6);
  literal("127.0.0.1", port, v4);
  return {v6, v4};
}

}  // namespace

errors::Result<std::vector<Address>> Resolve(const std::string& host, int port, const ResolverOptions& opts) {
  return Resolve(base::Context::Background(), host, port, base::Clock::time_point::max(), opts);
}

errors::Result<std::vector<Address>> Resolve(const base::Context& ctx, const std::string& host, int port,
                                             base::Clock::time_point deadline, const ResolverOptions& opts) {
  if (Address a; literal(host, port, a)) return std::vector<Address>{a};
  if (isLocalhost(host)) return loopback(port);

  static const int libraryStatus = ares_library_init(ARES_LIB_INIT_ALL);
  if (libraryStatus != ARES_SUCCESS) return errors::Error::New("lookup " + host + ": " + ares_strerror(libraryStatus));

  // Declared before the channel, so that it outlives it: destroying the
  // channel ends any query still open with a call of its callback, which
  // writes here.
  PendingLookup l;
  l.port = port;
  ares_options o{};
  int mask = ARES_OPT_LOOKUPS;
  // The hosts file first, then DNS, whatever nsswitch.conf or host.conf say.
  char lookups[] = "fb";
  o.lookups = lookups;
  if (opts.timeoutMs > 0) {
    o.timeout = opts.timeoutMs;
    mask |= ARES_OPT_TIMEOUTMS;
  }
  if (opts.tries > 0) {
    o.tries = opts.tries;
    mask |= ARES_OPT_TRIES;
  }
  ares_channel raw = nullptr;
  int rc = ares_init_options(&raw, &o, mask);
  if (rc != ARES_SUCCESS) return errors::Error::New("lookup " + host + ": " + aresCause(rc));
  AresChannel ch(raw);
  if (!opts.servers.empty()) {
    rc = ares_set_servers_ports_csv(raw, opts.servers.c_str());
    if (rc != ARES_SUCCESS) return errors::Error::New("lookup " + host + ": name servers: " + ares_strerror(rc));
  }

  ares_addrinfo_hints hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  // CARES_HOSTS, when set, names the hosts file in place of /etc/hosts.
  hints.ai_flags = ARES_AI_ENVHOSTS;
  ares_getaddrinfo(raw, host.c_str(), nullptr, &hints, onAddrinfo, &l);
  if (errors::Error err = runUntilAnswered(raw, l, ctx, deadline))
    return errors::Error::Wrapping("lookup " + host + ": " + err.Text(), err);
  if (l.status != ARES_SUCCESS) return errors::Error::New("lookup " + host + ": " + aresCause(l.status));
  if (l.out.empty()) return errors::Error::New("lookup " + host + ": no address");
  return l.out;
}

}  // namespace brinwex::web
