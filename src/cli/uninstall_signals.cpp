/*
 * SIGINT or SIGTERM makes the handler write the signal number as one byte to a pipe whose write
 * end gWakeFd publishes, and a watcher thread reading the other end cancels the context on a
 * nonzero byte. The destructor restores the old handlers, unpublishes the fd, then writes a zero
 * byte so the watcher ends without cancelling before the join.
 */
#include "cli/uninstall_signals.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include "core/base/pipe.hpp"

namespace brinwex::cli {

namespace {

std::atomic<int> gWakeFd{-1};

void onSignal(int sig) {
  // write may change errno under the interrupted code, so it is put back before returning.
  int saved = errno;
  int fd = gWakeFd.load();
  if (fd >= 0) {
    char b = static_cast<char>(sig);
    (void)!::write(fd, &b, 1);
  }
  errno = saved;
}

}  // namespace

SignalCancel::SignalCancel(const base::Context& parent) : ctx_(base::Context::WithCancel(parent)) {
  auto p = base::Pipe();
  if (!p) return;
  pipe_[0] = std::move(p->read);
  pipe_[1] = std::move(p->write);
  gWakeFd.store(pipe_[1].Get());
  struct sigaction sa {};
  sa.sa_handler = onSignal;
  sigemptyset(&sa.sa_mask);
  ::sigaction(SIGINT, &sa, &oldInt_);
  ::sigaction(SIGTERM, &sa, &oldTerm_);
  installed_ = true;
  int readFd = pipe_[0].Get();
  base::Context ctx = ctx_;
  watcher_ = base::JThread([readFd, ctx] {
    char b;
    for (;;) {
      ssize_t n = ::read(readFd, &b, 1);
      if (n < 0 && errno == EINTR) continue;
      // A signal byte cancels; 0 (the guard closing) just ends the watch.
      if (n == 1 && b != 0) ctx.Cancel();
      return;
    }
  });
}

SignalCancel::~SignalCancel() {
  if (installed_) {
    ::sigaction(SIGINT, &oldInt_, nullptr);
    ::sigaction(SIGTERM, &oldTerm_, nullptr);
    gWakeFd.store(-1);
    char zero = 0;
    (void)!::write(pipe_[1].Get(), &zero, 1);
    if (watcher_.Joinable()) watcher_.Join();
  }
  ctx_.Cancel();
}

}  // namespace brinwex::cli
