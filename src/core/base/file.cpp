#include "core/base/file.hpp"

#include <poll.h>
#include <sys/select.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <map>
#include <mutex>

#include "core/base/files.hpp"

namespace brinwex::base {

constinit const errors::Sentinel ErrLineTooLong{"line too long"};

namespace {

// Bytes read past a line from descriptors that cannot seek back, by descriptor.
std::mutex g_ahead_mu;
std::map<int, std::string>& ReadAhead() {
  static auto* ahead = new std::map<int, std::string>();
  return *ahead;
}

// Hands bytes read past a line back to fd: a regular file seeks back over
// them; anything else keeps them for the next reader.
void GiveBack(int fd, std::string_view rest) {
  if (rest.empty()) return;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) &&
      ::lseek(fd, -static_cast<off_t>(rest.size()), SEEK_CUR) != static_cast<off_t>(-1)) {
    return;
  }
  std::lock_guard<std::mutex> g(g_ahead_mu);
  std::string& kept = ReadAhead()[fd];
  kept.insert(0, rest);
}

// Sleeps until fd is ready to read (for_write false) or write, or reports
// an error; for a descriptor left non-blocking. select where the descriptor
// fits in its set (poll does not work on terminal devices everywhere).
void WaitReady(int fd, bool for_write) {
  if (fd < FD_SETSIZE) {
    fd_set set;
    FD_ZERO(&set);
    FD_SET(fd, &set);
    (void)::select(fd + 1, for_write ? nullptr : &set, for_write ? &set : nullptr, nullptr, nullptr);
    return;
  }
  struct pollfd p {};
  p.fd = fd;
  p.events = for_write ? POLLOUT : POLLIN;
  (void)::poll(&p, 1, -1);
}

errors::Error LineTooLong(size_t max_bytes) {
  return errors::Error::Wrapping("line longer than " + std::to_string(max_bytes) + " bytes", ErrLineTooLong);
}

}  // namespace

std::string TakeReadAhead(int fd) {
  std::lock_guard<std::mutex> g(g_ahead_mu);
  auto it = ReadAhead().find(fd);
  if (it == ReadAhead().end()) return {};
  std::string out = std::move(it->second);
  ReadAhead().erase(it);
  return out;
}

struct File::Impl {
  int fd = -1;
  bool terminal = false;
  bool discard = false;
  std::mutex mu;
  std::string buf;
  std::string input;
  size_t input_pos = 0;
};

File File::FromFd(int fd) {
  auto impl = std::make_shared<Impl>();
  impl->fd = fd;
  return File(impl);
}

File File::Buffer(bool terminal, std::string input) {
  auto impl = std::make_shared<Impl>();
  impl->terminal = terminal;
  impl->input = std::move(input);
  return File(impl);
}

File File::Discard() {
  auto impl = std::make_shared<Impl>();
  impl->discard = true;
  return File(impl);
}

errors::Error File::Write(std::string_view data) {
  if (impl_->discard) return {};
  if (impl_->fd < 0) {
    std::lock_guard<std::mutex> g(impl_->mu);
    impl_->buf.append(data);
    return {};
  }
  while (!data.empty()) {
    ssize_t n = ::write(impl_->fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        WaitReady(impl_->fd, true);
        continue;
      }
      return errors::Error::New("write: " + ErrnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

errors::Error File::ReadLine(std::string& line, bool& eof, size_t max_bytes) {
  line.clear();
  eof = false;
  if (impl_->fd < 0) {
    std::lock_guard<std::mutex> g(impl_->mu);
    if (impl_->input_pos >= impl_->input.size()) {
      eof = true;
      return {};
    }
    size_t nl = impl_->input.find('\n', impl_->input_pos);
    size_t end = nl == std::string::npos ? impl_->input.size() : nl;
    if (end - impl_->input_pos > max_bytes) {
      impl_->input_pos += max_bytes + 1;
      return LineTooLong(max_bytes);
    }
    line = impl_->input.substr(impl_->input_pos, end - impl_->input_pos);
    impl_->input_pos = nl == std::string::npos ? end : nl + 1;
    return {};
  }
  const int fd = impl_->fd;
  std::string chunk = TakeReadAhead(fd);
  bool any = !chunk.empty();
  for (;;) {
    if (chunk.empty()) {
      // Never more than the bound allows: a line without end (/dev/zero) is
      // refused after max_bytes + 1 bytes.
      char buf[4096];
      const size_t want = std::min(sizeof buf, max_bytes + 1 - line.size());
      ssize_t n = ::read(fd, buf, want);
      if (n < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
          WaitReady(fd, false);
          continue;
        }
        return errors::Error::New("read: " + ErrnoText(errno));
      }
      if (n == 0) {
        eof = !any;
        return {};
      }
      any = true;
      chunk.assign(buf, static_cast<size_t>(n));
    }
    const size_t nl = chunk.find('\n');
    const size_t take = nl == std::string::npos ? chunk.size() : nl;
    if (take > max_bytes - line.size()) {
      const size_t room = max_bytes - line.size();
      line.append(chunk, 0, room);
      // One byte past the bound is read; the rest goes back unread.
      GiveBack(fd, std::string_view(chunk).substr(room + 1));
      return LineTooLong(max_bytes);
    }
    line.append(chunk, 0, take);
    if (nl != std::string::npos) {
      GiveBack(fd, std::string_view(chunk).substr(nl + 1));
      return {};
    }
    chunk.clear();
  }
}

bool File::IsTerminal() const { return impl_->fd >= 0 ? ::isatty(impl_->fd) == 1 : impl_->terminal; }

int File::Fd() const { return impl_->fd; }

std::string File::Contents() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->buf;
}

}  // namespace brinwex::base
