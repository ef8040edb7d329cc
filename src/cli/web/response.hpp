// Reading an HTTP/1.1 response off a byte stream: the head (status line and
// header fields, at most 64 KiB) and then the body as its head frames it
// (chunked, Content-Length, or up to the end of the stream). The stream is
// a read function, so the same code reads a socket, a TLS session or a
// test's bytes. Errors are worded as Go's client words them ("unexpected
// EOF", "malformed chunked encoding"); no byte of the response is quoted.
#pragma once

#include <cstddef>
#include <functional>
#include <string>

#include "cli/web/http.hpp"
#include "core/errors/error.hpp"

namespace brinwex::web {

// Reads up to cap bytes into buf: how many, 0 at the end of the stream.
using ReadFn = std::function<errors::Result<size_t>(char* buf, size_t cap)>;

// Reads the head and fills resp's status, status text and headers. What
// was read past the head is left in rest. Interim answers (1xx but 101)
// are read and dropped until the final one; 101 Switching Protocols is
// returned as final, and nothing after it is HTTP. A header field's name
// is a token (letters, digits and !#$%&'*+-.^_`|~) right before its colon.
// Errors: "EOF" (nothing came), "unexpected EOF", "response head too
// large" (all heads together above 64 KiB), "malformed HTTP response",
// "malformed HTTP status code", "malformed MIME header line".
errors::Error ReadResponseHead(const ReadFn& read, Response& resp, std::string& rest);

// Reads the body that follows a head read by ReadResponseHead (rest: the
// bytes already read past it) into resp.body, keeping at most cap bytes;
// resp.truncated when it went on beyond them (the rest is not read).
// Content-Length may be repeated, or a list, when all its values are the
// same number. Errors: "unexpected EOF", "malformed chunked encoding", "bad
// Content-Length", "conflicting Content-Length values" (a framing that
// cannot be trusted: nothing of the body is read).
errors::Error ReadResponseBody(const ReadFn& read, std::string& rest, Response& resp, size_t cap);

}  // namespace brinwex::web
