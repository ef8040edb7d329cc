// "daemon start --foreground": the service attached to this program's
// standard output and error, standard input on the null device, waited for
// until it exits. Its failure reads like a shell's: "exit status 3",
// "signal: terminated".
#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cctype>
#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/file.hpp"
#include "core/base/files.hpp"
#include "core/base/pipe.hpp"
#include "core/base/stop.hpp"
#include "core/base/text.hpp"
#include "core/base/unique_fd.hpp"
#include "core/errors/error.hpp"

extern char** environ;

namespace brinwex::daemon {

namespace {

// A stream without a descriptor (a test's buffer) is fed through a pipe.
struct Sink {
  base::File& file;
  int fd = -1;  // what the child's stream becomes
  base::UniqueFd pipe_r, pipe_w;
  base::JThread copier;

  explicit Sink(base::File& f) : file(f), fd(f.Fd()) {}
  bool Prepare() {
    if (fd >= 0) return true;
    auto p = base::Pipe();
    if (!p) return false;
    pipe_r = std::move(p->read);
    pipe_w = std::move(p->write);
    fd = pipe_w.Get();
    return true;
  }
  void Start() {
    if (!pipe_r) return;
    pipe_w.Reset();  // the child holds its own copy: end of input when it exits
    copier = base::JThread([this] {
      char buf[4096];
      for (;;) {
        ssize_t n = ::read(pipe_r.Get(), buf, sizeof buf);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) break;
        (void)file.Write(std::string_view(buf, static_cast<size_t>(n)));
      }
    });
  }
  ~Sink() {
    pipe_w.Reset();
    if (copier.Joinable()) copier.Join();
  }
};

std::string SignalName(int sig) {
  const char* s = ::strsignal(sig);
  std::string name = s ? s : "signal " + std::to_string(sig);
  name = base::ToLowerASCII(name);
  return name;
}

}  // namespace

errors::Error runAttached(const std::vector<std::string>& argv, base::File& out, base::File& err) {
  if (argv.empty()) return errors::Error::New("exec: no command");
  std::vector<char*> cargv;
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  Sink o(out), e(err);
  if (!o.Prepare() || !e.Prepare()) return errors::Error::New("pipe: " + base::ErrnoText(errno));

  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_adddup2(&actions, o.fd, STDOUT_FILENO);
  posix_spawn_file_actions_adddup2(&actions, e.fd, STDERR_FILENO);
  posix_spawnattr_t attr;
  posix_spawnattr_init(&attr);
  // Signals this program ignores (SIGPIPE) or blocks are not the service's.
  sigset_t all, none;
  sigfillset(&all);
  sigdelset(&all, SIGKILL);
  sigdelset(&all, SIGSTOP);
  sigemptyset(&none);
  posix_spawnattr_setsigdefault(&attr, &all);
  posix_spawnattr_setsigmask(&attr, &none);
  posix_spawnattr_setflags(&attr, POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);

  pid_t pid = 0;
  // The service inherits this process's environment as it is.
  int rc = ::posix_spawn(&pid, argv[0].c_str(), &actions, &attr, cargv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attr);
  o.Start();
  e.Start();
  if (rc != 0) return errors::Error::New("fork/exec " + argv[0] + ": " + base::ErrnoText(rc));

  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
    if (errno != EINTR) return errors::Error::New("wait: " + base::ErrnoText(errno));
  }
  if (WIFEXITED(status)) {
    if (WEXITSTATUS(status) == 0) return {};
    return errors::Error::New("exit status " + std::to_string(WEXITSTATUS(status)));
  }
  if (WIFSIGNALED(status)) return errors::Error::New("signal: " + SignalName(WTERMSIG(status)));
  return errors::Error::New("exit status " + std::to_string(status));
}

}  // namespace brinwex::daemon
