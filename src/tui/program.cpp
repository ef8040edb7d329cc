#include "tui/program.hpp"

#include <unistd.h>

#include <algorithm>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <mutex>
#include <queue>
#include <system_error>
#include <vector>

#include "core/base/stop.hpp"
#include "tui/heap.hpp"
#include "tui/renderer.hpp"
#include "tui/workers.hpp"

namespace brinwex::tui {
namespace {

using Clock = std::chrono::steady_clock;

// The most keys waiting in the mailbox; the reader waits for room beyond.
constexpr std::size_t kKeyBacklog = 256;

// How long a paste under way waits for more bytes before it is reported as
// it stands: a terminal sends a paste at once, but a slow link may pause
// in it for longer than the ESC time-out.
constexpr std::chrono::milliseconds kPasteGap{1000};

// The threads that run waiting commands (Cmd::Waiting): a program has a
// few such waits at a time (an event pump, a log follower); more wait
// their turn.
constexpr std::size_t kWaitingThreads = 4;

// The input could not be read, or a thread could not be started; the
// program ends with err.
struct ProgramFailedMsg {
  errors::Error err;
};

bool IsTty(int fd) { return fd >= 0 && ::isatty(fd) == 1; }

}  // namespace

// What outlives the program: the mailbox that command threads, the input
// reader, the signal watcher and other threads post to, and the terminal
// that ReleaseTerminal may restore from any thread.
struct internal::ProgramState {
  std::mutex mu;
  std::condition_variable cv;
  // The key reader waits on it for room in the mailbox.
  std::condition_variable room_cv;
  // Held while anything is written to the terminal (a frame, the modes
  // suspended or set again, the release) and while `terminal` is cleared,
  // so no frame lands after ReleaseTerminal restored the terminal. Taken
  // before mu; mu, which every thread that posts a message takes, is never
  // held while writing: a terminal that does not take output (paused, a
  // full pipe) blocks only the writer.
  std::mutex draw_mu;
  std::deque<Msg> queue;
  std::size_t keys_queued = 0;
  bool closed = false;
  bool ran = false;
  bool released = false;
  Terminal* terminal = nullptr;  // set while Run has the terminal
  std::shared_ptr<Input> input;  // set while Run reads input
  // Stopped when the loop ends: every command's stop token.
  base::StopSource stop;

  // Whether the terminal was released; draw_mu held.
  bool Released() {
    std::lock_guard<std::mutex> g(mu);
    return released;
  }

  // Queues m for the loop; false when the program has ended (m dropped).
  bool Post(Msg m) {
    if (m.Empty()) return true;
    {
      std::lock_guard<std::mutex> g(mu);
      if (closed) return false;
      queue.push_back(std::move(m));
    }
    cv.notify_one();
    return true;
  }

  // Queues keys and pastes, waiting while kKeyBacklog of them wait
  // already; false once the program has ended or the terminal was released.
  bool PostKeys(std::vector<Msg> keys) {
    for (Msg& k : keys) {
      {
        std::unique_lock<std::mutex> lk(mu);
        room_cv.wait(lk, [&] { return closed || released || keys_queued < kKeyBacklog; });
        if (closed || released) return false;
        queue.push_back(std::move(k));
        ++keys_queued;
      }
      cv.notify_one();
    }
    return true;
  }
};

namespace {

using Shared = internal::ProgramState;
using Deliver = std::function<bool(Msg)>;

// Runs cmd now and hands its message to deliver. Nothing here catches what
// the command throws: with no handler on the way, the exception reaches
// std::terminate on this thread before anything is unwound, so a terminate
// handler (the caller's crash path) sees the stack of the frame that failed.
void RunCommand(const Cmd& cmd, base::StopToken stop, const Deliver& deliver) {
  if (std::optional<Msg> m = cmd.Run(std::move(stop))) deliver(std::move(*m));
}

void ReadKeys(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Input>& input,
              std::chrono::milliseconds esc_timeout, bool quit_on_eof) {
  AltSignalStack alt;
  KeyDecoder decoder;
  std::string buf;
  for (;;) {
    buf.clear();
    errors::Error err;
    auto timeout = decoder.Pending() ? esc_timeout : std::chrono::milliseconds(-1);
    if (decoder.InPaste()) timeout = std::max(esc_timeout, kPasteGap);
    switch (input->Read(buf, timeout, err)) {
      case Input::Status::kData:
        if (!shared->PostKeys(decoder.Feed(buf))) return;
        break;
      case Input::Status::kTimeout:
        if (!shared->PostKeys(decoder.Flush())) return;
        break;
      case Input::Status::kEof:
        if (shared->PostKeys(decoder.Flush()) && quit_on_eof) shared->Post(Msg(QuitMsg{}));
        return;
      case Input::Status::kClosed: return;
      case Input::Status::kError: shared->Post(Msg(ProgramFailedMsg{err})); return;
    }
  }
}

// A Tick waiting in the loop's timer queue.
struct Timer {
  Clock::time_point at;
  std::uint64_t seq;  // keeps timers of the same deadline in their order
  Cmd cmd;
  bool operator>(const Timer& o) const { return at != o.at ? at > o.at : seq > o.seq; }
};

// One Run: what it sets up (undone by the destructor on every way out) and
// the loop's state.
class Loop {
 public:
  Loop(Model& model, const Options& options, std::shared_ptr<Shared> shared)
      : model_(model),
        options_(options),
        shared_(std::move(shared)),
        out_(options.output ? *options.output : base::File::FromFd(STDOUT_FILENO)),
        workers_(options.command_threads, shared_->stop.Token(), options.start_thread),
        waiters_(kWaitingThreads, shared_->stop.Token(), options.start_thread),
        interval_(std::chrono::microseconds(1000000 / std::max(1, options.max_fps))) {}

  ~Loop() {
    {
      std::lock_guard<std::mutex> d(shared_->draw_mu);
      std::lock_guard<std::mutex> g(shared_->mu);
      shared_->closed = true;
      shared_->queue.clear();
      shared_->terminal = nullptr;
      shared_->input = nullptr;
    }
    shared_->room_cv.notify_all();
    if (input_) input_->Interrupt();
    if (reader_.Joinable()) reader_.Join();
    if (watcher_) watcher_->Stop();
    if (terminal_) terminal_->Restore();
    shared_->stop.RequestStop();
    const auto deadline = Clock::now() + options_.stop_timeout;
    workers_.Stop(options_.stop_timeout);
    waiters_.Stop(std::max(std::chrono::milliseconds(0), std::chrono::duration_cast<std::chrono::milliseconds>(
                                                             deadline - Clock::now())));
  }

  // The terminal, the signals and the input reader; the first size message.
  errors::Error SetUp();
  // Init, then messages until a quit; the last frame.
  errors::Error Run();

 private:
  errors::Error OpenInput();
  errors::Error SetUpTerminal();
  // Waits for messages, the next timer or the next frame, whichever is due
  // first; takes the messages.
  void Wait();
  // Handles every message taken, and the messages of inline commands.
  void HandleMessages();
  void Handle(Msg& msg);
  void Dispatch(Cmd cmd);
  void FireTimers();
  errors::Error DrawIfDue();
  errors::Error Draw();
  errors::Error ShutDown();

  Model& model_;
  const Options& options_;
  std::shared_ptr<Shared> shared_;
  base::File out_;
  std::unique_ptr<Terminal> terminal_;
  std::unique_ptr<SignalWatcher> watcher_;
  std::shared_ptr<Input> input_;
  base::JThread reader_;
  int out_tty_ = -1;
  Size size_{80, 24};

  internal::Workers workers_;
  internal::Workers waiters_;  // for waiting commands
  std::priority_queue<Timer, std::vector<Timer>, std::greater<>> timers_;
  std::uint64_t timer_seq_ = 0;
  std::deque<Msg> taken_;        // from the mailbox, in order
  std::deque<Msg> inline_msgs_;  // from inline commands, handled first

  Renderer renderer_;
  const Clock::duration interval_;
  Clock::time_point last_frame_{};
  bool dirty_ = true;
  bool quit_ = false;
  errors::Error result_;
};

errors::Error Loop::OpenInput() {
  if (options_.no_input) return {};
  if (options_.input) {
    input_ = options_.input;
    return {};
  }
  auto in = FdInput(STDIN_FILENO);
  if (!in.ok()) return in.error();
  input_ = *in;
  return {};
}

errors::Error Loop::SetUpTerminal() {
  const int tty_fd = input_ && IsTty(input_->Fd()) ? input_->Fd() : -1;
  out_tty_ = IsTty(out_.Fd()) ? out_.Fd() : -1;
  const int size_fd = out_tty_ >= 0 ? out_tty_ : tty_fd;
  const bool terminal = size_fd >= 0;
  if (options_.size) {
    size_ = *options_.size;
  } else if (terminal) {
    auto s = TerminalSize(size_fd);
    if (s.ok()) size_ = *s;
  }
  terminal_ = std::make_unique<Terminal>(out_, tty_fd);
  if (tty_fd >= 0) {
    if (auto err = terminal_->EnterRawMode()) return err;
  }
  if (options_.alt_screen) {
    if (auto err = terminal_->EnterAltScreen()) return err;
  }
  if (auto err = terminal_->HideCursor()) return err;
  if (auto err = terminal_->DisableAutoWrap()) return err;
  if (input_) {
    if (auto err = terminal_->EnableBracketedPaste()) return err;
  }
  if (!options_.signals) return {};
  if (terminal) terminal_->ArmCrashRestore();
  // Without a terminal the quit signals are still watched; resizes and job
  // control only matter with one (and not with a fixed size).
  if (terminal && options_.size) return {};
  auto shared = shared_;
  watcher_ = std::make_unique<SignalWatcher>(terminal ? size_fd : -1, [shared](Msg m) { shared->Post(std::move(m)); },
                                             terminal);
  return watcher_->Start();
}

errors::Error Loop::SetUp() {
  if (auto err = OpenInput()) return err;
  if (auto err = SetUpTerminal()) return err;
  {
    std::lock_guard<std::mutex> d(shared_->draw_mu);
    bool released = false;
    {
      std::lock_guard<std::mutex> g(shared_->mu);
      shared_->terminal = terminal_.get();
      shared_->input = input_;
      shared_->queue.push_front(Msg(WindowSizeMsg{size_.width, size_.height}));
      released = shared_->released;
    }
    if (released) {
      terminal_->Restore();
      if (input_) input_->Interrupt();
    }
  }
  if (input_) {
    try {
      reader_ = base::JThread(ReadKeys, shared_, input_, options_.esc_timeout, options_.quit_on_eof);
    } catch (const std::system_error& e) {
      return errors::Error::New(std::string("tui: start input reader: ") + e.what());
    }
  }
  renderer_.Resize(size_);
  return {};
}

void Loop::Dispatch(Cmd cmd) {
  if (!cmd) return;
  switch (cmd.kind()) {
    case Cmd::Kind::kInline:
      RunCommand(cmd, shared_->stop.Token(), [this](Msg m) {
        inline_msgs_.push_back(std::move(m));
        return true;
      });
      return;
    case Cmd::Kind::kTimer: timers_.push(Timer{Clock::now() + cmd.Delay(), timer_seq_++, std::move(cmd)}); return;
    case Cmd::Kind::kBlocking:
    case Cmd::Kind::kWaiting: break;
  }
  internal::Workers& pool = cmd.kind() == Cmd::Kind::kWaiting ? waiters_ : workers_;
  auto job = [shared = shared_, cmd = std::move(cmd)](base::StopToken stop) {
    RunCommand(cmd, std::move(stop), [&shared](Msg m) { return shared->Post(std::move(m)); });
  };
  if (auto err = pool.Submit(std::move(job))) {
    if (!result_) result_ = err;
    quit_ = true;
  }
}

void Loop::Wait() {
  std::unique_lock<std::mutex> lk(shared_->mu);
  auto ready = [this] { return !shared_->queue.empty(); };
  std::optional<Clock::time_point> until;
  if (!timers_.empty()) until = timers_.top().at;
  if (dirty_ && (!until || last_frame_ + interval_ < *until)) until = last_frame_ + interval_;
  if (until) {
    shared_->cv.wait_until(lk, *until, ready);
  } else {
    shared_->cv.wait(lk, ready);
  }
  taken_.swap(shared_->queue);
  if (shared_->keys_queued > 0) {
    shared_->keys_queued = 0;
    shared_->room_cv.notify_all();
  }
}

void Loop::Handle(Msg& msg) {
  if (msg.Is<QuitMsg>()) {
    quit_ = true;
    return;
  }
  if (const auto* b = msg.Get<BatchMsg>()) {
    for (const Cmd& c : b->cmds) Dispatch(c);
    return;
  }
  if (msg.Is<SuspendMsg>()) {
    {
      std::lock_guard<std::mutex> d(shared_->draw_mu);
      if (!shared_->Released()) terminal_->Suspend();
    }
    SignalWatcher::StopProcess();
    return;
  }
  if (msg.Is<ContinueMsg>()) {
    // Whatever ran meanwhile (the shell, after a stop) may have changed the
    // modes and drawn over the frame: set them again and repaint the whole
    // screen.
    {
      std::lock_guard<std::mutex> d(shared_->draw_mu);
      if (!shared_->Released()) terminal_->Resume();
    }
    renderer_.Repaint();
    dirty_ = true;
    return;
  }
  if (const auto* f = msg.Get<ProgramFailedMsg>()) {
    if (!result_) result_ = f->err;
    quit_ = true;
    return;
  }
  bool resized = false;
  if (const auto* w = msg.Get<WindowSizeMsg>()) {
    renderer_.Resize(Size{w->width, w->height});
    resized = true;
  }
  Dispatch(model_.Update(msg));
  if (resized || model_.ViewChanged()) dirty_ = true;
}

void Loop::HandleMessages() {
  while (!quit_) {
    Msg msg;
    if (!inline_msgs_.empty()) {
      msg = std::move(inline_msgs_.front());
      inline_msgs_.pop_front();
    } else if (!taken_.empty()) {
      msg = std::move(taken_.front());
      taken_.pop_front();
    } else {
      return;
    }
    Handle(msg);
  }
}

void Loop::FireTimers() {
  const auto now = Clock::now();
  while (!quit_ && !timers_.empty() && timers_.top().at <= now) {
    Cmd cmd = timers_.top().cmd;
    timers_.pop();
    RunCommand(cmd, shared_->stop.Token(), [this](Msg m) {
      inline_msgs_.push_back(std::move(m));
      return true;
    });
    HandleMessages();
  }
}

errors::Error Loop::Draw() {
  std::string view = model_.View();
  std::lock_guard<std::mutex> d(shared_->draw_mu);
  if (shared_->Released()) return {};
  const std::string bytes = renderer_.Render(view);
  if (bytes.empty()) return {};
  if (auto err = out_.Write(bytes)) return errors::Error::Wrap("tui: write output", err);
  return {};
}

errors::Error Loop::DrawIfDue() {
  const auto now = Clock::now();
  if (!dirty_ || now < last_frame_ + interval_) return {};
  if (auto err = Draw()) return err;
  last_frame_ = now;
  dirty_ = false;
  return {};
}

errors::Error Loop::ShutDown() {
  {
    std::lock_guard<std::mutex> g(shared_->mu);
    shared_->closed = true;
    shared_->queue.clear();
  }
  shared_->room_cv.notify_all();
  // The commands wind down while the last frame is drawn; the destructor
  // waits for them.
  shared_->stop.RequestStop();
  if (dirty_) {
    if (auto err = Draw()) return result_ ? result_ : err;
  }
  if (!options_.alt_screen && out_tty_ >= 0) {
    std::lock_guard<std::mutex> d(shared_->draw_mu);
    if (!shared_->Released()) (void)out_.Write(renderer_.Finish());
  }
  return result_;
}

errors::Error Loop::Run() {
  Dispatch(model_.Init());
  HandleMessages();
  while (!quit_) {
    Wait();
    HandleMessages();
    FireTimers();
    if (quit_) break;
    if (auto err = DrawIfDue()) return err;
  }
  return ShutDown();
}

}  // namespace

Program::Program(Model& model, Options options)
    : model_(model), options_(std::move(options)), shared_(std::make_shared<internal::ProgramState>()) {}

Program::~Program() {
  {
    std::lock_guard<std::mutex> g(shared_->mu);
    shared_->closed = true;
    shared_->queue.clear();
  }
  shared_->room_cv.notify_all();
}

void Program::Send(Msg msg) { shared_->Post(std::move(msg)); }

void Program::Quit() { Send(Msg(QuitMsg{})); }

errors::Error Program::ReleaseTerminal() {
  // The terminal and the input stay while draw_mu is held: the loop clears
  // them under it before they go.
  std::lock_guard<std::mutex> d(shared_->draw_mu);
  Terminal* terminal = nullptr;
  std::shared_ptr<Input> input;
  {
    std::lock_guard<std::mutex> g(shared_->mu);
    shared_->released = true;
    terminal = shared_->terminal;
    input = shared_->input;
  }
  shared_->room_cv.notify_all();
  if (input) input->Interrupt();
  if (terminal) terminal->Restore();
  return {};
}

errors::Error Program::Run() {
  {
    std::lock_guard<std::mutex> g(shared_->mu);
    if (shared_->ran) return errors::Error::New("tui: program already ran");
    shared_->ran = true;
  }
  KeepHeapBetweenFrames();
  // The model runs on this thread: a crash that overran its stack still
  // restores the terminal.
  AltSignalStack alt;
  Loop loop(model_, options_, shared_);
  if (auto err = loop.SetUp()) return err;
  return loop.Run();
}

}  // namespace brinwex::tui
