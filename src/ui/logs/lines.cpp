#include "ui/logs/lines.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

#include "core/base/files.hpp"

namespace brinwex::logs::internal {
namespace {
constexpr std::size_t kChunk = 256 * 1024;
}

OpenedLog openLogFile(const std::string& path) {
  OpenedLog r;
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    const int e = errno;
    r.missing = e == ENOENT;
    r.err = errors::Error::New("logs: open " + path + ": " + base::ErrnoText(e));
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    ::close(fd);
    r.err = errors::Error::New("logs: stat " + path + ": " + base::ErrnoText(e));
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    const char* kind = S_ISFIFO(st.st_mode)                           ? "a FIFO"
                       : S_ISSOCK(st.st_mode)                         ? "a socket"
                       : S_ISDIR(st.st_mode)                          ? "a directory"
                       : (S_ISCHR(st.st_mode) || S_ISBLK(st.st_mode)) ? "a device"
                                                                      : "not a file";
    r.notRegular = true;
    r.err = errors::Error::New("logs: " + path + " is not a regular file (" + kind + ")");
    return r;
  }
  // Reads of a regular file never wait anyway; blocking mode keeps the
  // reader's end-of-file handling plain.
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  r.fd = fd;
  return r;
}

LineReader::LineReader(int fd, std::int64_t offset, std::size_t maxLine)
    : fd_(fd), maxLine_(maxLine), consumed_(offset) {}

bool LineReader::fill() {
  if (start_ > 0) {
    buf_.erase(0, start_);
    start_ = 0;
  }
  const std::size_t have = buf_.size();
  buf_.resize(have + kChunk);
  while (true) {
    const ssize_t n = ::read(fd_, buf_.data() + have, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) errno_ = errno;
    buf_.resize(have + (n > 0 ? std::size_t(n) : 0));
    return n > 0;
  }
}

LineReader::Status LineReader::Next(std::string_view& line) {
  std::size_t searched = start_;
  while (true) {
    const char* base = buf_.data();
    const void* nl = std::memchr(base + searched, '\n', buf_.size() - searched);
    if (nl != nullptr) {
      const std::size_t end = std::size_t(static_cast<const char*>(nl) - base);
      std::size_t len = end - start_;
      if (len > 0 && base[end - 1] == '\r') --len;
      if (len > maxLine_) return Status::TooLong;
      line = std::string_view(base + start_, len);
      consumed_ += std::int64_t(end + 1 - start_);
      start_ = end + 1;
      return Status::Line;
    }
    // "\r" may still be followed by "\n", so one byte more is allowed.
    if (buf_.size() - start_ > maxLine_ + 1) return Status::TooLong;
    searched = buf_.size();
    const std::size_t offsetInBuf = searched - start_;
    if (!fill()) return errno_ != 0 ? Status::Error : Status::End;
    searched = start_ + offsetInBuf;
  }
}

bool LineReader::SkipLine() {
  std::size_t skipped = 0;
  while (true) {
    const char* base = buf_.data();
    const void* nl = std::memchr(base + start_, '\n', buf_.size() - start_);
    if (nl != nullptr) {
      const std::size_t end = std::size_t(static_cast<const char*>(nl) - base);
      consumed_ += std::int64_t(skipped + end + 1 - start_);
      start_ = end + 1;
      return true;
    }
    // The line's bytes so far are not kept: only how many there were.
    skipped += buf_.size() - start_;
    buf_.clear();
    start_ = 0;
    if (!fill()) return false;
  }
}

}  // namespace brinwex::logs::internal
