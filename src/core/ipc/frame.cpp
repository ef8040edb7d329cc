/*
 * Turns envelopes into newline-ended JSON lines on a Conn and back. The Encoder marshals, checks
 * the ceiling and writes under its lock; the Decoder keeps a 64 KiB window, buf_[start_, end_),
 * from which ReadLine cuts lines, refilling through fill and skipping empty lines, before Decode
 * unmarshals them. An oversized incoming line is consumed to its line feed so that the next read
 * starts on the next frame.
 */
#include "core/ipc/frame.hpp"

#include <cstring>
#include <exception>

namespace brinwex::ipc {

constinit const errors::Sentinel errFrameTooLarge{"ipc: frame exceeds 1 MiB ceiling"};

errors::Result<std::string> MarshalEnvelope(const Envelope& env) {
  // The types codec writes what Go's encoder writes; RawMessage members
  // always hold valid compact JSON, so encoding cannot fail.
  return types::Encode(env);
}

errors::Error UnmarshalEnvelope(std::string_view text, Envelope& env) {
  auto decoded = types::Decode<Envelope>(text);
  if (!decoded) return errors::Error::Wrap("ipc: unmarshal frame", decoded.error());
  env = std::move(*decoded);
  return {};
}

errors::Error Encoder::Encode(const Envelope& env) {
  auto text = MarshalEnvelope(env);
  if (!text) return text.error();
  // The +1 counts the line feed: a text of 1,048,575 bytes fits, one of 1,048,576 is refused
  // before anything is written.
  if (text->size() + 1 > kMaxFrameBytes) return errFrameTooLarge;
  text->push_back('\n');
  // Only the write is locked, so marshalling runs outside it while one frame's bytes never mix
  // with another's.
  std::lock_guard<std::mutex> g(mu_);
  return conn_.Write(text->data(), text->size());
}

bool Decoder::fill(errors::Error& err) {
  // Unread bytes are moved to the front so that the read gets all the room after them.
  if (start_ > 0) {
    std::memmove(buf_.data(), buf_.data() + start_, end_ - start_);
    end_ -= start_;
    start_ = 0;
  }
  auto n = conn_.Read(buf_.data() + end_, buf_.size() - end_);
  if (!n) {
    err = n.error();
    return false;
  }
  end_ += *n;
  return true;
}

errors::Error Decoder::discardLine() {
  for (;;) {
    const char* from = buf_.data() + start_;
    if (auto* lf = static_cast<const char*>(std::memchr(from, '\n', end_ - start_))) {
      start_ += static_cast<size_t>(lf - from) + 1;
      return {};
    }
    // No line feed buffered: everything held belongs to the line being dropped.
    start_ = end_ = 0;
    errors::Error err;
    if (!fill(err)) return err;
  }
}

errors::Error Decoder::ReadLine(std::string& line) {
  for (;;) {
    line.clear();
    for (;;) {
      const char* from = buf_.data() + start_;
      if (auto* lf = static_cast<const char*>(std::memchr(from, '\n', end_ - start_))) {
        line.append(from, lf);
        start_ += static_cast<size_t>(lf - from) + 1;
        break;
      }
      // A line longer than the buffer is gathered chunk by chunk: a 200 KiB frame fills the 64 KiB
      // buffer three times before its line feed shows up.
      if (end_ - start_ == buf_.size()) {
        // A full buffer without a line feed: keep it and read on, unless
        // the line has outgrown the ceiling.
        line.append(from, end_ - start_);
        start_ = end_ = 0;
        if (line.size() > kMaxFrameBytes) {
          line.clear();
          (void)discardLine();
          return errFrameTooLarge;
        }
        continue;
      }
      errors::Error err;
      if (!fill(err)) {
        // An unfinished line is dropped with the stream.
        start_ = end_ = 0;
        line.clear();
        return err;
      }
    }
    size_t n = line.size();
    while (n > 0 && (line[n - 1] == '\r' || line[n - 1] == '\n')) --n;
    line.resize(n);
    if (line.size() > kMaxFrameBytes) {
      line.clear();
      return errFrameTooLarge;
    }
    // A line that is empty after stripping is skipped and the next one read.
    if (!line.empty()) return {};
  }
}

errors::Error Decoder::Decode(Envelope& env) {
  std::string line;
  if (auto err = ReadLine(line)) return err;
  return UnmarshalEnvelope(line, env);
}

}  // namespace brinwex::ipc
