#include "core/base/file.hpp"

#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/base/files.hpp"

namespace brinwex::base {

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
      return errors::Error::New("write: " + ErrnoText(errno));
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return {};
}

errors::Error File::ReadLine(std::string& line, bool& eof) {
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
    line = impl_->input.substr(impl_->input_pos, end - impl_->input_pos);
    impl_->input_pos = nl == std::string::npos ? end : nl + 1;
    return {};
  }
  bool any = false;
  for (;;) {
    char c;
    ssize_t n = ::read(impl_->fd, &c, 1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Error::New("read: " + ErrnoText(errno));
    }
    if (n == 0) {
      eof = !any;
      return {};
    }
    any = true;
    if (c == '\n') return {};
    line.push_back(c);
  }
}

bool File::IsTerminal() const { return impl_->fd >= 0 ? ::isatty(impl_->fd) == 1 : impl_->terminal; }

int File::Fd() const { return impl_->fd; }

std::string File::Contents() const {
  std::lock_guard<std::mutex> g(impl_->mu);
  return impl_->buf;
}

}  // namespace brinwex::base
