#include "tui/program.hpp"

#include <unistd.h>

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <exception>
#include <map>
#include <mutex>
#include <stop_token>
#include <system_error>
#include <thread>

#include "tui/heap.hpp"
#include "tui/renderer.hpp"

namespace brinwex::tui {
namespace {

using Clock = std::chrono::steady_clock;

// The input could not be read; the program ends with err.
struct InputFailedMsg {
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
  // Held while a frame is written and while the terminal is released, so
  // no frame lands after ReleaseTerminal restored the terminal.
  std::mutex draw_mu;
  std::deque<Msg> queue;
  bool closed = false;
  bool ran = false;
  bool released = false;
  Terminal* terminal = nullptr;  // set while Run has the terminal
  std::shared_ptr<Input> input;  // set while Run reads input

  // The command threads: every one started and not yet joined, by number;
  // a thread adds its number to `finished` (under mu) as its last step, and
  // done_cv tells Run's final wait about it.
  std::stop_source stop;
  std::map<std::uint64_t, std::thread> commands;
  std::vector<std::uint64_t> finished;
  std::uint64_t next_command = 0;
  std::condition_variable done_cv;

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
};

namespace {

using Shared = internal::ProgramState;

void StopCommands(Shared& shared, std::chrono::milliseconds timeout);

// Everything Run sets up, undone by the destructor on every way out.
struct Loop {
  std::shared_ptr<Shared> shared;
  std::unique_ptr<Terminal> terminal;
  std::unique_ptr<SignalWatcher> watcher;
  std::shared_ptr<Input> input;
  std::thread reader;
  std::chrono::milliseconds stop_timeout{0};

  ~Loop() {
    {
      std::lock_guard<std::mutex> g(shared->mu);
      shared->closed = true;
      shared->queue.clear();
      shared->terminal = nullptr;
      shared->input = nullptr;
    }
    if (input) input->Interrupt();
    if (reader.joinable()) reader.join();
    if (watcher) watcher->Stop();
    if (terminal) terminal->Restore();
    StopCommands(*shared, stop_timeout);
  }
};

// Runs one command on its thread. Nothing catches what it throws: with no
// handler on the way, the exception reaches std::terminate on this thread
// before anything is unwound, so a terminate handler (the caller's crash
// path) sees the stack of the frame that failed.
void RunCommand(const std::shared_ptr<Shared>& shared, const Cmd& cmd, std::stop_token stop) {
  if (std::optional<Msg> m = cmd(std::move(stop))) shared->Post(std::move(*m));
}

// Joins the command threads that have ended. Called on the loop thread only.
void Reap(Shared& shared) {
  std::vector<std::thread> done;
  {
    std::lock_guard<std::mutex> g(shared.mu);
    for (std::uint64_t id : shared.finished) {
      auto it = shared.commands.find(id);
      if (it == shared.commands.end()) continue;
      done.push_back(std::move(it->second));
      shared.commands.erase(it);
    }
    shared.finished.clear();
  }
  // Each has passed its last use of the state: the joins are short.
  for (std::thread& t : done) t.join();
}

void Start(const std::shared_ptr<Shared>& shared, Cmd cmd) {
  if (!cmd) return;
  Reap(*shared);
  std::lock_guard<std::mutex> g(shared->mu);
  const std::uint64_t id = shared->next_command++;
  // The thread's first step takes mu, so it finds itself in the table.
  std::thread t([shared, id, cmd = std::move(cmd), stop = shared->stop.get_token()] {
    struct Finish {
      Shared& s;
      std::uint64_t id;
      ~Finish() {
        std::lock_guard<std::mutex> g(s.mu);
        s.finished.push_back(id);
        s.done_cv.notify_all();
      }
    } finish{*shared, id};
    RunCommand(shared, cmd, stop);
  });
  shared->commands.emplace(id, std::move(t));
}

// Asks every command to stop, waits up to `timeout` for them all to end and
// joins them. A command still running then (one that ignores its stop token
// or is blocked in a call that nothing interrupts) is detached: it keeps the
// shared state alive, and its message is dropped.
void StopCommands(Shared& shared, std::chrono::milliseconds timeout) {
  shared.stop.request_stop();
  std::map<std::uint64_t, std::thread> all;
  std::vector<std::uint64_t> finished;
  {
    std::unique_lock<std::mutex> lk(shared.mu);
    shared.done_cv.wait_for(lk, timeout, [&] { return shared.finished.size() >= shared.commands.size(); });
    all.swap(shared.commands);
    finished.swap(shared.finished);
  }
  for (std::uint64_t id : finished) {
    auto it = all.find(id);
    if (it == all.end()) continue;
    it->second.join();
    all.erase(it);
  }
  for (auto& [id, t] : all) t.detach();
}

void ReadKeys(const std::shared_ptr<Shared>& shared, const std::shared_ptr<Input>& input,
              std::chrono::milliseconds esc_timeout) {
  KeyDecoder decoder;
  std::string buf;
  auto post = [&shared](std::vector<KeyMsg> keys) {
    for (auto& k : keys) shared->Post(Msg(std::move(k)));
  };
  for (;;) {
    buf.clear();
    errors::Error err;
    const auto timeout = decoder.Pending() ? esc_timeout : std::chrono::milliseconds(-1);
    switch (input->Read(buf, timeout, err)) {
      case Input::Status::kData: post(decoder.Feed(buf)); break;
      case Input::Status::kTimeout: post(decoder.Flush()); break;
      case Input::Status::kEof: post(decoder.Flush()); return;
      case Input::Status::kClosed: return;
      case Input::Status::kError: shared->Post(Msg(InputFailedMsg{err})); return;
    }
  }
}

}  // namespace

Program::Program(Model& model, Options options)
    : model_(model), options_(std::move(options)), shared_(std::make_shared<internal::ProgramState>()) {}

Program::~Program() {
  std::lock_guard<std::mutex> g(shared_->mu);
  shared_->closed = true;
  shared_->queue.clear();
}

void Program::Send(Msg msg) { shared_->Post(std::move(msg)); }

void Program::Quit() { Send(Msg(QuitMsg{})); }

errors::Error Program::ReleaseTerminal() {
  std::lock_guard<std::mutex> d(shared_->draw_mu);
  std::lock_guard<std::mutex> g(shared_->mu);
  shared_->released = true;
  if (shared_->input) shared_->input->Interrupt();
  if (shared_->terminal) shared_->terminal->Restore();
  return {};
}

errors::Error Program::Run() {
  {
    std::lock_guard<std::mutex> g(shared_->mu);
    if (shared_->ran) return errors::Error::New("tui: program already ran");
    shared_->ran = true;
  }
  KeepHeapBetweenFrames();
  Loop loop;
  loop.shared = shared_;
  loop.stop_timeout = options_.stop_timeout;

  base::File out = options_.output ? *options_.output : base::File::FromFd(STDOUT_FILENO);
  if (!options_.no_input) {
    if (options_.input) {
      loop.input = options_.input;
    } else {
      auto in = FdInput(STDIN_FILENO);
      if (!in.ok()) return in.error();
      loop.input = *in;
    }
  }
  const int tty_fd = loop.input && IsTty(loop.input->Fd()) ? loop.input->Fd() : -1;
  const int out_tty = IsTty(out.Fd()) ? out.Fd() : -1;
  const int size_fd = out_tty >= 0 ? out_tty : tty_fd;
  const bool terminal = size_fd >= 0;

  Size size{80, 24};
  if (options_.size) {
    size = *options_.size;
  } else if (terminal) {
    auto s = TerminalSize(size_fd);
    if (s.ok()) size = *s;
  }

  loop.terminal = std::make_unique<Terminal>(out, tty_fd);
  if (tty_fd >= 0) {
    if (auto err = loop.terminal->EnterRawMode()) return err;
  }
  if (options_.alt_screen) {
    if (auto err = loop.terminal->EnterAltScreen()) return err;
  }
  if (auto err = loop.terminal->HideCursor()) return err;
  if (auto err = loop.terminal->DisableAutoWrap()) return err;
  if (options_.signals && terminal) {
    loop.terminal->ArmCrashRestore();
    if (!options_.size) {
      auto shared = shared_;
      loop.watcher = std::make_unique<SignalWatcher>(size_fd, [shared](Msg m) { shared->Post(std::move(m)); });
      if (auto err = loop.watcher->Start()) return err;
    }
  }
  {
    std::lock_guard<std::mutex> g(shared_->mu);
    shared_->terminal = loop.terminal.get();
    shared_->input = loop.input;
    shared_->queue.push_front(Msg(WindowSizeMsg{size.width, size.height}));
    if (shared_->released) {
      shared_->terminal->Restore();
      if (loop.input) loop.input->Interrupt();
    }
  }
  if (loop.input) {
    try {
      loop.reader = std::thread(ReadKeys, shared_, loop.input, options_.esc_timeout);
    } catch (const std::system_error& e) {
      return errors::Error::New(std::string("tui: start input reader: ") + e.what());
    }
  }

  Renderer renderer;
  renderer.Resize(size);
  const auto interval = std::chrono::microseconds(1000000 / std::max(1, options_.max_fps));
  Clock::time_point last_frame{};
  bool dirty = true;
  errors::Error result;

  auto draw = [&]() -> errors::Error {
    std::string view = model_.View();
    std::lock_guard<std::mutex> d(shared_->draw_mu);
    {
      std::lock_guard<std::mutex> g(shared_->mu);
      if (shared_->released) return {};
    }
    const std::string bytes = renderer.Render(view);
    if (bytes.empty()) return {};
    if (auto err = out.Write(bytes)) return errors::Error::Wrap("tui: write output", err);
    return {};
  };

  Start(shared_, model_.Init());
  bool quit = false;
  std::deque<Msg> batch;
  while (!quit) {
    {
      std::unique_lock<std::mutex> lk(shared_->mu);
      auto ready = [this] { return !shared_->queue.empty(); };
      if (dirty) {
        shared_->cv.wait_until(lk, last_frame + interval, ready);
      } else {
        shared_->cv.wait(lk, ready);
      }
      batch.swap(shared_->queue);
    }
    for (Msg& msg : batch) {
      if (msg.Is<QuitMsg>()) {
        quit = true;
        break;
      }
      if (const auto* b = msg.Get<BatchMsg>()) {
        for (const Cmd& c : b->cmds) Start(shared_, c);
        continue;
      }
      if (msg.Is<SuspendMsg>()) {
        {
          std::lock_guard<std::mutex> d(shared_->draw_mu);
          std::lock_guard<std::mutex> g(shared_->mu);
          if (!shared_->released) loop.terminal->Suspend();
        }
        SignalWatcher::StopProcess();
        continue;
      }
      if (msg.Is<ContinueMsg>()) {
        // Whatever ran meanwhile (the shell, after a stop) may have changed
        // the modes and drawn over the frame: set them again and repaint
        // the whole screen.
        {
          std::lock_guard<std::mutex> d(shared_->draw_mu);
          std::lock_guard<std::mutex> g(shared_->mu);
          if (!shared_->released) loop.terminal->Resume();
        }
        renderer.Repaint();
        dirty = true;
        continue;
      }
      if (const auto* f = msg.Get<InputFailedMsg>()) {
        result = f->err;
        quit = true;
        break;
      }
      if (const auto* w = msg.Get<WindowSizeMsg>()) renderer.Resize(Size{w->width, w->height});
      Start(shared_, model_.Update(msg));
      dirty = true;
    }
    batch.clear();
    if (quit) break;
    const auto now = Clock::now();
    if (dirty && now >= last_frame + interval) {
      if (auto err = draw()) return err;
      last_frame = now;
      dirty = false;
    }
  }
  {
    std::lock_guard<std::mutex> g(shared_->mu);
    shared_->closed = true;
    shared_->queue.clear();
  }
  // The commands wind down while the last frame is drawn; Loop joins them.
  shared_->stop.request_stop();
  if (dirty) {
    if (auto err = draw()) return result ? result : err;
  }
  if (!options_.alt_screen && out_tty >= 0) {
    std::lock_guard<std::mutex> d(shared_->draw_mu);
    std::lock_guard<std::mutex> g(shared_->mu);
    if (!shared_->released) (void)out.Write(renderer.Finish());
  }
  return result;
}

}  // namespace brinwex::tui
