#include "cli/web/response.hpp"

#include <algorithm>
#include <cctype>

#include "core/base/text.hpp"

namespace brinwex::web {

using errors::Error;

namespace {

constexpr size_t kMaxHead = 64 * 1024;

// Reads into buf until it holds the end of the head.
Error readHead(const ReadFn& read, std::string& buf, size_t& headEnd) {
  char chunk[8192];
  for (;;) {
    if (auto pos = buf.find("\r\n\r\n"); pos != std::string::npos) {
      headEnd = pos + 4;
      return {};
    }
    if (buf.size() > kMaxHead) return Error::New("response head too large");
    auto n = read(chunk, sizeof chunk);
    if (!n) return n.error();
    if (*n == 0) return Error::New(buf.empty() ? "EOF" : "unexpected EOF");
    buf.append(chunk, *n);
  }
}

Error parseHead(std::string_view head, Response& resp) {
  size_t lineEnd = head.find("\r\n");
  std::string_view status = head.substr(0, lineEnd);
  // "HTTP/1.1 200 OK"
  if (status.substr(0, 5) != "HTTP/" || status.size() < 12 || status[8] != ' ')
    return Error::New("malformed HTTP response");
  std::string_view code = status.substr(9, 3);
  if (!std::all_of(code.begin(), code.end(), [](char c) { return c >= '0' && c <= '9'; }))
    return Error::New("malformed HTTP status code");
  resp.status = std::stoi(std::string(code));
  resp.statusText = base::TrimSpace(status.substr(9));
  head = head.substr(lineEnd + 2);
  while (!head.empty()) {
    size_t end = head.find("\r\n");
    std::string_view line = head.substr(0, end);
    head = end == std::string_view::npos ? std::string_view() : head.substr(end + 2);
    if (line.empty()) break;
    size_t colon = line.find(':');
    if (colon == std::string_view::npos) return Error::New("malformed MIME header line");
    resp.headers.emplace_back(base::TrimSpace(line.substr(0, colon)), base::TrimSpace(line.substr(colon + 1)));
  }
  return {};
}

// Appends up to `want` body bytes (already buffered ones first).
Error readBody(const ReadFn& read, std::string& pending, std::string& body, size_t want, bool untilEOF, size_t cap,
               bool& truncated) {
  char chunk[16384];
  for (;;) {
    size_t room = cap - body.size();
    size_t need = untilEOF ? room : std::min(want, room);
    size_t take = std::min(need, pending.size());
    body.append(pending, 0, take);
    pending.erase(0, take);
    if (!untilEOF) want -= take;
    if (body.size() >= cap && (untilEOF || want > 0)) {
      truncated = true;
      return {};
    }
    if (!untilEOF && want == 0) return {};
    auto n = read(chunk, sizeof chunk);
    if (!n) return n.error();
    if (*n == 0) return untilEOF ? Error() : Error::New("unexpected EOF");
    pending.append(chunk, *n);
  }
}

Error readLine(const ReadFn& read, std::string& pending, std::string& line) {
  char chunk[4096];
  for (;;) {
    if (auto pos = pending.find("\r\n"); pos != std::string::npos) {
      line = pending.substr(0, pos);
      pending.erase(0, pos + 2);
      return {};
    }
    if (pending.size() > 4096) return Error::New("malformed chunked encoding");
    auto n = read(chunk, sizeof chunk);
    if (!n) return n.error();
    if (*n == 0) return Error::New("unexpected EOF");
    pending.append(chunk, *n);
  }
}

Error readChunked(const ReadFn& read, std::string& pending, Response& resp, size_t cap) {
  for (;;) {
    std::string line;
    if (Error err = readLine(read, pending, line)) return err;
    line = line.substr(0, line.find(';'));
    line = base::TrimSpace(line);
    if (line.empty() || line.size() > 15 ||
        !std::all_of(line.begin(), line.end(), [](char c) { return std::isxdigit(static_cast<unsigned char>(c)); }))
      return Error::New("malformed chunked encoding");
    size_t size = std::stoull(line, nullptr, 16);
    if (size == 0) return {};
    if (Error err = readBody(read, pending, resp.body, size, false, cap, resp.truncated)) return err;
    if (resp.truncated) return {};
    if (Error err = readLine(read, pending, line)) return err;
    if (!line.empty()) return Error::New("malformed chunked encoding");
  }
}

}  // namespace

Error ReadResponseHead(const ReadFn& read, Response& resp, std::string& rest) {
  std::string buf;
  size_t headEnd = 0;
  if (Error err = readHead(read, buf, headEnd)) return err;
  if (Error err = parseHead(std::string_view(buf).substr(0, headEnd), resp)) return err;
  rest = buf.substr(headEnd);
  return {};
}

Error ReadResponseBody(const ReadFn& read, std::string& rest, Response& resp, size_t cap) {
  std::string te = base::ToLowerASCII(resp.Header("Transfer-Encoding"));
  std::string cl = resp.Header("Content-Length");
  if (te.find("chunked") != std::string::npos) return readChunked(read, rest, resp, cap);
  if (!cl.empty()) {
    if (cl.size() > 18 || !std::all_of(cl.begin(), cl.end(), [](char c) { return c >= '0' && c <= '9'; }))
      return Error::New("bad Content-Length");
    return readBody(read, rest, resp.body, std::stoull(cl), false, cap, resp.truncated);
  }
  return readBody(read, rest, resp.body, 0, true, cap, resp.truncated);
}

}  // namespace brinwex::web
