// The one owner of a file descriptor: closes it when it goes out of scope,
// moves but never copies. Close() is for the callers that must report a
// failed close (a file whose last write could still fail there); every other
// close happens in the destructor. Never throws.
#pragma once

#include <utility>

namespace brinwex::base {

class UniqueFd {
 public:
  UniqueFd() noexcept = default;
  // Takes ownership of fd; a negative fd is "none".
  explicit UniqueFd(int fd) noexcept : fd_(fd < 0 ? -1 : fd) {}
  ~UniqueFd() { Reset(); }

  UniqueFd(const UniqueFd&) = delete;
  UniqueFd& operator=(const UniqueFd&) = delete;
  UniqueFd(UniqueFd&& o) noexcept : fd_(o.Release()) {}
  UniqueFd& operator=(UniqueFd&& o) noexcept {
    if (this != &o) Reset(o.Release());
    return *this;
  }

  int Get() const noexcept { return fd_; }
  bool Valid() const noexcept { return fd_ >= 0; }
  explicit operator bool() const noexcept { return Valid(); }

  // Gives the descriptor up without closing it.
  [[nodiscard]] int Release() noexcept { return std::exchange(fd_, -1); }
  // Closes the held descriptor (errors ignored) and takes fd.
  void Reset(int fd = -1) noexcept;
  // Closes now; 0, or the errno of a failed close. The descriptor is gone
  // either way (a close interrupted by a signal is not retried: POSIX leaves
  // the descriptor's state unspecified and Linux and macOS have released it).
  int Close() noexcept;

 private:
  int fd_ = -1;
};

}  // namespace brinwex::base
