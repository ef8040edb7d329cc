#include "tui/terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <condition_variable>
#include <cstdio>
#include <functional>
#include <limits>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>

#include "core/base/platform.hpp"
#include "tui/pty.hpp"
#include "tui/visible.hpp"

namespace brinwex::tui {
namespace {

using namespace std::chrono_literals;
using testing::Pty;
using testing::Visible;

TEST(Terminal, UndoesEveryChangeNewestFirstAndOnlyOnce) {
  base::File out = base::File::Buffer();
  {
    Terminal t(out, -1);
    ASSERT_FALSE(t.EnterAltScreen());
    ASSERT_FALSE(t.HideCursor());
    EXPECT_EQ(Visible(out.Contents()), "\\e[?1049h\\e[2J\\e[H\\e[?25l");
    t.Restore();
    t.Restore();
  }  // the destructor restores again: nothing left to undo
  EXPECT_EQ(Visible(out.Contents()), "\\e[?1049h\\e[2J\\e[H\\e[?25l\\e[?25h\\e[?1049l");
}

TEST(Terminal, RawModeIsUndone) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  struct termios before {};
  ASSERT_EQ(::tcgetattr(pty.slave, &before), 0);
  ASSERT_TRUE(before.c_lflag & ICANON);
  {
    Terminal t(base::File::Discard(), pty.slave);
    ASSERT_FALSE(t.EnterRawMode());
    struct termios raw {};
    ASSERT_EQ(::tcgetattr(pty.slave, &raw), 0);
    EXPECT_FALSE(raw.c_lflag & (ICANON | ECHO | ISIG));
    EXPECT_FALSE(raw.c_oflag & OPOST);
  }
  struct termios after {};
  ASSERT_EQ(::tcgetattr(pty.slave, &after), 0);
  EXPECT_EQ(after.c_lflag, before.c_lflag);
  EXPECT_EQ(after.c_iflag, before.c_iflag);
  EXPECT_EQ(after.c_oflag, before.c_oflag);
}

// A parent sharing the terminal may leave it non-blocking: the program
// makes it blocking (a frame then never fails half-written) and gives the
// setting back on restore, by suspend and resume too.
TEST(Terminal, ANonBlockingTerminalIsMadeBlockingAndGivenBack) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  const int out = ::open(::ptsname(pty.master), O_RDWR | O_NOCTTY);  // another open of the terminal
  ASSERT_GE(out, 0);
  for (int fd : {pty.slave, out}) ASSERT_EQ(::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK), 0);
  auto blocking = [](int fd) { return (::fcntl(fd, F_GETFL) & O_NONBLOCK) == 0; };
  {
    Terminal t(base::File::FromFd(out), pty.slave);
    ASSERT_FALSE(t.EnterRawMode());
    EXPECT_TRUE(blocking(pty.slave));
    EXPECT_TRUE(blocking(out));
    t.Suspend();
    EXPECT_FALSE(blocking(pty.slave));
    t.Resume();
    EXPECT_TRUE(blocking(pty.slave));
    EXPECT_TRUE(blocking(out));
  }
  EXPECT_FALSE(blocking(pty.slave));
  EXPECT_FALSE(blocking(out));
  ::close(out);
}

// The crash path of a terminate handler: everything undone at once without
// a lock, and the terminal's own Restore afterwards undoes nothing twice.
TEST(Terminal, RestoreForCrashUndoesOnceWithoutTheLock) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  ASSERT_EQ(::fcntl(pty.slave, F_SETFL, ::fcntl(pty.slave, F_GETFL) | O_NONBLOCK), 0);
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  {
    Terminal t(base::File::FromFd(p[1]), pty.slave);
    ASSERT_FALSE(t.EnterRawMode());
    ASSERT_FALSE(t.EnterAltScreen());
    ASSERT_FALSE(t.HideCursor());
    t.ArmCrashRestore();
    RestoreForCrash();
    struct termios now {};
    ASSERT_EQ(::tcgetattr(pty.slave, &now), 0);
    EXPECT_TRUE(now.c_lflag & ICANON);
    EXPECT_NE(::fcntl(pty.slave, F_GETFL) & O_NONBLOCK, 0);
    RestoreForCrash();  // nothing armed any more
    t.Restore();
  }
  ::close(p[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  EXPECT_EQ(Visible(got), "\\e[?1049h\\e[2J\\e[H\\e[?25l\\e[?25h\\e[?1049l");
}

TEST(Terminal, RawModeWithoutATerminalFails) {
  Terminal t(base::File::Discard(), -1);
  EXPECT_EQ(t.EnterRawMode().Text(), "tui: raw mode: no terminal");
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  Terminal piped(base::File::Discard(), p[0]);
  EXPECT_TRUE(piped.EnterRawMode());
  ::close(p[0]);
  ::close(p[1]);
}

// Every signal that ends the process without a chance to clean up restores
// the terminal first and then goes on ending it by the same signal. Signals
// the sanitizers catch themselves (SIGSEGV, SIGBUS, SIGFPE) are left out.
TEST(Terminal, ACrashByAnyFatalSignalRestoresFirst) {
  for (int sig : {SIGABRT, SIGILL, SIGTRAP, SIGSYS, SIGQUIT}) {
    int p[2];
    ASSERT_EQ(::pipe(p), 0);
    const pid_t pid = ::fork();
    ASSERT_GE(pid, 0);
    if (pid == 0) {
      ::close(p[0]);
      struct rlimit no_core {};
      ::setrlimit(RLIMIT_CORE, &no_core);
      Terminal t(base::File::FromFd(p[1]), -1);
      if (t.EnterAltScreen() || t.HideCursor()) ::_exit(3);
      t.ArmCrashRestore();
      ::raise(sig);
      ::_exit(4);  // not reached: the signal ends the process
    }
    ::close(p[1]);
    std::string got;
    char buf[256];
    for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
    ::close(p[0]);
    int status = 0;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << " status " << status;
    EXPECT_EQ(Visible(got), "\\e[?1049h\\e[2J\\e[H\\e[?25l\\e[?25h\\e[?1049l") << "signal " << sig;
  }
}

TEST(Terminal, AutoWrapIsTurnedOffAndBackOn) {
  base::File out = base::File::Buffer();
  {
    Terminal t(out, -1);
    ASSERT_FALSE(t.HideCursor());
    ASSERT_FALSE(t.DisableAutoWrap());
    EXPECT_EQ(Visible(out.Contents()), "\\e[?25l\\e[?7l");
  }
  EXPECT_EQ(Visible(out.Contents()), "\\e[?25l\\e[?7l\\e[?7h\\e[m\\e[?25h");
}

TEST(Terminal, SuspendUndoesResumeReappliesRestoreAfterSuspendDoesNothingMore) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  base::File out = base::File::Buffer();
  struct termios t0 {};
  ASSERT_EQ(::tcgetattr(pty.slave, &t0), 0);
  Terminal t(out, pty.slave);
  ASSERT_FALSE(t.EnterRawMode());
  ASSERT_FALSE(t.EnterAltScreen());
  ASSERT_FALSE(t.DisableAutoWrap());
  const std::string setup = "\\e[?1049h\\e[2J\\e[H\\e[?7l";
  const std::string undo = "\\e[?7h\\e[m\\e[?1049l";
  struct termios tt {};
  t.Suspend();
  t.Suspend();  // once
  ASSERT_EQ(::tcgetattr(pty.slave, &tt), 0);
  EXPECT_TRUE(tt.c_lflag & ICANON);
  EXPECT_EQ(Visible(out.Contents()), setup + undo);
  t.Resume();
  ASSERT_EQ(::tcgetattr(pty.slave, &tt), 0);
  EXPECT_FALSE(tt.c_lflag & ICANON);
  EXPECT_EQ(Visible(out.Contents()), setup + undo + setup);
  // A continue without a stop before it (SIGSTOP) sets the modes again too.
  t.Resume();
  EXPECT_EQ(Visible(out.Contents()), setup + undo + setup + setup);
  t.Suspend();
  t.Restore();  // already undone: nothing more written
  EXPECT_EQ(Visible(out.Contents()), setup + undo + setup + setup + undo);
  ASSERT_EQ(::tcgetattr(pty.slave, &tt), 0);
  EXPECT_EQ(tt.c_lflag, t0.c_lflag);
  t.Resume();  // after Restore: nothing to apply
  EXPECT_EQ(Visible(out.Contents()), setup + undo + setup + setup + undo);
}

// Runs fn in a child with an armed terminal that writes to a pipe (on the
// alternate screen, cursor hidden, and with paste: bracketed paste on);
// returns what the terminal wrote and the child's wait status.
std::pair<std::string, int> InArmedChild(const std::function<void()>& fn, bool paste = false) {
  int p[2];
  if (::pipe(p) != 0) return {"pipe failed", -1};
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    struct rlimit no_core {};
    ::setrlimit(RLIMIT_CORE, &no_core);
    Terminal t(base::File::FromFd(p[1]), -1);
    if (t.EnterAltScreen() || t.HideCursor()) ::_exit(3);
    if (paste && t.EnableBracketedPaste()) ::_exit(3);
    t.ArmCrashRestore();
    fn();
    ::_exit(4);
  }
  ::close(p[1]);
  std::string got;
  char buf[256];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) got.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  return {Visible(got), status};
}

TEST(Terminal, ASignalWhoseDefaultEndsTheProcessRestoresFirst) {
  std::vector<int> sigs = {SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, SIGVTALRM, SIGPROF};
#if defined(BRINWEX_OS_LINUX)
  sigs.push_back(SIGRTMIN);
  sigs.push_back(SIGRTMAX);
#endif
  for (int sig : sigs) {
    auto [got, status] = InArmedChild([sig] { ::raise(sig); });
    EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == sig) << "signal " << sig << " status " << status;
    EXPECT_EQ(got, "\\e[?1049h\\e[2J\\e[H\\e[?25l\\e[?25h\\e[?1049l") << "signal " << sig;
  }
}

// Calls itself until the stack runs out.
[[gnu::noinline]] int Overflow(volatile char* prev, int depth) {
  if (depth == std::numeric_limits<int>::max()) return 0;
  volatile char frame[512];
  frame[0] = static_cast<char>(depth);
  frame[511] = *prev;
  return Overflow(frame, depth + 1) + frame[1];
}

// A thread that overran its stack has none left for a signal handler: the
// restore runs on the thread's alternate signal stack.
TEST(Terminal, AStackOverflowStillRestoresTheTerminal) {
  auto [got, status] = InArmedChild([] {
#if defined(__SANITIZE_THREAD__)
    // ThreadSanitizer reports the overflow (and says it is aborting) before
    // the restore runs; the test passes all the same.
    std::fputs(
        "Terminal.AStackOverflowStillRestoresTheTerminal: the stack overflows on purpose, "
        "the ThreadSanitizer stack-overflow report that follows is expected\n",
        stderr);
#endif
    std::thread([] {
      AltSignalStack alt;
      volatile char start = 0;
      (void)Overflow(&start, 0);
    }).join();
  });
  EXPECT_FALSE(WIFEXITED(status) && WEXITSTATUS(status) == 4) << "the stack never ran out";
  EXPECT_EQ(got, "\\e[?1049h\\e[2J\\e[H\\e[?25l\\e[?25h\\e[?1049l") << "status " << status;
}

// The bracketed paste mode is one more change: undone at the end, on a
// suspend and on a crash like the others.
TEST(Terminal, BracketedPasteIsTurnedOnAndOff) {
  base::File out = base::File::Buffer();
  Terminal t(out, -1);
  ASSERT_FALSE(t.EnableBracketedPaste());
  t.Suspend();
  t.Resume();
  t.Restore();
  EXPECT_EQ(Visible(out.Contents()), "\\e[?2004h\\e[?2004l\\e[?2004h\\e[?2004l");
  auto [got, status] = InArmedChild([] { ::raise(SIGUSR1); }, true);
  EXPECT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGUSR1) << status;
  EXPECT_EQ(got, "\\e[?1049h\\e[2J\\e[H\\e[?25l\\e[?2004h\\e[?2004l\\e[?25h\\e[?1049l");
}

TEST(Terminal, ASignalTheProgramIgnoresOrHandlesIsLeftAlone) {
  // Ignored before the terminal is armed: raising it changes nothing.
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  const pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    ::close(p[0]);
    ::signal(SIGUSR1, SIG_IGN);
    Terminal t(base::File::FromFd(p[1]), -1);
    if (t.HideCursor()) ::_exit(3);
    t.ArmCrashRestore();
    ::raise(SIGUSR1);
    ::_exit(5);
  }
  ::close(p[1]);
  std::string out;
  char buf[256];
  for (ssize_t n; (n = ::read(p[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<size_t>(n));
  ::close(p[0]);
  int st = 0;
  ASSERT_EQ(::waitpid(pid, &st, 0), pid);
  EXPECT_TRUE(WIFEXITED(st) && WEXITSTATUS(st) == 5) << st;
  // No restore: _exit skips the destructor, and the signal did nothing.
  EXPECT_EQ(Visible(out), "\\e[?25l");
}

// The watcher waits on its pipes whatever their descriptor numbers, also
// past the 1024 that select() can take.
TEST(SignalWatcher, WorksWithDescriptorNumbersPastSelectsLimit) {
  constexpr int kHigh = 1100;
  struct rlimit lim {};
  ASSERT_EQ(::getrlimit(RLIMIT_NOFILE, &lim), 0);
  const struct rlimit before = lim;
  if (lim.rlim_cur < kHigh + 100) {
    if (lim.rlim_max != RLIM_INFINITY && lim.rlim_max < kHigh + 100) GTEST_SKIP() << "descriptor limit too low";
    lim.rlim_cur = kHigh + 100;
    ASSERT_EQ(::setrlimit(RLIMIT_NOFILE, &lim), 0);
  }
  // Every number up to kHigh in use: the watcher's pipes get higher ones.
  std::vector<int> fillers;
  for (;;) {
    const int fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    fillers.push_back(fd);
    if (fd >= kHigh) break;
  }
  std::mutex mu;
  std::condition_variable cv;
  bool quit = false;
  SignalWatcher w(
      -1,
      [&](Msg m) {
        if (!m.Is<QuitMsg>()) return;
        std::lock_guard<std::mutex> g(mu);
        quit = true;
        cv.notify_all();
      },
      false);
  ASSERT_FALSE(w.Start());
  ::raise(SIGTERM);  // the watcher turns it into a quit
  {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait_for(lk, 30s, [&] { return quit; });
  }
  EXPECT_TRUE(quit);
  w.Stop();
  for (int fd : fillers) ::close(fd);
  ::setrlimit(RLIMIT_NOFILE, &before);
}

TEST(TerminalSize, ReadsAPtyAndRefusesAPipe) {
  Pty pty;
  ASSERT_GE(pty.slave, 0);
  struct winsize ws {};
  ws.ws_col = 132;
  ws.ws_row = 43;
  ASSERT_EQ(::ioctl(pty.master, TIOCSWINSZ, &ws), 0);
  auto s = TerminalSize(pty.slave);
  ASSERT_TRUE(s.ok());
  EXPECT_EQ(*s, (Size{132, 43}));
  // A pty nobody gave a size: no size rather than 0 x 0.
  Pty unsized;
  ASSERT_GE(unsized.slave, 0);
  auto none = TerminalSize(unsized.slave);
  ASSERT_FALSE(none.ok());
  EXPECT_EQ(none.error().Text(), "tui: terminal size: unknown");
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  EXPECT_FALSE(TerminalSize(p[0]).ok());
  ::close(p[0]);
  ::close(p[1]);
}

TEST(FdInput, ReadsTimesOutEndsAndWakes) {
  int p[2];
  ASSERT_EQ(::pipe(p), 0);
  auto in = FdInput(p[0]);
  ASSERT_TRUE(in.ok());
  std::string buf;
  errors::Error err;
  EXPECT_EQ((*in)->Read(buf, 1ms, err), Input::Status::kTimeout);
  ASSERT_EQ(::write(p[1], "ab", 2), 2);
  EXPECT_EQ((*in)->Read(buf, -1ms, err), Input::Status::kData);
  EXPECT_EQ(buf, "ab");

  // A reader waiting without limit is woken by Interrupt.
  std::thread waker([&in] {
    std::this_thread::sleep_for(5ms);
    (*in)->Interrupt();
  });
  EXPECT_EQ((*in)->Read(buf, -1ms, err), Input::Status::kClosed);
  waker.join();
  EXPECT_EQ((*in)->Read(buf, -1ms, err), Input::Status::kClosed);
  ::close(p[1]);
  ::close(p[0]);

  int q[2];
  ASSERT_EQ(::pipe(q), 0);
  auto in2 = FdInput(q[0]);
  ASSERT_TRUE(in2.ok());
  ::close(q[1]);
  EXPECT_EQ((*in2)->Read(buf, -1ms, err), Input::Status::kEof);
  ::close(q[0]);
}

TEST(MemoryInput, ReadsTimesOutEndsAndWakes) {
  MemoryInput in;
  std::string buf;
  errors::Error err;
  EXPECT_EQ(in.Read(buf, 1ms, err), Input::Status::kTimeout);
  in.Write("x");
  in.Write("y");
  EXPECT_EQ(in.Read(buf, -1ms, err), Input::Status::kData);
  EXPECT_EQ(buf, "xy");
  in.Write("z");
  in.Close();
  buf.clear();
  EXPECT_EQ(in.Read(buf, -1ms, err), Input::Status::kData);  // bytes before the end
  EXPECT_EQ(buf, "z");
  EXPECT_EQ(in.Read(buf, -1ms, err), Input::Status::kEof);
  in.Interrupt();
  EXPECT_EQ(in.Read(buf, -1ms, err), Input::Status::kClosed);
}

}  // namespace
}  // namespace brinwex::tui
