// The head of one HTTP/1.1 request as the sign-in's loopback listener reads
// it: request line and header lines, parsed without any I/O so that it can
// be tested alone. A head that is not HTTP is the error "bad request".
#pragma once

#include <string>
#include <string_view>

#include "cli/web/http.hpp"
#include "core/errors/error.hpp"

namespace brinwex::login {

struct RequestHead {
  std::string method;
  std::string path;      // the target before "?"
  std::string rawQuery;  // after "?"
  web::Headers headers;  // names and values trimmed of spaces and tabs
};

// Parses head: "METHOD target HTTP/x.y" and the header lines, each ending
// in "\r\n", up to the empty line (which may be left out).
errors::Result<RequestHead> ParseRequestHead(std::string_view head);

}  // namespace brinwex::login
