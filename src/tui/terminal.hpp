// The terminal beneath a tui program: where key bytes come from (Input: a
// file descriptor, or memory in tests), the terminal modes the program
// changes (Terminal: raw mode, alternate screen, hidden cursor, each change
// with its own undo, all undone by one Restore on every way out), the size
// query and the process signals the program listens to (SignalWatcher).
// Failures are errors::Error values; undoing never fails loudly.
#pragma once

#include <chrono>
#include <cstddef>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/base/file.hpp"
#include "core/base/stop.hpp"
#include "core/errors/error.hpp"
#include "tui/program_msg.hpp"

namespace brinwex::tui {

// A source of input bytes that can be waited on with a time-out and woken
// from another thread.
class Input {
 public:
  enum class Status {
    kData,     // bytes were appended to `out`
    kTimeout,  // the time-out passed without input
    kEof,      // the input ended
    kClosed,   // Interrupt() was called
    kError,    // reading failed; `err` says why
  };
  virtual ~Input() = default;
  // Waits until bytes arrive (appending them to out), the time-out passes
  // (a negative time-out waits without limit), the input ends or
  // Interrupt() is called. Never spins: it sleeps in poll or on a
  // condition variable.
  virtual Status Read(std::string& out, std::chrono::milliseconds timeout, errors::Error& err) = 0;
  // Wakes a Read in progress; it and every later Read return kClosed.
  // Safe from any thread.
  virtual void Interrupt() = 0;
  // The descriptor when the input is one (for raw mode), else -1.
  virtual int Fd() const { return -1; }
};

// Input from a file descriptor (not owned), e.g. standard input.
errors::Result<std::shared_ptr<Input>> FdInput(int fd);

// Input from memory for tests: bytes written with Write are read in order;
// Close ends the input (Read then reports kEof once the bytes are read).
class MemoryInput : public Input {
 public:
  void Write(std::string_view bytes);
  void Close();

  Status Read(std::string& out, std::chrono::milliseconds timeout, errors::Error& err) override;
  void Interrupt() override;

 private:
  std::mutex mu_;
  std::condition_variable cv_;
  std::string buf_;
  bool eof_ = false;
  bool interrupted_ = false;
};

// The size of the terminal behind fd; an error when fd is not a terminal
// or the terminal does not know its size (0 columns or rows).
errors::Result<Size> TerminalSize(int fd);

// The terminal modes a program changes. Every Enter*/Hide* call applies
// one change and records its undo; Restore undoes them all, newest first,
// once (later calls do nothing). Restore is safe from any thread, and the
// same undo is also run (with async-signal-safe calls only) from the
// handlers of fatal signals (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
// SIGTRAP, SIGSYS, SIGQUIT) and of the other signals whose default action
// ends the process (SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, ..., where nobody
// else handles or ignores them) while the terminal is armed with
// ArmCrashRestore, before the signal goes on to end the process.
class Terminal {
 public:
  // out receives the escape sequences; tty_fd is the terminal to put into
  // raw mode (-1: none).
  Terminal(base::File out, int tty_fd);
  ~Terminal();  // restores
  Terminal(const Terminal&) = delete;
  Terminal& operator=(const Terminal&) = delete;

  // Raw mode on tty_fd (no echo, no line editing, no signal keys, no output
  // processing: bytes arrive one by one as typed). A terminal left
  // non-blocking (tty_fd, and the output when it is another terminal
  // descriptor) is made blocking, as one more change with its own undo.
  errors::Error EnterRawMode();
  // The alternate screen, cleared; leaving it brings back what the terminal
  // showed before.
  errors::Error EnterAltScreen();
  errors::Error HideCursor();
  // Auto-wrap off: a line that reaches the right edge is clipped there
  // instead of running on into the next row. Its undo also sets the
  // default colours and attributes back (the renderer leaves its last ones
  // set between frames).
  errors::Error DisableAutoWrap();
  // Bracketed paste mode: the terminal marks pasted text (see PasteMsg),
  // so a paste is never taken for typed keys.
  errors::Error EnableBracketedPaste();
  // Installs the fatal-signal handlers that restore this terminal before a
  // crash continues; removed by Restore. At most one terminal is armed at a
  // time (a second arm replaces the first).
  void ArmCrashRestore();

  // Undoes every change, newest first. Idempotent.
  void Restore();
  // Undoes every change, as Restore, but keeps them for Resume: for a
  // process about to be stopped (SIGTSTP). Once suspended, more calls do
  // nothing.
  void Suspend();
  // Applies every change again, oldest first (after Suspend, or when the
  // process was stopped without being asked and the shell took the
  // terminal meanwhile). Nothing after Restore.
  void Resume();

 private:
  struct Undo {
    std::string bytes;              // written to out, or
    std::function<void()> fn;       // run
    std::string apply;              // what made the change: written, or
    std::function<void()> reapply;  // run
    int nonblock_fd = -1;           // O_NONBLOCK cleared on it (for the crash path)
  };
  errors::Error Push(std::string apply, std::string undo);
  void ClearNonBlocking(int fd);  // mu_ held
  void UndoAll();  // mu_ held

  std::mutex mu_;
  base::File out_;
  int tty_fd_;
  std::vector<Undo> undos_;
  bool armed_ = false;
  bool suspended_ = false;
};

// An alternate signal stack for the calling thread while the object lives
// (when the thread has none already: a sanitizer's is kept). The
// fatal-signal handlers of an armed terminal run on it, so they restore
// the terminal even after the thread overran its own stack. Every thread
// of a program that runs its code (the loop, the key reader, the command
// threads) holds one; a thread without one still crashes, only without
// the restore when its stack is what ran out. Never fails: without memory
// for it, the thread simply goes without.
class AltSignalStack {
 public:
  AltSignalStack();
  ~AltSignalStack();
  AltSignalStack(const AltSignalStack&) = delete;
  AltSignalStack& operator=(const AltSignalStack&) = delete;

 private:
  void* mem_ = nullptr;
  std::size_t size_ = 0;
};

// Undoes the changes of the terminal armed with ArmCrashRestore at once,
// with no lock and async-signal-safe calls only, as the fatal-signal
// handlers do, and disarms it; its Restore then undoes nothing again. For
// a crash path that runs on a thread that may hold any lock (a terminate
// handler). Nothing when no terminal is armed.
void RestoreForCrash();

// What the signal watcher reports besides resizes and quits; the program
// handles them itself (models never see them). SuspendMsg: SIGTSTP asked
// the process to stop; ContinueMsg: the process was continued (SIGCONT).
struct SuspendMsg {};
struct ContinueMsg {};

// Turns process signals into messages, from a thread of its own: the
// signal handlers only write one byte to a pipe. SIGWINCH yields a
// WindowSizeMsg with the size of size_fd; SIGINT, SIGTERM and SIGHUP yield
// a QuitMsg, SIGTSTP a SuspendMsg and SIGCONT a ContinueMsg, but only for
// those signals that nobody else handles (their action is the default one
// when Start runs), so an application's own handling of them keeps
// working. Without a terminal (terminal false) only the quit signals are
// watched. Stop undoes the handlers. One watcher at a time per process.
class SignalWatcher {
 public:
  using Post = std::function<void(Msg)>;
  SignalWatcher(int size_fd, Post post, bool terminal = true);
  ~SignalWatcher();  // stops
  SignalWatcher(const SignalWatcher&) = delete;
  SignalWatcher& operator=(const SignalWatcher&) = delete;

  errors::Error Start();
  void Stop();
  // Stops the process as SIGTSTP's default action would (the caller has
  // suspended the terminal first) and returns once it is continued. Only
  // after a SuspendMsg.
  static void StopProcess();

 private:
  void Loop();
  int size_fd_;
  Post post_;
  bool terminal_;
  int stop_pipe_[2] = {-1, -1};
  base::JThread thread_;
  bool started_ = false;
};

}  // namespace brinwex::tui
