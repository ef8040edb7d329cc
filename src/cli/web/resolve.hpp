// Host-name resolution for the sign-in's HTTP client: the one place that
// turns a host (the backend's, or the proxy's) into socket addresses, so
// that how names are resolved can change here alone. Failures are errors
// worded "lookup <host>: <cause>".
#pragma once

#include <sys/socket.h>

#include <string>
#include <vector>

#include "core/errors/error.hpp"

namespace brinwex::web {

struct Address {
  sockaddr_storage addr{};
  socklen_t len = 0;
  int family = 0;
};

// The addresses of host (a name or an IP literal) at port, in the order
// they should be tried; never empty on success.
errors::Result<std::vector<Address>> Resolve(const std::string& host, int port);

}  // namespace brinwex::web
