// The tui program loop: a Model (Init, Update, View) driven by messages on
// one loop thread; commands run by kind (ordinary ones on a small fixed pool
// of command threads, Quit and Batch inline on the loop, Tick as a deadline
// in the loop's own timer queue); frames built only when an Update changed
// what View shows, and drawn by the Renderer at a capped rate; keys decoded
// from the input; the terminal set up and restored by Terminal. Run reports
// failures as an errors::Error; an exception thrown by the model leaves Run
// (after the terminal was restored) for the caller, one thrown by a command
// ends the process through std::terminate on the command's thread.
//
// Typical use:
//
//   class Counter : public tui::Model {
//     int n = 0;
//     tui::Cmd Init() override { return {}; }
//     tui::Cmd Update(const tui::Msg& msg) override {
//       if (auto* k = msg.Get<tui::KeyMsg>()) {
//         if (k->String() == "q" || k->String() == "ctrl+c") return tui::Quit();
//         if (k->String() == "up") ++n;
//       }
//       return {};
//     }
//     std::string View() const override { return "count: " + std::to_string(n); }
//   };
//   Counter model;
//   tui::Options opts;
//   opts.alt_screen = true;
//   tui::Program p(model, opts);
//   errors::Error err = p.Run();
//
// Threads: Init, Update and View run only on the thread that called Run,
// one message at a time, so a model needs no locks for its own state. An
// ordinary command runs on one of at most Options::command_threads threads
// that the program owns (base::JThread), started as needed and kept until the
// end; commands beyond them wait their turn in a bounded queue, so a flood
// of commands never starts more threads (past the bound the loop itself
// waits until a thread takes a command; see internal::Workers). A command
// that waits long (an event pump: Cmd::Waiting) runs on a few waiting
// threads of its own instead, so it never holds a command thread. When the
// loop ends (quit, end of input, input
// failure, an exception) the program's stop token is stopped; after
// restoring the terminal, Run waits up to Options::stop_timeout for every
// command thread to end and joins it. A command that waits should therefore
// wait on its stop token; one that ignores it, or is blocked in a system
// call nothing interrupts (a read of a pipe nobody writes, an open() of a
// FIFO), is detached after the timeout and runs on unowned: whatever a
// command captures must stay valid without the model (capture copies or
// shared ownership, never a reference to the model). A message arriving
// after Run returned is dropped. An exception thrown by a command is not
// caught: it ends the process as any uncaught exception of a thread does,
// reaching std::terminate on the command's thread with that thread's stack
// intact (a terminate handler can report where it failed).
#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <thread>

#include "core/base/file.hpp"
#include "core/errors/error.hpp"
#include "tui/keys.hpp"
#include "tui/program_msg.hpp"
#include "tui/terminal.hpp"

namespace brinwex::tui {

namespace internal {
struct ProgramState;
}

// What a program drives.
class Model {
 public:
  virtual ~Model() = default;
  // Called once, when Run starts, before any message; may return a command.
  virtual Cmd Init() = 0;
  // Called for every message, one at a time: KeyMsg, PasteMsg, WindowSizeMsg (first,
  // at start, and after every resize) and whatever the model's own
  // commands and Program::Send deliver. Returns the next command, if any.
  virtual Cmd Update(const Msg& msg) = 0;
  // The whole screen: lines separated by "\n". Called when a frame is drawn
  // (after updates, at most max_fps times a second), not after every
  // update; it does not change the model.
  virtual std::string View() const = 0;
  // Whether the last Update changed what View shows; the program builds and
  // draws a frame only after an Update that did (and after a resize or a
  // repaint). Default: every Update does.
  virtual bool ViewChanged() const { return true; }
};

struct Options {
  // Where key bytes come from; absent: standard input (unless no_input).
  std::shared_ptr<Input> input;
  // Read no input at all.
  bool no_input = false;
  // Where frames go; absent: standard output.
  std::optional<base::File> output;
  // Draw on the alternate screen and leave it at the end, so the terminal
  // shows what it showed before the program. Without it the program clears
  // the main screen and draws from its top-left corner, and leaves the
  // cursor on a fresh line below the last frame at the end.
  bool alt_screen = false;
  // A fixed window size: reported at start and never queried or watched.
  // Absent: the size of the output terminal (or the input terminal),
  // updated on every SIGWINCH; 80x24 when neither is a terminal or the
  // terminal reports no size (0 x 0).
  std::optional<Size> size;
  // A quit for SIGINT, SIGTERM and SIGHUP when nothing else in the process
  // handles them, with a terminal or without one. With a terminal also:
  // resize messages from SIGWINCH; on
  // SIGTSTP the terminal restored before the process stops, and on SIGCONT
  // its modes set again and the whole frame repainted; the terminal
  // restored before a crash (SIGSEGV, SIGBUS, SIGFPE, SIGILL, SIGABRT,
  // SIGTRAP, SIGSYS, SIGQUIT) or another signal whose default action ends
  // the process (SIGUSR1, SIGUSR2, SIGALRM, SIGPIPE, ...) goes on. Off: no
  // signal is touched (tests).
  bool signals = true;
  // How long a lone ESC (or half an escape sequence) waits for the rest
  // before it is reported as "esc".
  std::chrono::milliseconds esc_timeout{50};
  // Upper bound of frames drawn per second.
  int max_fps = 60;
  // How long Run waits, at its end, for the commands still running to
  // return after their stop token was stopped; those that do not are left
  // running, detached.
  std::chrono::milliseconds stop_timeout{1000};
  // The most command threads the program starts.
  std::size_t command_threads = 8;
  // End the program (as Quit() does) when the input ends, so a program
  // whose input is a file or an empty pipe cannot run forever.
  bool quit_on_eof = true;
  // How a command thread starts; absent: base::JThread. A seam for tests
  // (a start that throws std::system_error, as under a process limit).
  std::function<base::JThread(std::function<void()>)> start_thread;
};

class Program {
 public:
  // model must outlive Run.
  explicit Program(Model& model, Options options = {});
  ~Program();
  Program(const Program&) = delete;
  Program& operator=(const Program&) = delete;

  // Sets the terminal up (raw mode when the input is a terminal, the
  // alternate screen when asked, hidden cursor, auto-wrap off so a line
  // measured too short is clipped rather than spread, bracketed paste when
  // it reads input), sends the window size,
  // runs Init and then the loop until a QuitMsg (Quit()), the end of the
  // input (Options::quit_on_eof) or an input failure. Draws the last view,
  // restores the terminal on every way out and returns. Errors: "tui: ..."
  // for a terminal that cannot be set up, input that cannot be read, output
  // that cannot be written, a thread that cannot be started, or a second
  // Run. Keeps the heap between frames (KeepHeapBetweenFrames). Keys and
  // pastes wait in a bounded mailbox: while it is full the input is not
  // read, so a flood of keys (endless input) holds the reader back instead
  // of growing memory.
  errors::Error Run();

  // Hands msg to the loop; safe from any thread, also before Run (queued)
  // and after it (dropped).
  void Send(Msg msg);
  // Ends the program as Quit() would; safe from any thread.
  void Quit();
  // Restores the terminal at once and stops reading keys and drawing; the
  // loop goes on handling messages until it is quit. For the crash path:
  // safe from any thread, at any time (before Run, after it: nothing to
  // do), and more than once.
  errors::Error ReleaseTerminal();

 private:
  Model& model_;
  Options options_;
  std::shared_ptr<internal::ProgramState> shared_;
};

}  // namespace brinwex::tui
