#include "tui/terminal.hpp"

#include <fcntl.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "core/base/files.hpp"
#include "core/base/platform.hpp"

namespace brinwex::tui {
namespace {

// What the fatal-signal handlers undo. Written only while disarmed, read by
// the handlers only while armed, so they need no lock.
// SIGTRAP is how a failed hardening check or __builtin_trap ends the
// process on arm64; SIGQUIT and SIGSYS end it with a core dump too.
constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT, SIGTRAP, SIGSYS, SIGQUIT};

// Signals whose default action ends the process without a crash. Their
// handler is installed only while nobody else handles or ignores them (a
// program that ignores SIGPIPE keeps doing so). SIGINT, SIGTERM and SIGHUP
// are not here: the program's signal watcher turns them into a quit.
// Linux also ends the process on SIGPOLL, SIGSTKFLT, SIGPWR and the
// real-time signals; on macOS SIGIO is ignored by default and stays alone.
constexpr int kEndingSignals[] = {
    SIGUSR1, SIGUSR2,   SIGALRM, SIGVTALRM, SIGPROF, SIGPIPE, SIGXCPU, SIGXFSZ,
#if defined(BRINWEX_OS_LINUX)
    SIGPOLL, SIGSTKFLT, SIGPWR,
#endif
};

constexpr int kMaxHandled = 96;

struct CrashRestore {
  std::atomic<bool> armed{false};
  int out_fd = -1;
  char bytes[256] = {};
  size_t n = 0;
  int tty_fd = -1;
  bool has_termios = false;
  struct termios saved {};
  // Descriptors whose O_NONBLOCK was cleared and goes back on.
  int nonblock_fds[2] = {-1, -1};
  // The terminal whose changes the crash path undid (Restore then has
  // nothing left to undo).
  std::atomic<const void*> owner{nullptr};
  std::atomic<const void*> undone{nullptr};
  // The signals handled while armed and what they did before.
  int count = 0;
  int sigs[kMaxHandled] = {};
  struct sigaction prev[kMaxHandled] = {};
};
CrashRestore g_crash;

// The terminal settings saved by the newest EnterRawMode, for the crash path.
struct termios g_saved_termios {};
bool g_have_saved_termios = false;
int g_saved_termios_fd = -1;

// Undoes the armed terminal's changes with async-signal-safe calls only,
// once; disarms.
void CrashUndo() {
  if (!g_crash.armed.exchange(false)) return;
  if (g_crash.out_fd >= 0 && g_crash.n > 0) {
    ssize_t unused = ::write(g_crash.out_fd, g_crash.bytes, g_crash.n);
    (void)unused;
  }
  for (int fd : g_crash.nonblock_fds) {
    if (fd >= 0) ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  }
  if (g_crash.has_termios) ::tcsetattr(g_crash.tty_fd, TCSANOW, &g_crash.saved);
  g_crash.undone.store(g_crash.owner.load());
}

void OnFatalSignal(int sig, siginfo_t* info, void*) {
  CrashUndo();
  // Go on with the crash as if we had not been here: the previous action
  // takes over. A fault returns to the faulting instruction, which faults
  // again; every other signal (abort, kill, a trap instruction that does not
  // re-execute, a refused system call) is sent again.
  for (int i = 0; i < g_crash.count; ++i) {
    if (g_crash.sigs[i] == sig) ::sigaction(sig, &g_crash.prev[i], nullptr);
  }
  const bool fault = sig == SIGSEGV || sig == SIGBUS || sig == SIGFPE || sig == SIGILL;
  if (!fault || info == nullptr || info->si_code <= 0) ::raise(sig);
}

// Disarms and puts back what the handled signals did before (also after
// RestoreForCrash, which only disarms).
void DisarmCrashRestore() {
  g_crash.armed.store(false);
  g_crash.owner.store(nullptr);
  for (int i = 0; i < g_crash.count; ++i) ::sigaction(g_crash.sigs[i], &g_crash.prev[i], nullptr);
  g_crash.count = 0;
}

// Installs sa for sig, remembering the previous action; with only_default,
// only when sig has its default action.
void Handle(int sig, const struct sigaction& sa, bool only_default) {
  if (g_crash.count >= kMaxHandled) return;
  struct sigaction cur {};
  if (::sigaction(sig, nullptr, &cur) != 0) return;
  if (only_default && ((cur.sa_flags & SA_SIGINFO) != 0 || cur.sa_handler != SIG_DFL)) return;
  if (::sigaction(sig, &sa, &g_crash.prev[g_crash.count]) != 0) return;
  g_crash.sigs[g_crash.count++] = sig;
}

errors::Error Errno(std::string_view what) {
  return errors::Error::New(std::string(what) + ": " + base::ErrnoText(errno));
}

}  // namespace

errors::Result<Size> TerminalSize(int fd) {
  struct winsize ws {};
  if (fd < 0 || ::ioctl(fd, TIOCGWINSZ, &ws) != 0) return Errno("tui: terminal size");
  // A pseudo-terminal nobody gave a size reports 0 x 0.
  if (ws.ws_col == 0 || ws.ws_row == 0) return errors::Error::New("tui: terminal size: unknown");
  return Size{ws.ws_col, ws.ws_row};
}

Terminal::Terminal(base::File out, int tty_fd) : out_(std::move(out)), tty_fd_(tty_fd) {}

Terminal::~Terminal() { Restore(); }

errors::Error Terminal::Push(std::string apply, std::string undo) {
  std::lock_guard<std::mutex> g(mu_);
  if (auto err = out_.Write(apply)) return errors::Error::Wrap("tui: write terminal", err);
  undos_.push_back(Undo{std::move(undo), nullptr, std::move(apply), nullptr});
  return {};
}

errors::Error Terminal::EnterRawMode() {
  if (tty_fd_ < 0) return errors::Error::New("tui: raw mode: no terminal");
  struct termios saved {};
  if (::tcgetattr(tty_fd_, &saved) != 0) return Errno("tui: raw mode: tcgetattr");
  struct termios raw = saved;
  raw.c_iflag &= ~static_cast<tcflag_t>(IGNBRK | BRKINT | PARMRK | ISTRIP | INLCR | IGNCR | ICRNL | IXON);
  raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
  raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ECHONL | ICANON | ISIG | IEXTEN);
  raw.c_cflag &= ~static_cast<tcflag_t>(CSIZE | PARENB);
  raw.c_cflag |= CS8;
  raw.c_cc[VMIN] = 1;
  raw.c_cc[VTIME] = 0;
  if (::tcsetattr(tty_fd_, TCSANOW, &raw) != 0) return Errno("tui: raw mode: tcsetattr");
  std::lock_guard<std::mutex> g(mu_);
  const int fd = tty_fd_;
  undos_.push_back(
      Undo{{}, [fd, saved] { ::tcsetattr(fd, TCSANOW, &saved); }, {}, [fd, raw] { ::tcsetattr(fd, TCSANOW, &raw); }});
  g_saved_termios = saved;
  g_saved_termios_fd = fd;
  g_have_saved_termios = true;
  // A parent that shares the terminal (a Node.js tool, for one) may have
  // left it non-blocking; the program wants whole reads and writes, and the
  // parent gets its setting back at the end.
  ClearNonBlocking(fd);
  const int out_fd = out_.Fd();
  if (out_fd >= 0 && out_fd != fd && ::isatty(out_fd) == 1) ClearNonBlocking(out_fd);
  return {};
}

void Terminal::ClearNonBlocking(int fd) {
  const int flags = ::fcntl(fd, F_GETFL);
  if (flags < 0 || (flags & O_NONBLOCK) == 0) return;
  if (::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK) != 0) return;
  auto set = [fd](bool on) {
    const int now = ::fcntl(fd, F_GETFL);
    if (now >= 0) ::fcntl(fd, F_SETFL, on ? (now | O_NONBLOCK) : (now & ~O_NONBLOCK));
  };
  undos_.push_back(Undo{{}, [set] { set(true); }, {}, [set] { set(false); }, fd});
}

errors::Error Terminal::EnterAltScreen() { return Push("\x1b[?1049h\x1b[2J\x1b[H", "\x1b[?1049l"); }

errors::Error Terminal::HideCursor() { return Push("\x1b[?25l", "\x1b[?25h"); }

// The renderer leaves its last colours set between frames: the undo sets
// the default ones back with auto-wrap, before the screen is left or
// handed to anything else.
errors::Error Terminal::DisableAutoWrap() { return Push("\x1b[?7l", "\x1b[?7h\x1b[m"); }

errors::Error Terminal::EnableBracketedPaste() { return Push("\x1b[?2004h", "\x1b[?2004l"); }

void Terminal::ArmCrashRestore() {
  std::lock_guard<std::mutex> g(mu_);
  DisarmCrashRestore();
  g_crash.out_fd = out_.Fd();
  g_crash.n = 0;
  for (auto it = undos_.rbegin(); it != undos_.rend(); ++it) {
    if (it->bytes.size() > sizeof(g_crash.bytes) - g_crash.n) break;
    std::memcpy(g_crash.bytes + g_crash.n, it->bytes.data(), it->bytes.size());
    g_crash.n += it->bytes.size();
  }
  g_crash.has_termios = g_have_saved_termios && g_saved_termios_fd == tty_fd_;
  g_crash.tty_fd = tty_fd_;
  g_crash.saved = g_saved_termios;
  size_t nb = 0;
  for (const Undo& u : undos_) {
    if (u.nonblock_fd >= 0 && nb < std::size(g_crash.nonblock_fds)) g_crash.nonblock_fds[nb++] = u.nonblock_fd;
  }
  while (nb < std::size(g_crash.nonblock_fds)) g_crash.nonblock_fds[nb++] = -1;
  g_crash.owner.store(this);
  g_crash.undone.store(nullptr);
  struct sigaction sa {};
  sa.sa_sigaction = OnFatalSignal;
  // On the thread's alternate stack where it has one (AltSignalStack): a
  // thread that overran its stack has none left for the handler.
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK;
  sigemptyset(&sa.sa_mask);
  g_crash.count = 0;
  for (int sig : kFatalSignals) Handle(sig, sa, false);
  for (int sig : kEndingSignals) Handle(sig, sa, true);
#if defined(BRINWEX_OS_LINUX)
  for (int sig = SIGRTMIN; sig <= SIGRTMAX; ++sig) Handle(sig, sa, true);
#endif
  g_crash.armed.store(true);
  armed_ = true;
}

void Terminal::Restore() {
  std::lock_guard<std::mutex> g(mu_);
  if (armed_) {
    DisarmCrashRestore();
    armed_ = false;
  }
  // After RestoreForCrash the changes are undone already: undoing again
  // would, for one, restore the cursor that leaving the alternate screen
  // restored, a second time.
  const bool undone = g_crash.undone.load() == this;
  if (!suspended_ && !undone) UndoAll();
  suspended_ = false;
  undos_.clear();
}

void Terminal::Suspend() {
  std::lock_guard<std::mutex> g(mu_);
  if (suspended_) return;
  UndoAll();
  suspended_ = true;
}

void Terminal::Resume() {
  std::lock_guard<std::mutex> g(mu_);
  for (const Undo& u : undos_) {
    if (u.reapply) {
      u.reapply();
    } else {
      (void)out_.Write(u.apply);
    }
  }
  suspended_ = false;
}

void Terminal::UndoAll() {
  for (auto it = undos_.rbegin(); it != undos_.rend(); ++it) {
    if (it->fn) {
      it->fn();
    } else {
      (void)out_.Write(it->bytes);
    }
  }
}

AltSignalStack::AltSignalStack() {
  stack_t cur {};
  if (::sigaltstack(nullptr, &cur) != 0 || (cur.ss_flags & SS_DISABLE) == 0) return;
  // Room for the handler and the kernel's signal frame (large on machines
  // with wide vector registers), above a guard page.
  const long page = ::sysconf(_SC_PAGESIZE);
  const std::size_t pageSize = page > 0 ? static_cast<std::size_t>(page) : 4096;
  const std::size_t usable = std::max<std::size_t>(64 * 1024, static_cast<std::size_t>(SIGSTKSZ));
  const std::size_t size = pageSize + (usable + pageSize - 1) / pageSize * pageSize;
  void* mem = ::mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (mem == MAP_FAILED) return;
  ::mprotect(mem, pageSize, PROT_NONE);
  stack_t ss {};
  ss.ss_sp = static_cast<char*>(mem) + pageSize;
  ss.ss_size = size - pageSize;
  ss.ss_flags = 0;
  if (::sigaltstack(&ss, nullptr) != 0) {
    ::munmap(mem, size);
    return;
  }
  mem_ = mem;
  size_ = size;
}

AltSignalStack::~AltSignalStack() {
  if (mem_ == nullptr) return;
  stack_t off {};
  off.ss_flags = SS_DISABLE;
  ::sigaltstack(&off, nullptr);
  ::munmap(mem_, size_);
}

void RestoreForCrash() { CrashUndo(); }

}  // namespace brinwex::tui
