#include <fcntl.h>
#include <signal.h>
#include <poll.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#include "core/base/files.hpp"
#include "core/base/pipe.hpp"
#include "tui/terminal.hpp"

namespace brinwex::tui {
namespace {

// The write end the handlers post to; -1 while no watcher runs.
volatile sig_atomic_t g_signal_fd = -1;

struct Installed {
  int sig;
  struct sigaction prev;
};
// The handlers in place, restored in reverse order; built on first use.
std::vector<Installed>& installed() {
  static std::vector<Installed> v;
  return v;
}

void OnSignal(int sig) {
  const int saved = errno;
  const int fd = g_signal_fd;
  if (fd >= 0) {
    const char b = static_cast<char>(sig);
    ssize_t unused = ::write(fd, &b, 1);
    (void)unused;
  }
  errno = saved;
}

int g_signal_pipe[2] = {-1, -1};

errors::Error Install(int sig) {
  struct sigaction sa {};
  sa.sa_handler = OnSignal;
  sa.sa_flags = SA_RESTART;
  sigemptyset(&sa.sa_mask);
  struct sigaction prev {};
  if (::sigaction(sig, &sa, &prev) != 0)
    return errors::Error::New(std::string("tui: sigaction: ") + base::ErrnoText(errno));
  installed().push_back({sig, prev});
  return {};
}

bool Unclaimed(int sig) {
  struct sigaction cur {};
  if (::sigaction(sig, nullptr, &cur) != 0) return false;
  return (cur.sa_flags & SA_SIGINFO) == 0 && cur.sa_handler == SIG_DFL;
}

}  // namespace

SignalWatcher::SignalWatcher(int size_fd, Post post, bool terminal)
    : size_fd_(size_fd), post_(std::move(post)), terminal_(terminal) {}

SignalWatcher::~SignalWatcher() { Stop(); }

errors::Error SignalWatcher::Start() {
  if (started_) return {};
  auto sig_pipe = base::Pipe();
  if (!sig_pipe) return errors::Error::New("tui: signal " + sig_pipe.error().Text());
  auto stop_pipe = base::Pipe();
  if (!stop_pipe) return errors::Error::New("tui: signal " + stop_pipe.error().Text());
  base::SetNonBlocking(sig_pipe->write.Get());
  g_signal_pipe[0] = sig_pipe->read.Release();
  g_signal_pipe[1] = sig_pipe->write.Release();
  stop_pipe_[0] = stop_pipe->read.Release();
  stop_pipe_[1] = stop_pipe->write.Release();
  g_signal_fd = g_signal_pipe[1];
  started_ = true;
  errors::Error err;
  if (terminal_) err = Install(SIGWINCH);
  for (int sig : {SIGINT, SIGTERM, SIGHUP, SIGTSTP, SIGCONT}) {
    if (!terminal_ && (sig == SIGTSTP || sig == SIGCONT)) continue;
    if (!err && Unclaimed(sig)) err = Install(sig);
  }
  if (!err) {
    try {
      thread_ = base::JThread([this] { Loop(); });
    } catch (const std::system_error& e) {
      err = errors::Error::New(std::string("tui: start signal watcher: ") + e.what());
    }
  }
  if (err) {
    Stop();
    return err;
  }
  return {};
}

void SignalWatcher::Loop() {
  const int sfd = g_signal_pipe[0];
  for (;;) {
    // poll, not select: the pipes may have any descriptor number.
    struct pollfd fds[2] = {{sfd, POLLIN, 0}, {stop_pipe_[0], POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return;
    }
    if (fds[1].revents != 0) return;
    if ((fds[0].revents & (POLLERR | POLLNVAL)) != 0) return;
    if (fds[0].revents == 0) continue;
    char buf[64];
    ssize_t r = ::read(sfd, buf, sizeof buf);
    if (r <= 0) continue;
    bool resized = false;
    bool quit = false;
    bool suspend = false;
    bool resume = false;
    for (ssize_t i = 0; i < r; ++i) {
      switch (buf[i]) {
        case SIGWINCH: resized = true; break;
        case SIGTSTP: suspend = true; break;
        case SIGCONT: resume = true; break;
        default: quit = true;
      }
    }
    // Stopped and continued within one read: the continue comes last.
    if (suspend) post_(Msg(SuspendMsg{}));
    if (resume) post_(Msg(ContinueMsg{}));
    if (resized) {
      auto size = TerminalSize(size_fd_);
      if (size.ok()) post_(Msg(WindowSizeMsg{size->width, size->height}));
    }
    if (quit) post_(Msg(QuitMsg{}));
  }
}

void SignalWatcher::StopProcess() {
  // Our handler would only post another SuspendMsg: the default action for
  // the one signal that stops us, then ours again.
  struct sigaction dfl {};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  struct sigaction ours {};
  if (::sigaction(SIGTSTP, &dfl, &ours) != 0) return;
  sigset_t tstp, old;
  sigemptyset(&tstp);
  sigaddset(&tstp, SIGTSTP);
  ::pthread_sigmask(SIG_UNBLOCK, &tstp, &old);
  ::raise(SIGTSTP);  // returns once continued
  ::pthread_sigmask(SIG_SETMASK, &old, nullptr);
  ::sigaction(SIGTSTP, &ours, nullptr);
}

void SignalWatcher::Stop() {
  if (!started_) return;
  started_ = false;
  std::vector<Installed>& v = installed();
  for (auto it = v.rbegin(); it != v.rend(); ++it) ::sigaction(it->sig, &it->prev, nullptr);
  v.clear();
  if (thread_.Joinable()) {
    char b = 'x';
    ssize_t unused = ::write(stop_pipe_[1], &b, 1);
    (void)unused;
    thread_.Join();
  }
  g_signal_fd = -1;
  // Plain numbers, not base::UniqueFd: the signal pipe's write end is what
  // the async-signal handler writes to through a global, and both pipes are
  // made and closed together here and in Start.
  for (int* fd : {&g_signal_pipe[0], &g_signal_pipe[1], &stop_pipe_[0], &stop_pipe_[1]}) {
    if (*fd >= 0) ::close(*fd);
    *fd = -1;
  }
}

}  // namespace brinwex::tui
