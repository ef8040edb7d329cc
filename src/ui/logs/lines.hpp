// Complete lines of a file from a byte position on, for the first load of
// the log and the follower: a line ends at "\n" (a "\r" before it is
// dropped); bytes after the last "\n" are a line still being written and
// are never returned. Consumed() tells how far the lines returned reach, so
// the next read starts exactly after the last whole line. Internal to logs.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/unique_fd.hpp"
#include "core/errors/error.hpp"

namespace brinwex::logs::internal {

// How much one read asks for.
inline constexpr std::size_t kReadChunk = 256 * 1024;

// What openLogFile found.
struct OpenedLog {
  base::UniqueFd fd;        // open for reading (blocking reads), or none
  bool missing = false;     // the path does not exist
  bool notRegular = false;  // it exists but is no regular file
  errors::Error err;        // why there is no fd
};

// Opens path for reading without ever waiting in open() (a FIFO nobody
// writes, a device) and keeps it only when it is a regular file. Errors:
// "logs: open <path>: <cause>", and "logs: <path> is not a regular file
// (a FIFO|a socket|a device|a directory)" for anything else, so a FIFO at
// the log's path neither hangs the follower nor feeds it without end.
OpenedLog openLogFile(const std::string& path);

class LineReader {
 public:
  enum class Status {
    Line,     // a complete line
    TooLong,  // the next line is longer than the limit (it may lack its "\n")
    End,      // nothing complete is left
    Error,    // a read failed; Errno() tells why
  };

  // Reads fd from offset on; the caller keeps fd open and positioned there.
  LineReader(int fd, std::int64_t offset, std::size_t maxLine);

  // The next line, valid until the next call.
  Status Next(std::string_view& line);
  // After TooLong: drops that line, up to and including its "\n"; false
  // when the end came first (the line is then not consumed) or on error.
  bool SkipLine();

  // The position just after the last line returned or skipped.
  std::int64_t Consumed() const { return consumed_; }
  int Errno() const { return errno_; }

 private:
  // Appends one chunk; false at the end or on error.
  bool fill();

  int fd_;
  std::size_t maxLine_;
  // Never zero-filled: only the bytes read are looked at.
  std::unique_ptr<char[]> buf_;
  std::size_t cap_ = 0;
  std::size_t len_ = 0;    // bytes of buf_ read
  std::size_t start_ = 0;  // first unconsumed byte of buf_
  std::int64_t consumed_;
  int errno_ = 0;
};

// The complete lines of a file's first `size` bytes, the last line first,
// for the first load of the log. Lines end as LineReader's do; the bytes
// after the last "\n" are a line still being written and are never
// returned. The file is read backwards a chunk at a time into one buffer
// that is never zero-filled.
class ReverseLineReader {
 public:
  using Status = LineReader::Status;

  // Reads fd (kept open by the caller) with positioned reads.
  ReverseLineReader(int fd, std::int64_t size, std::size_t maxLine);

  // The line before the one returned last, valid until the next call; End
  // once the file's first line was returned. TooLong for a line longer than
  // the limit; the next call goes on with the line before it.
  Status Prev(std::string_view& line);
  // Where the line returned last starts in the file.
  std::int64_t LineStart() const { return lineStart_; }
  int Errno() const { return errno_; }

 private:
  // Reads the chunk before the bytes held, in front of them; false at the
  // start of the file or on error.
  bool fill();
  Status line(std::size_t start, std::size_t end, std::string_view& out);

  int fd_;
  std::size_t maxLine_;
  std::unique_ptr<char[]> buf_;
  std::size_t cap_;
  std::int64_t lo_;                  // the file position of buf_[0]
  std::size_t held_ = 0;             // buf_[0, held_) is not returned yet
  std::vector<std::size_t> breaks_;  // the "\n" in buf_[0, held_), in order
  bool lastFound_ = false;           // the file's last "\n" was seen
  bool skipping_ = false;            // dropping a line found too long
  bool done_ = false;
  std::int64_t lineStart_ = 0;
  int errno_ = 0;
};

}  // namespace brinwex::logs::internal
