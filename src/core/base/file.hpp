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

class File {
 public:
  // Wraps fd without owning it.
  static File FromFd(int fd);
  // Collects writes in memory; terminal answers IsTerminal(); input reads from `input`.
  static File Buffer(bool terminal = false, std::string input = "");
  // Accepts and drops every write; reads see end of input.
  static File Discard();

  // Writes all of data; a short or failed write is an error naming the cause.
  errors::Error Write(std::string_view data);
  // Reads one line (without its "\n"); eof set when the input ended with no byte read.
  errors::Error ReadLine(std::string& line, bool& eof);

  bool IsTerminal() const;
  int Fd() const;  // -1 for a buffer
  // What a buffer collected.
  std::string Contents() const;

 private:
  struct Impl;
  explicit File(std::shared_ptr<Impl> impl) : impl_(std::move(impl)) {}
  std::shared_ptr<Impl> impl_;
};

}  // namespace brinwex::base
