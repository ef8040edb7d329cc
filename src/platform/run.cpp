// Run: a tool started by argument vector (fork and execve, never a shell),
// its output streams drained with poll so a chatty child never blocks on a
// full pipe, and killed with SIGKILL when the caller's context ends first.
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
#include "core/base/text.hpp"
#include "core/base/unique_fd.hpp"
#include "platform/pipe.hpp"
#include "platform/process.hpp"
#include "platform/sigreset.hpp"

namespace brinwex::platform {

namespace {

void SetNonBlocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Every descriptor of the run, closed on every way out.
struct Fds {
  base::UniqueFd in_r, in_w;
  base::UniqueFd out_r, out_w;
  base::UniqueFd err_r, err_w;
  base::UniqueFd exec_r, exec_w;  // carries execve's errno from the child
};

// The pipe the context's cancel callback writes to. Cancel runs callbacks
// after it marked the context cancelled, so Run may already have returned
// when the callback writes: the callback shares ownership and the pipe is
// closed only once both are done with it, never under a late writer.
struct WakePipe {
  base::UniqueFd r, w;
};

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

pid_t WaitPid(pid_t pid, int* status, int flags) {
  for (;;) {
    pid_t got = ::waitpid(pid, status, flags);
    if (got >= 0 || errno != EINTR) return got;
  }
}

}  // namespace

errors::Result<RunResult> Run(const base::Context& ctx, const std::vector<std::string>& argv, const RunOptions& opts) {
  if (argv.empty()) return errors::Error::New("exec: no command");
  if (auto err = ctx.Err()) return err;
  auto path = opts.lookup ? LookPath(argv[0], *opts.lookup) : LookPath(argv[0]);
  if (!path) return path.error();

  // Everything the child touches is built before fork: after fork only
  // async-signal-safe calls are allowed.
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);
  std::vector<std::string> env_store = opts.env ? *opts.env : Environ();
  std::vector<char*> cenv;
  for (const auto& e : env_store) cenv.push_back(const_cast<char*>(e.c_str()));
  cenv.push_back(nullptr);

  Fds f;
  auto wake = std::make_shared<WakePipe>();
  if (!MakeCloexecPipe(f.out_r, f.out_w) || !MakeCloexecPipe(f.err_r, f.err_w) ||
      !MakeCloexecPipe(f.exec_r, f.exec_w) || !MakeCloexecPipe(wake->r, wake->w) ||
      (opts.stdin_data && !MakeCloexecPipe(f.in_r, f.in_w))) {
    return errors::Error::New("exec: pipe: " + base::ErrnoText(errno));
  }
  base::UniqueFd dev_null;
  if (!opts.stdin_data) {
    dev_null.Reset(::open("/dev/null", O_RDONLY | O_CLOEXEC));
    if (!dev_null) return errors::Error::New("exec: open /dev/null: " + base::ErrnoText(errno));
  }
  const char* exe = path->c_str();

  pid_t pid = ::fork();
  if (pid < 0) {
    int e = errno;
    return errors::Error::New("fork/exec " + *path + ": " + base::ErrnoText(e));
  }
  if (pid == 0) {
    ResetSignalsForExec();
    int in_fd = opts.stdin_data ? f.in_r.Get() : dev_null.Get();
    if (::dup2(in_fd, 0) < 0 || ::dup2(f.out_w.Get(), 1) < 0 || ::dup2(f.err_w.Get(), 2) < 0) {
      int e = errno;
      ssize_t ignored = ::write(f.exec_w.Get(), &e, sizeof e);
      (void)ignored;
      ::_exit(127);
    }
    ::execve(exe, cargv.data(), cenv.data());
    int e = errno;
    ssize_t ignored = ::write(f.exec_w.Get(), &e, sizeof e);
    (void)ignored;
    ::_exit(127);
  }

  dev_null.Reset();
  f.in_r.Reset();
  f.out_w.Reset();
  f.err_w.Reset();
  f.exec_w.Reset();

  // execve either succeeds (the close-on-exec pipe reaches end of input) or
  // reports its errno.
  int exec_errno = 0;
  for (;;) {
    ssize_t n = ::read(f.exec_r.Get(), &exec_errno, sizeof exec_errno);
    if (n < 0 && errno == EINTR) continue;
    if (n != static_cast<ssize_t>(sizeof exec_errno)) exec_errno = 0;
    break;
  }
  if (exec_errno != 0) {
    int status = 0;
    WaitPid(pid, &status, 0);
    return errors::Error::New("fork/exec " + *path + ": " + base::ErrnoText(exec_errno));
  }

  uint64_t cancel_handle = ctx.OnCancel([wake] {
    char b = 1;
    ssize_t ignored = ::write(wake->w.Get(), &b, 1);
    (void)ignored;
  });

  SetNonBlocking(f.out_r.Get());
  SetNonBlocking(f.err_r.Get());
  if (f.in_w) SetNonBlocking(f.in_w.Get());

  RunResult result;
  std::string_view pending_in = opts.stdin_data ? std::string_view(*opts.stdin_data) : std::string_view();
  if (f.in_w && pending_in.empty()) f.in_w.Reset();

  bool exited = false;
  int status = 0;
  errors::Error ctx_err;
  while (true) {
    if ((ctx_err = ctx.Err())) break;
    if (WaitPid(pid, &status, WNOHANG) == pid) {
      // Everything the child wrote is in the pipes now; a grandchild that
      // kept them open is not waited for.
      exited = true;
      if (f.out_r) Drain(f.out_r.Get(), result.out);
      if (f.err_r) Drain(f.err_r.Get(), result.err);
      break;
    }
    pollfd pfds[4];
    int n = 0;
    pfds[n++] = {wake->r.Get(), POLLIN, 0};
    int out_i = -1, err_i = -1, in_i = -1;
    if (f.out_r) {
      out_i = n;
      pfds[n++] = {f.out_r.Get(), POLLIN, 0};
    }
    if (f.err_r) {
      err_i = n;
      pfds[n++] = {f.err_r.Get(), POLLIN, 0};
    }
    if (f.in_w) {
      in_i = n;
      pfds[n++] = {f.in_w.Get(), POLLOUT, 0};
    }
    // Nothing wakes poll when the child exits, so the exit is checked every
    // few milliseconds once both streams closed, and now and then before.
    bool streams_open = f.out_r || f.err_r;
    int rc = ::poll(pfds, static_cast<nfds_t>(n), PollTimeout(ctx, streams_open ? 50 : 5));
    if (rc < 0) {
      if (errno == EINTR) continue;
      ctx_err = errors::Error::New("exec: poll: " + base::ErrnoText(errno));
      break;
    }
    if (out_i >= 0 && pfds[out_i].revents != 0 && !Drain(f.out_r.Get(), result.out)) f.out_r.Reset();
    if (err_i >= 0 && pfds[err_i].revents != 0 && !Drain(f.err_r.Get(), result.err)) f.err_r.Reset();
    if (in_i >= 0 && pfds[in_i].revents != 0) {
      if (pfds[in_i].revents & (POLLERR | POLLHUP | POLLNVAL)) {
        f.in_w.Reset();
      } else {
        ssize_t w = WriteNoSigPipe(f.in_w.Get(), pending_in.data(), pending_in.size());
        if (w > 0) pending_in.remove_prefix(static_cast<size_t>(w));
        if ((w < 0 && errno != EAGAIN && errno != EINTR && errno != EWOULDBLOCK) || pending_in.empty()) {
          f.in_w.Reset();
        }
      }
    }
  }
  ctx.RemoveOnCancel(cancel_handle);

  if (!exited) {
    // The context ended (or poll failed): the child does not outlive us.
    ::kill(pid, SIGKILL);
    WaitPid(pid, &status, 0);
    return ctx_err;
  }
  FillResult(status, result);
  return result;
}

}  // namespace brinwex::platform
