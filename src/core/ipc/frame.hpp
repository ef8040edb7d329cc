// Framing of brinwexd's socket protocol: one JSON envelope per line, at most
// 1 MiB per frame. The encoder writes whole frames under its own lock; the
// decoder reads them back, skipping empty lines and refusing oversized ones
// with errFrameTooLarge. Used by ipc::Client; exposed for tests and for the
// fake peers of tests and benchmarks.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error.hpp"
#include "core/ipc/envelope.hpp"
#include "core/ipc/transport.hpp"

namespace brinwex::ipc {

// The ceiling of one frame, line feed included.
inline constexpr size_t kMaxFrameBytes = 1 << 20;
// Read and write buffer size.
inline constexpr size_t kBufferBytes = 1 << 16;

// "ipc: frame exceeds 1 MiB ceiling", from both the writer and the reader.
extern const errors::Sentinel errFrameTooLarge;

// The envelope's JSON text (no line feed), members in wire order, each left
// out when empty, as Go's encoder writes it.
errors::Result<std::string> MarshalEnvelope(const Envelope& env);
// Decodes one frame's JSON text. Failure: "ipc: unmarshal frame: <cause>".
errors::Error UnmarshalEnvelope(std::string_view text, Envelope& env);

class Encoder {
 public:
  explicit Encoder(Conn& conn) : conn_(conn) {}
  // Writes env as one frame, whole, under the writer's lock. Nothing is
  // written when it is too large (errFrameTooLarge).
  errors::Error Encode(const Envelope& env);

 private:
  Conn& conn_;
  std::mutex mu_;
};

class Decoder {
 public:
  explicit Decoder(Conn& conn) : conn_(conn), buf_(kBufferBytes) {}
  // Reads the next non-empty frame into env. Read failures (ErrEOF
  // included) come back unchanged; a line over the ceiling is consumed and
  // gives errFrameTooLarge.
  errors::Error Decode(Envelope& env);
  // The next non-empty line without its line ending, as Decode sees it.
  errors::Error ReadLine(std::string& line);

 private:
  // Reads more bytes into buf_ after end_; false with err set on failure.
  bool fill(errors::Error& err);
  errors::Error discardLine();

  Conn& conn_;
  std::vector<char> buf_;
  size_t start_ = 0;
  size_t end_ = 0;
};

}  // namespace brinwex::ipc
