/*
 * Parses the request line by its first and last spaces, then walks the header lines until an empty
 * line or the end of the text.
 */
#include "cli/login/request_head.hpp"

#include "core/base/text.hpp"

namespace brinwex::login {

errors::Result<RequestHead> ParseRequestHead(std::string_view head) {
  const auto bad = [] { return errors::Error::New("bad request"); };
  RequestHead req;
  size_t lineEnd = head.find("\r\n");
  std::string_view line = head.substr(0, lineEnd);
  size_t sp1 = line.find(' ');
  size_t sp2 = line.rfind(' ');
  // Example: "POST /callback?state=x HTTP/1.1" gives method POST, path /callback and rawQuery
  // state=x; a line with one space or without an HTTP/ version is rejected.
  if (sp1 == std::string_view::npos || sp2 == sp1 || line.substr(sp2 + 1).substr(0, 5) != "HTTP/") return bad();
  req.method = std::string(line.substr(0, sp1));
  std::string_view target = line.substr(sp1 + 1, sp2 - sp1 - 1);
  size_t q = target.find('?');
  req.path = std::string(target.substr(0, q));
  if (q != std::string_view::npos) req.rawQuery = std::string(target.substr(q + 1));
  std::string_view rest = lineEnd == std::string_view::npos ? std::string_view() : head.substr(lineEnd + 2);
  while (!rest.empty()) {
    size_t end = rest.find("\r\n");
    std::string_view hl = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end + 2);
    // An empty line ends the head; whatever follows it, such as a body, is ignored.
    if (hl.empty()) break;
    size_t colon = hl.find(':');
    if (colon == std::string_view::npos) return bad();
    req.headers.emplace_back(base::TrimSpace(hl.substr(0, colon)), base::TrimSpace(hl.substr(colon + 1)));
  }
  return req;
}

}  // namespace brinwex::login
