#include "ui/logs/lines.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

#include "core/base/files.hpp"

namespace brinwex::logs::internal {
namespace {
constexpr std::size_t kChunk = kReadChunk;
}

OpenedLog openLogFile(const std::string& path) {
  OpenedLog r;
  base::UniqueFd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  const int fd = owned.Get();
  if (!owned) {
    const int e = errno;
    r.missing = e == ENOENT;
    r.err = errors::Error::New("logs: open " + path + ": " + base::ErrnoText(e));
    return r;
  }
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    const int e = errno;
    r.err = errors::Error::New("logs: stat " + path + ": " + base::ErrnoText(e));
    return r;
  }
  if (!S_ISREG(st.st_mode)) {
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
  r.fd = std::move(owned);
  return r;
}

LineReader::LineReader(int fd, std::int64_t offset, std::size_t maxLine)
    : fd_(fd), maxLine_(maxLine), consumed_(offset) {}

bool LineReader::fill() {
  if (start_ > 0) {
    std::memmove(buf_.get(), buf_.get() + start_, len_ - start_);
    len_ -= start_;
    start_ = 0;
  }
  if (cap_ - len_ < kChunk) {
    const std::size_t cap = std::max(cap_ * 2, len_ + kChunk);
    std::unique_ptr<char[]> grown(new char[cap]);
    if (len_ > 0) std::memcpy(grown.get(), buf_.get(), len_);
    buf_ = std::move(grown);
    cap_ = cap;
  }
  while (true) {
    const ssize_t n = ::read(fd_, buf_.get() + len_, kChunk);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) errno_ = errno;
    if (n > 0) len_ += std::size_t(n);
    return n > 0;
  }
}

LineReader::Status LineReader::Next(std::string_view& line) {
  std::size_t searched = start_;
  while (true) {
    const char* base = buf_.get();
    const void* nl = len_ > searched ? std::memchr(base + searched, '\n', len_ - searched) : nullptr;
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
    if (len_ - start_ > maxLine_ + 1) return Status::TooLong;
    searched = len_;
    const std::size_t offsetInBuf = searched - start_;
    if (!fill()) return errno_ != 0 ? Status::Error : Status::End;
    searched = start_ + offsetInBuf;
  }
}

bool LineReader::SkipLine() {
  std::size_t skipped = 0;
  while (true) {
    const char* base = buf_.get();
    const void* nl = len_ > start_ ? std::memchr(base + start_, '\n', len_ - start_) : nullptr;
    if (nl != nullptr) {
      const std::size_t end = std::size_t(static_cast<const char*>(nl) - base);
      consumed_ += std::int64_t(skipped + end + 1 - start_);
      start_ = end + 1;
      return true;
    }
    // The line's bytes so far are not kept: only how many there were.
    skipped += len_ - start_;
    len_ = 0;
    start_ = 0;
    if (!fill()) return false;
  }
}

// ---- ReverseLineReader

ReverseLineReader::ReverseLineReader(int fd, std::int64_t size, std::size_t maxLine)
    : fd_(fd),
      maxLine_(maxLine),
      // Never more than a chunk and the head of one line are held.
      cap_(std::size_t(std::min<std::int64_t>(size, std::int64_t(kChunk + maxLine + 1)))),
      lo_(size) {
  if (cap_ > 0) buf_.reset(new char[cap_]);
}

bool ReverseLineReader::fill() {
  if (lo_ == 0) return false;
  const std::size_t n = std::size_t(std::min<std::int64_t>(lo_, std::int64_t(std::min(kChunk, cap_ - held_))));
  std::memmove(buf_.get() + n, buf_.get(), held_);
  std::size_t got = 0;
  while (got < n) {
    const ssize_t r = ::pread(fd_, buf_.get() + got, n - got, lo_ - std::int64_t(n) + std::int64_t(got));
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) errno_ = errno;
    // Shorter than its size a moment ago: truncated meanwhile, nothing more
    // to read.
    if (r <= 0) return false;
    got += std::size_t(r);
  }
  lo_ -= std::int64_t(n);
  held_ += n;
  // Only the new bytes can hold a "\n": the held ones were searched.
  breaks_.clear();
  const char* p = buf_.get();
  const char* end = p + n;
  while (const void* nl = std::memchr(p, '\n', std::size_t(end - p))) {
    breaks_.push_back(std::size_t(static_cast<const char*>(nl) - buf_.get()));
    p = static_cast<const char*>(nl) + 1;
  }
  return true;
}

ReverseLineReader::Status ReverseLineReader::line(std::size_t start, std::size_t end, std::string_view& out) {
  lineStart_ = lo_ + std::int64_t(start);
  std::size_t len = end - start;
  if (len > 0 && buf_[end - 1] == '\r') --len;
  if (len > maxLine_) return Status::TooLong;
  out = std::string_view(buf_.get() + start, len);
  return Status::Line;
}

ReverseLineReader::Status ReverseLineReader::Prev(std::string_view& out) {
  while (!done_) {
    if (!breaks_.empty()) {
      // buf_[held_] is the "\n" that ends the next line, once the last one
      // of the file was seen.
      const std::size_t nl = breaks_.back();
      breaks_.pop_back();
      const std::size_t end = held_;
      held_ = nl;
      if (!lastFound_) {
        lastFound_ = true;
        continue;
      }
      if (skipping_) {
        skipping_ = false;
        continue;
      }
      return line(nl + 1, end, out);
    }
    if (lo_ == 0) {
      done_ = true;
      if (lastFound_ && !skipping_) return line(0, held_, out);
      break;
    }
    // The bytes held begin a line that starts before them: keep them, but
    // not past the limit ("\r" may still follow it, so one byte more).
    if (!lastFound_ || skipping_) {
      held_ = 0;
    } else if (held_ > maxLine_ + 1) {
      held_ = 0;
      skipping_ = true;
      return Status::TooLong;
    }
    if (!fill()) {
      done_ = true;
      if (errno_ != 0) return Status::Error;
    }
  }
  return Status::End;
}

}  // namespace brinwex::logs::internal
