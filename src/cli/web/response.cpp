#include "cli/web/response.hpp"

#include <algorithm>
#include <cctype>
#include <optional>
#include <string_view>

#include "core/base/text.hpp"

namespace brinwex::web {

using errors::Error;

namespace {

// The heads of one response together, interim ones included.
constexpr size_t kMaxHead = 64 * 1024;

// Reads into buf until it holds the end of a head; skipped: the bytes of
// the interim heads before it, which count against the same limit.
Error readHead(const ReadFn& read, std::string& buf, size_t skipped, size_t& headEnd) {
  char chunk[8192];
  for (;;) {
    if (auto pos = buf.find("\r\n\r\n"); pos != std::string::npos) {
      headEnd = pos + 4;
      return {};
    }
    if (skipped + buf.size() > kMaxHead) return Error::New("response head too large");
    auto n = read(chunk, sizeof chunk);
    if (!n) return n.error();
    if (*n == 0) return Error::New(buf.empty() && skipped == 0 ? "EOF" : "unexpected EOF");
    buf.append(chunk, *n);
  }
}

// A header field's name is a token: one or more of these characters.
bool isTokenChar(char c) {
  return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
         std::string_view("!#$%&'*+-.^_`|~").find(c) != std::string_view::npos;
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
    // No space before the colon either: "Content-Length : 9" is refused,
    // not read as another field.
    size_t colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0 ||
        !std::all_of(line.begin(), line.begin() + static_cast<long>(colon), isTokenChar))
      return Error::New("malformed MIME header line");
    resp.headers.emplace_back(line.substr(0, colon), base::TrimSpace(line.substr(colon + 1)));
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

// The body's length that every Content-Length field states, each a
// decimal number or a list of them ("42, 42"): several fields or list
// members stating one length state it once, differing ones are an error;
// none when there is no such field.
Error contentLength(const Headers& headers, std::optional<size_t>& length) {
  length.reset();
  for (const auto& [name, value] : headers) {
    if (base::ToLowerASCII(name) != "content-length") continue;
    std::string_view rest = value;
    for (;;) {
      size_t comma = rest.find(',');
      std::string n = base::TrimSpace(rest.substr(0, comma));
      if (n.empty() || n.size() > 18 || !std::all_of(n.begin(), n.end(), [](char c) { return c >= '0' && c <= '9'; }))
        return Error::New("bad Content-Length");
      size_t v = std::stoull(n);
      if (length && *length != v) return Error::New("conflicting Content-Length values");
      length = v;
      if (comma == std::string_view::npos) break;
      rest.remove_prefix(comma + 1);
    }
  }
  return {};
}

}  // namespace

Error ReadResponseHead(const ReadFn& read, Response& resp, std::string& rest) {
  std::string buf;
  size_t skipped = 0;
  for (;;) {
    size_t headEnd = 0;
    if (Error err = readHead(read, buf, skipped, headEnd)) return err;
    Response head;
    if (Error err = parseHead(std::string_view(buf).substr(0, headEnd), head)) return err;
    buf.erase(0, headEnd);
    // 1xx answers are interim (100 Continue, 103 Early Hints...): they have
    // no body, and the final answer follows them. 101 Switching Protocols
    // is final: after it the connection speaks another protocol.
    if (head.status / 100 == 1 && head.status != 101) {
      skipped += headEnd;
      continue;
    }
    resp.status = head.status;
    resp.statusText = std::move(head.statusText);
    resp.headers = std::move(head.headers);
    rest = std::move(buf);
    return {};
  }
}

Error ReadResponseBody(const ReadFn& read, std::string& rest, Response& resp, size_t cap) {
  std::string te = base::ToLowerASCII(resp.Header("Transfer-Encoding"));
  if (te.find("chunked") != std::string::npos) return readChunked(read, rest, resp, cap);
  std::optional<size_t> length;
  if (Error err = contentLength(resp.headers, length)) return err;
  if (length) return readBody(read, rest, resp.body, *length, false, cap, resp.truncated);
  return readBody(read, rest, resp.body, 0, true, cap, resp.truncated);
}

}  // namespace brinwex::web
