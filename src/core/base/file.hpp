// An output or input stream as the command handlers see it: a file
// descriptor (standard output, standard error, a pipe) or, in tests, a
// string buffer. Handlers write through it and ask it whether it is a
// terminal, so colour decisions follow the real destination.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace brinwex::base {

// What a too long line's error wraps (its text names the bound).
extern const errors::Sentinel ErrLineTooLong;  // "line too long"

class File {
 public:
  // Wraps fd without owning it.
  static File FromFd(int fd);
  // Collects writes in memory; terminal answers IsTerminal(); input reads from `input`.
  static File Buffer(bool terminal = false, std::string input = "");
  // Accepts and drops every write; reads see end of input.
  static File Discard();

  // Writes all of data; a failed write is an error naming the cause. A
  // descriptor left non-blocking (by a parent sharing the terminal) is
  // waited on until it takes more, so a large write never fails half-way.
  errors::Error Write(std::string_view data);
  // Reads one line (without its "\n"); eof set when the input ended with no
  // byte read. Reads in blocks; what a block brings past the line feed is
  // given back (seeked back in a regular file, else kept for the next reader
  // of the descriptor: TakeReadAhead). A line longer than max_bytes is the
  // error "line longer than <max_bytes> bytes" (wrapping ErrLineTooLong),
  // found after reading at most max_bytes + 1 bytes of it.
  errors::Error ReadLine(std::string& line, bool& eof, size_t max_bytes = kMaxLineBytes);

  // The bound of ReadLine when the caller names none.
  static constexpr size_t kMaxLineBytes = 64 * 1024;

  bool IsTerminal() const;
  int Fd() const;  // -1 for a buffer
  // What a buffer collected.
  std::string Contents() const;

 private:
  struct Impl;
  explicit File(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

// The bytes a ReadLine on fd read past its line (from a pipe or a terminal,
// which cannot take them back), removed: whoever reads fd next takes them
// first (ReadLine itself, the dashboard's key reader).
std::string TakeReadAhead(int fd);

}  // namespace brinwex::base
