// Run: a tool started by argument vector (fork and execve, never a shell),
// its output streams drained with poll so a chatty child never blocks on a
// full pipe, and killed with SIGKILL when the caller's context ends first.
// The steps: open the pipes, start the child, exchange its streams until it
// exits or the context ends, then collect the child.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <memory>

#include "core/base/files.hpp"
#include "core/base/pipe.hpp"
#include "core/base/text.hpp"
#include "core/base/unique_fd.hpp"
#include "platform/process.hpp"
#include "platform/spawn.hpp"

namespace brinwex::platform {

namespace {

// The pipe the context's cancel callback writes to. Cancel runs callbacks
// after it marked the context cancelled, so Run may already have returned
// when the callback writes: the callback shares ownership and the pipe is
// closed only once both are done with it, never under a late writer.
struct WakePipe {
  base::UniqueFd r, w;
};

// Every descriptor of the run, closed on every way out. The child's ends
// (in_r or dev_null, out_w, err_w) are closed here once it started.
struct Fds {
  base::UniqueFd in_r, in_w;
  base::UniqueFd out_r, out_w;
  base::UniqueFd err_r, err_w;
  base::UniqueFd dev_null;  // the child's standard input when no data is given
};

errors::Error OpenPipe(base::UniqueFd& r, base::UniqueFd& w) {
  auto p = base::Pipe();
  if (!p) return errors::Error::Wrap("exec", p.error());
  r = std::move(p->read);
  w = std::move(p->write);
  return {};
}

errors::Error OpenFds(bool with_input, Fds& f, WakePipe& wake) {
  if (auto err = OpenPipe(f.out_r, f.out_w)) return err;
  if (auto err = OpenPipe(f.err_r, f.err_w)) return err;
  if (auto err = OpenPipe(wake.r, wake.w)) return err;
  if (!with_input) {
    f.dev_null.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!f.dev_null) return errors::Error::New("exec: open /dev/null: " + base::ErrnoText(errno));
    return {};
  }
  if (auto err = OpenPipe(f.in_r, f.in_w)) return err;
#ifdef F_SETNOSIGPIPE
  // macOS may deliver a pipe's SIGPIPE to any thread of the process, not
  // only the one that wrote (where WriteNoSigPipe blocks it): the write end
  // itself is told to raise none, and a write after the child closed its
  // end just fails with EPIPE.
  ::fcntl(f.in_w.Get(), F_SETNOSIGPIPE, 1);
#endif
  return {};
}

// Writes to a pipe whose reader may be gone without raising SIGPIPE in
// this process: the signal is blocked on this thread for the write and a
// SIGPIPE it raised is taken off the pending set again.
ssize_t WriteNoSigPipe(int fd, const char* data, size_t len) {
  sigset_t pipe_set, old_set, pending;
  sigemptyset(&pipe_set);
  sigaddset(&pipe_set, SIGPIPE);
  sigpending(&pending);
  bool was_pending = sigismember(&pending, SIGPIPE) == 1;
  pthread_sigmask(SIG_BLOCK, &pipe_set, &old_set);
  ssize_t n = ::write(fd, data, len);
  int saved = errno;
  if (n < 0 && saved == EPIPE && !was_pending) {
    sigpending(&pending);
    if (sigismember(&pending, SIGPIPE) == 1) {
      int sig = 0;
      sigwait(&pipe_set, &sig);
    }
  }
  pthread_sigmask(SIG_SETMASK, &old_set, nullptr);
  errno = saved;
  return n;
}

// Reads what is there; false once the pipe reached end of input or failed.
bool Drain(int fd, std::string& into) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      into.append(buf, static_cast<size_t>(n));
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return true;
    return false;
  }
}

// Milliseconds until the context's deadline for poll: -1 without one, at
// most cap_ms when cap_ms >= 0.
int PollTimeout(const base::Context& ctx, int cap_ms) {
  auto deadline = ctx.Deadline();
  if (!deadline) return cap_ms;
  auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - base::Clock::now()).count();
  if (left < 0) left = 0;
  // Round up so poll does not wake a hair before the deadline and spin.
  long long ms = left + 1;
  if (cap_ms >= 0) ms = std::min<long long>(ms, cap_ms);
  return static_cast<int>(std::min<long long>(ms, 1 << 30));
}

void FillResult(int status, RunResult& r) {
  if (WIFEXITED(status)) {
    r.exit_code = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    r.exit_code = -1;
    r.signal = WTERMSIG(status);
  }
}

// The parent's side of a started child: feeds its standard input and
// collects both output streams until it exits or the context ends.
class Exchange {
 public:
  Exchange(const base::Context& ctx, pid_t pid, Fds& f, const WakePipe& wake, std::string_view input)
      : ctx_(ctx), pid_(pid), f_(f), wake_(wake), pending_in_(input) {
    base::SetNonBlocking(f_.out_r.Get());
    base::SetNonBlocking(f_.err_r.Get());
    if (f_.in_w) base::SetNonBlocking(f_.in_w.Get());
    if (f_.in_w && pending_in_.empty()) f_.in_w.Reset();
  }

  // Returns once the child has exited (true, status set; everything it
  // wrote is in result) or the context ended or poll failed (false, the
  // cause in error).
  bool Run(int& status, RunResult& result, errors::Error& error) {
    while (true) {
      if ((error = ctx_.Err())) return false;
      if (WaitPid(pid_, &status, WNOHANG) == pid_) {
        // Everything the child wrote is in the pipes now; a grandchild that
        // kept them open is not waited for.
        if (f_.out_r) Drain(f_.out_r.Get(), result.out);
        if (f_.err_r) Drain(f_.err_r.Get(), result.err);
        return true;
      }
      if ((error = PollOnce(result))) return false;
    }
  }

 private:
  errors::Error PollOnce(RunResult& result) {
    pollfd pfds[4];
    int n = 0;
    pfds[n++] = {wake_.r.Get(), POLLIN, 0};
    int out_i = -1, err_i = -1, in_i = -1;
    if (f_.out_r) {
      out_i = n;
      pfds[n++] = {f_.out_r.Get(), POLLIN, 0};
    }
    if (f_.err_r) {
      err_i = n;
      pfds[n++] = {f_.err_r.Get(), POLLIN, 0};
    }
    if (f_.in_w) {
      in_i = n;
      pfds[n++] = {f_.in_w.Get(), POLLOUT, 0};
    }
    // Nothing wakes poll when the child exits, so the exit is checked every
    // few milliseconds once both streams closed, and now and then before.
    bool streams_open = f_.out_r || f_.err_r;
    int rc = ::poll(pfds, static_cast<nfds_t>(n), PollTimeout(ctx_, streams_open ? 50 : 5));
    if (rc < 0) {
      if (errno == EINTR) return {};
      return errors::Error::New("exec: poll: " + base::ErrnoText(errno));
    }
    if (out_i >= 0 && pfds[out_i].revents != 0 && !Drain(f_.out_r.Get(), result.out)) f_.out_r.Reset();
    if (err_i >= 0 && pfds[err_i].revents != 0 && !Drain(f_.err_r.Get(), result.err)) f_.err_r.Reset();
    if (in_i >= 0 && pfds[in_i].revents != 0) FeedInput(pfds[in_i].revents);
    return {};
  }

  void FeedInput(short revents) {
    if (revents & (POLLERR | POLLHUP | POLLNVAL)) {
      f_.in_w.Reset();
      return;
    }
    ssize_t w = WriteNoSigPipe(f_.in_w.Get(), pending_in_.data(), pending_in_.size());
    if (w > 0) pending_in_.remove_prefix(static_cast<size_t>(w));
    if ((w < 0 && errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK) || pending_in_.empty()) f_.in_w.Reset();
  }

  const base::Context& ctx_;
  pid_t pid_;
  Fds& f_;
  const WakePipe& wake_;
  std::string_view pending_in_;
};

}  // namespace

errors::Result<RunResult> Run(const base::Context& ctx, const std::vector<std::string>& argv, const RunOptions& opts) {
  if (argv.empty()) return errors::Error::New("exec: no command");
  if (auto err = ctx.Err()) return err;
  auto path = opts.lookup ? LookPath(argv[0], *opts.lookup) : LookPath(argv[0]);
  if (!path) return path.error();

  Fds f;
  auto wake = std::make_shared<WakePipe>();
  if (auto err = OpenFds(opts.stdin_data.has_value(), f, *wake)) return err;

  SpawnSpec spec;
  spec.path = *path;
  spec.argv = argv;
  spec.env = opts.env;
  spec.stdin_fd = opts.stdin_data ? f.in_r.Get() : f.dev_null.Get();
  spec.stdout_fd = f.out_w.Get();
  spec.stderr_fd = f.err_w.Get();
  auto pid = Spawn(spec);
  f.dev_null.Reset();
  f.in_r.Reset();
  f.out_w.Reset();
  f.err_w.Reset();
  if (!pid) return pid.error();

  uint64_t cancel_handle = ctx.OnCancel([wake] {
    char b = 1;
    ssize_t ignored = ::write(wake->w.Get(), &b, 1);
    (void)ignored;
  });
  RunResult result;
  int status = 0;
  errors::Error error;
  Exchange exchange(ctx, *pid, f, *wake, opts.stdin_data ? std::string_view(*opts.stdin_data) : std::string_view());
  const bool exited = exchange.Run(status, result, error);
  ctx.RemoveOnCancel(cancel_handle);

  if (!exited) {
    // The context ended (or poll failed): the child does not outlive us.
    ::kill(*pid, SIGKILL);
    WaitPid(*pid, &status, 0);
    return error;
  }
  FillResult(status, result);
  return result;
}

}  // namespace brinwex::platform
