/*
 * Wraps a descriptor as an Input that reads chunks with a timeout and can be woken from another
 * thread, and supplies an in-memory Input fed by Write and Close. FdInput checks that the
 * descriptor fits an fd_set, makes a wake pipe with a non-blocking write end, and builds
 * FdInputImpl. Read first hands out the read-ahead bytes, then waits with select on both the
 * descriptor and the pipe. Interrupt sets a flag and writes to the pipe, so the current Read and
 * every later one return kClosed. MemoryInput keeps its bytes, end flag and interrupt flag under
 * one mutex, and each change wakes the condition variable Read waits on.
 */
#include <fcntl.h>
#include <sys/select.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>

#include "core/base/file.hpp"
#include "core/base/files.hpp"
#include "core/base/pipe.hpp"
#include "core/base/unique_fd.hpp"
#include "tui/terminal.hpp"

namespace brinwex::tui {
namespace {

// Reads a descriptor with select (poll does not work on terminal devices
// everywhere); a pipe of its own wakes the wait for Interrupt.
class FdInputImpl : public Input {
 public:
  FdInputImpl(int fd, base::UniqueFd wake_r, base::UniqueFd wake_w)
      : fd_(fd), wake_r_(std::move(wake_r)), wake_w_(std::move(wake_w)), ahead_(base::TakeReadAhead(fd)) {}

  Status Read(std::string& out, std::chrono::milliseconds timeout, errors::Error& err) override {
    using Clock = std::chrono::steady_clock;
    // What a line read before the program took past its line feed (typed
    // ahead after a pasted sign-in) comes first.
    if (!ahead_.empty() && !closed_.load()) {
      out.append(ahead_);
      ahead_.clear();
      return Status::kData;
    }
    // The deadline is fixed once, so a retry after EINTR waits only for the time that is left
    // instead of the whole timeout again.
    const auto deadline = Clock::now() + timeout;
    for (;;) {
      if (closed_.load()) return Status::kClosed;
      fd_set set;
      FD_ZERO(&set);
      FD_SET(fd_, &set);
      FD_SET(wake_r_.Get(), &set);
      struct timeval tv {};
      struct timeval* tvp = nullptr;
      // A negative timeout leaves tvp null, and select waits without limit; a zero timeout checks
      // once and returns at once.
      if (timeout.count() >= 0) {
        auto left = std::chrono::duration_cast<std::chrono::microseconds>(deadline - Clock::now());
        if (left.count() < 0) left = std::chrono::microseconds(0);
        // For example, 1500000 µs left gives tv_sec 1 and tv_usec 500000.
        tv.tv_sec = static_cast<time_t>(left.count() / 1000000);
        tv.tv_usec = static_cast<suseconds_t>(left.count() % 1000000);
        tvp = &tv;
      }
      int n = ::select(std::max(fd_, wake_r_.Get()) + 1, &set, nullptr, nullptr, tvp);
      if (n < 0) {
        if (errno == EINTR) continue;
        err = errors::Error::New(std::string("tui: read input: ") + base::ErrnoText(errno));
        return Status::kError;
      }
      if (n == 0) return Status::kTimeout;
      // The wake byte is never read back, so the pipe stays readable and every later select also
      // reports it.
      if (FD_ISSET(wake_r_.Get(), &set) || closed_.load()) return Status::kClosed;
      char buf[4096];
      ssize_t r = ::read(fd_, buf, sizeof buf);
      if (r > 0) {
        out.append(buf, static_cast<size_t>(r));
        return Status::kData;
      }
      if (r == 0) return Status::kEof;
      // After select reports the descriptor readable, a read that would block only goes back to
      // select.
      if (errno == EINTR || errno == EAGAIN || errno == EWOULDBLOCK) continue;
      err = errors::Error::New(std::string("tui: read input: ") + base::ErrnoText(errno));
      return Status::kError;
    }
  }

  void Interrupt() override {
    closed_.store(true);
    char b = 'x';
    ssize_t unused = ::write(wake_w_.Get(), &b, 1);
    (void)unused;
  }

  int Fd() const override { return fd_; }

 private:
  int fd_;
  base::UniqueFd wake_r_;
  base::UniqueFd wake_w_;
  std::string ahead_;  // touched only by the reading thread after construction
  std::atomic<bool> closed_{false};
};

}  // namespace

errors::Result<std::shared_ptr<Input>> FdInput(int fd) {
  // select can only watch descriptors below FD_SETSIZE; FD_SET on a higher one would write past
  // the fd_set.
  if (fd < 0 || fd >= FD_SETSIZE) return errors::Error::New("tui: input: bad file descriptor");
  auto wake = base::Pipe();
  if (!wake) return errors::Error::Wrap("tui: input", wake.error());
  // With a non-blocking write end, Interrupt's write fails instead of blocking when the pipe is
  // full.
  base::SetNonBlocking(wake->write.Get());
  base::UniqueFd wakeR = std::move(wake->read), wakeW = std::move(wake->write);
  if (wakeR.Get() >= FD_SETSIZE) return errors::Error::New("tui: input: too many open files");
  return std::shared_ptr<Input>(std::make_shared<FdInputImpl>(fd, std::move(wakeR), std::move(wakeW)));
}

void MemoryInput::Write(std::string_view bytes) {
  {
    std::lock_guard<std::mutex> g(mu_);
    buf_.append(bytes);
  }
  cv_.notify_all();
}

void MemoryInput::Close() {
  {
    std::lock_guard<std::mutex> g(mu_);
    eof_ = true;
  }
  cv_.notify_all();
}

void MemoryInput::Interrupt() {
  {
    std::lock_guard<std::mutex> g(mu_);
    interrupted_ = true;
  }
  cv_.notify_all();
}

Input::Status MemoryInput::Read(std::string& out, std::chrono::milliseconds timeout, errors::Error&) {
  std::unique_lock<std::mutex> lk(mu_);
  auto ready = [this] { return interrupted_ || eof_ || !buf_.empty(); };
  if (timeout.count() < 0) {
    cv_.wait(lk, ready);
  } else if (!cv_.wait_for(lk, timeout, ready)) {
    return Status::kTimeout;
  }
  // Interrupt takes priority over buffered bytes. After Close, the bytes still buffered come out
  // before kEof.
  if (interrupted_) return Status::kClosed;
  if (!buf_.empty()) {
    out.append(buf_);
    buf_.clear();
    return Status::kData;
  }
  return Status::kEof;
}

}  // namespace brinwex::tui
