#include "cli/web/resolve.hpp"

#include <netdb.h>

#include <cstring>
#include <memory>

namespace brinwex::web {

errors::Result<std::vector<Address>> Resolve(const std::string& host, int port) {
  addrinfo hints{};
  hints.ai_family = AF_UNSPEC;
  hints.ai_socktype = SOCK_STREAM;
  addrinfo* res = nullptr;
  std::string service = std::to_string(port);
  int rc = ::getaddrinfo(host.c_str(), service.c_str(), &hints, &res);
  if (rc != 0) return errors::Error::New("lookup " + host + ": " + gai_strerror(rc));
  std::unique_ptr<addrinfo, void (*)(addrinfo*)> hold(res, ::freeaddrinfo);
  std::vector<Address> out;
  for (addrinfo* a = res; a; a = a->ai_next) {
    if (a->ai_addrlen > sizeof(sockaddr_storage)) continue;
    Address addr;
    std::memcpy(&addr.addr, a->ai_addr, a->ai_addrlen);
    addr.len = a->ai_addrlen;
    addr.family = a->ai_family;
    out.push_back(addr);
  }
  if (out.empty()) return errors::Error::New("lookup " + host + ": no address");
  return out;
}

}  // namespace brinwex::web
