// The reader of an HTTP response: the bytes a server (or anything that
// answers on its port) sends, read in pieces of varying size. The head's
// status is three digits; a body is never kept beyond its limit, and a
// cut one is exactly that long.
#include <algorithm>
#include <cstdint>
#include <string>

#include "../check.hpp"
#include "cli/web/response.hpp"

using namespace brinwex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  // The first byte sets the body's limit, so that cutting is reached.
  const size_t cap = 1 + data[0] * 8;
  const std::string_view stream = fuzz::Text(data + 1, size - 1);
  size_t pos = 0;
  // Reads of 1..64 bytes, the size taken from the data itself, so the
  // fuzzer steers where the reads split lines and chunks.
  web::ReadFn read = [&](char* buf, size_t n) -> errors::Result<size_t> {
    if (pos >= stream.size()) return size_t{0};
    const size_t step = 1 + static_cast<unsigned char>(stream[pos]) % 64;
    const size_t k = std::min({n, step, stream.size() - pos});
    std::copy_n(stream.data() + pos, k, buf);
    pos += k;
    return k;
  };

  web::Response resp;
  std::string rest;
  if (web::ReadResponseHead(read, resp, rest)) return 0;
  FUZZ_CHECK(resp.status >= 0 && resp.status <= 999);
  if (web::ReadResponseBody(read, rest, resp, cap)) {
    FUZZ_CHECK(resp.body.size() <= cap);
    return 0;
  }
  FUZZ_CHECK(resp.body.size() <= cap);
  if (resp.truncated) FUZZ_CHECK(resp.body.size() == cap);
  return 0;
}
