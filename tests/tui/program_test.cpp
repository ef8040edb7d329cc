/*
 * Runs Program against a TestModel whose hooks each test sets. Input comes from a MemoryInput and
 * output goes to a buffer File, both set up by Harness, or to a pipe or pseudo-terminal where a
 * real descriptor matters. Update records a description of every message and the thread it ran on,
 * so tests can check the order of sizes, keys, pastes and notes. Output is checked as text through
 * Visible, or replayed in a VirtualTerminal to see what the screen shows. Command tests use shared
 * pointers and atomics because commands run on other threads and may outlive the Program.
 */
#include "tui/program.hpp"

#include <fcntl.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <exception>
#include <mutex>
#include <stdexcept>
#include <thread>

#include "core/base/platform.hpp"
#include "core/base/stop.hpp"
#include "tui/pty.hpp"
#include "tui/visible.hpp"
#include "tui/vt.hpp"

namespace brinwex::tui {
namespace {

using ::testing::ElementsAre;
using ::testing::HasSubstr;
using testing::Visible;

// A message of the tests' own.
struct Note {
  std::string text;
};

// KeyMsg is tried first. Types not listed, such as TickTime, describe as "other".
std::string Describe(const Msg& m) {
  if (auto* k = m.Get<KeyMsg>()) return "key:" + k->String();
  if (auto* w = m.Get<WindowSizeMsg>()) return "size:" + std::to_string(w->width) + "x" + std::to_string(w->height);
  if (auto* n = m.Get<Note>()) return "note:" + n->text;
  if (auto* v = m.Get<PasteMsg>()) return "paste:" + v->text;
  return "other";
}

// Every hook is optional: without update, a q key quits, and without view, the screen shows the
// last description. seen and threads grow together, one entry per Update.
class TestModel : public Model {
 public:
  std::function<Cmd()> init;
  std::function<Cmd(const Msg&)> update;
  std::function<std::string()> view;
  std::vector<std::string> seen;
  std::vector<std::thread::id> threads;

  Cmd Init() override { return init ? init() : Cmd(); }
  Cmd Update(const Msg& m) override {
    seen.push_back(Describe(m));
    threads.push_back(std::this_thread::get_id());
    if (update) return update(m);
    if (auto* k = m.Get<KeyMsg>(); k && k->String() == "q") return Quit();
    return {};
  }
  std::string View() const override { return view ? view() : "last: " + (seen.empty() ? "" : seen.back()); }
};

// The text is copied into the command, so the command may run after the caller's string is gone.
Cmd Say(std::string text) {
  return [text]() -> std::optional<Msg> { return Msg(Note{text}); };
}

// A one-shot gate a test opens from its own thread.
struct Gate {
  std::mutex mu;
  std::condition_variable cv;
  bool open = false;
  // open records the opening, so a Wait that comes after Open returns at once.
  void Open() {
    std::lock_guard<std::mutex> g(mu);
    open = true;
    cv.notify_all();
  }
  void Wait() {
    std::unique_lock<std::mutex> lk(mu);
    cv.wait(lk, [this] { return open; });
  }
};

struct Harness {
  // A shared MemoryInput lets a test write keys into it before or during Run.
  std::shared_ptr<MemoryInput> in = std::make_shared<MemoryInput>();
  base::File out = base::File::Buffer();
  // Every test starts from these options and changes only what it needs.
  Options Opts(Size size = {20, 5}) {
    Options o;
    o.input = in;
    o.output = out;
    o.size = size;
    // Signals stay off, so these tests install no SIGWINCH handler.
    o.signals = false;
    // A 1 ms escape time-out lets a lone ESC settle almost at once.
    o.esc_timeout = std::chrono::milliseconds(1);
    return o;
  }
};

TEST(Program, SizeFirstThenKeysInOrderThenQuit) {
  Harness h;
  TestModel m;
  // ESC [ A decodes to up and the space is its own key. The q ends Run through TestModel's default
  // Update.
  h.in->Write("ab\x1b[A q");
  Program p(m, h.Opts({30, 7}));
  ASSERT_FALSE(p.Run());
  // The size message comes before any key.
  EXPECT_THAT(m.seen, ElementsAre("size:30x7", "key:a", "key:b", "key:up", "key: ", "key:q"));
}

TEST(Program, DrawsTheLastViewAndRestoresTheTerminal) {
  Harness h;
  TestModel m;
  // The view counts messages. Size, x and q make 3, so showing "keys 3" proves a frame is drawn
  // after the quitting update.
  m.view = [&m] { return "keys " + std::to_string(m.seen.size()); };
  h.in->Write("xq");
  Options o = h.Opts();
  o.alt_screen = true;
  Program p(m, o);
  ASSERT_FALSE(p.Run());
  const std::string out = Visible(h.out.Contents());
  // Alternate screen and hidden cursor first, undone newest first at the end.
  EXPECT_EQ(out.rfind("\\e[?1049h\\e[2J\\e[H\\e[?25l", 0), 0u) << out;
  testing::VirtualTerminal vt(20, 5);
  vt.Feed(h.out.Contents());
  EXPECT_TRUE(vt.Shows("keys 3")) << out;
  // The last 16 visible characters are cursor shown and then alternate screen off, 7 plus 9
  // characters in Visible form.
  EXPECT_EQ(out.substr(out.size() - 16), "\\e[?25h\\e[?1049l") << out;
  // The renderer places rows by cursor moves and never by line feeds.
  EXPECT_EQ(h.out.Contents().find('\n'), std::string::npos) << out;
}

TEST(Program, AutoWrapIsOffWhileItDrawsAndOnAgainAfter) {
  Harness h;
  TestModel m;
  // 40 columns in a 20-column window: with auto wrap on, the overflow would spill onto the next
  // row.
  m.view = [] { return std::string(40, 'x'); };  // wider than the window
  h.in->Write("q");
  Program p(m, h.Opts({20, 5}));
  ASSERT_FALSE(p.Run());
  const std::string out = Visible(h.out.Contents());
  const size_t off = out.find("\\e[?7l");
  const size_t frame = out.find("xxxx");
  const size_t on = out.rfind("\\e[?7h");
  ASSERT_NE(off, std::string::npos) << out;
  ASSERT_NE(frame, std::string::npos) << out;
  ASSERT_NE(on, std::string::npos) << out;
  // Wrap goes off before the first x and on again after the last frame's x.
  EXPECT_LT(off, frame);
  EXPECT_GT(on, out.rfind("xxxx"));
}

TEST(Program, CommandResultsReachUpdateOnTheLoopThread) {
  Harness h;
  TestModel m;
  // The empty Cmd in the Batch is dropped. The two notes may arrive in either order, so the check
  // is unordered.
  m.init = [] { return Batch({Say("one"), Cmd(), Say("two")}); };
  int notes = 0;
  m.update = [&notes](const Msg& msg) -> Cmd {
    if (msg.Is<Note>() && ++notes == 2) return Quit();
    return {};
  };
  Program p(m, h.Opts());
  ASSERT_FALSE(p.Run());
  EXPECT_THAT(m.seen, ::testing::UnorderedElementsAre("size:20x5", "note:one", "note:two"));
  // Every Update ran on the thread that called Run, even though commands ran elsewhere.
  for (auto id : m.threads) EXPECT_EQ(id, std::this_thread::get_id());
}

TEST(Program, TickReportsTheTimeAfterItsWait) {
  Harness h;
  TestModel m;
  const auto start = std::chrono::system_clock::now();
  TickTime got{};
  m.init = [] { return Tick(std::chrono::milliseconds(5), [](TickTime t) { return Msg(t); }); };
  m.update = [&got](const Msg& msg) -> Cmd {
    if (auto* t = msg.Get<TickTime>()) {
      got = *t;
      return Quit();
    }
    return {};
  };
  Program p(m, h.Opts());
  ASSERT_FALSE(p.Run());
  // TickTime is a system_clock time taken after the 5 ms wait.
  EXPECT_GE(got - start, std::chrono::milliseconds(5));
}

TEST(Program, SendAndQuitFromOtherThreads) {
  Harness h;
  TestModel m;
  Program p(m, h.Opts());
  // Send before Run queues the message, and the loop delivers it after the size message.
  p.Send(Msg(Note{"before run"}));  // queued until the loop starts
  std::thread t([&p] {
    p.Send(Msg(Note{"from a thread"}));
    // Quit from another thread ends Run; no q key is ever written.
    p.Quit();
  });
  ASSERT_FALSE(p.Run());
  t.join();
  EXPECT_EQ(m.seen.front(), "size:20x5");
  EXPECT_THAT(m.seen, ::testing::Contains("note:before run"));
  const size_t before = m.seen.size();
  // After Run has returned, Send and Quit are accepted but do nothing, and Update is not called
  // again.
  p.Send(Msg(Note{"after the end"}));  // dropped
  p.Quit();
  EXPECT_EQ(m.seen.size(), before);
}

TEST(Program, RunReturnsWithoutJoiningCommandsAndDropsTheirLateMessages) {
  Harness h;
  TestModel m;
  // Gate and flag are shared pointers captured by the command, so they outlive the Program and
  // this block.
  auto gate = std::make_shared<Gate>();
  auto finished = std::make_shared<std::atomic<bool>>(false);
  m.init = [gate, finished]() -> Cmd {
    // Quit runs beside a plain command, one that takes no stop token, that blocks on the gate.
    return Batch({Quit(), [gate, finished]() -> std::optional<Msg> {
                    gate->Wait();
                    finished->store(true);
                    return Msg(Note{"late"});
                  }});
  };
  {
    Program p(m, h.Opts());
    // Run comes back while the command is still blocked, and the Program is destroyed with the
    // block.
    ASSERT_FALSE(p.Run());  // returns while the command still waits
  }                         // the program is gone too
  // Opening the gate lets the command return its note. The spin waits until it has, so the check
  // below sees any delivery it made.
  gate->Open();
  while (!finished->load()) std::this_thread::yield();
  EXPECT_THAT(m.seen, ::testing::Not(::testing::Contains("note:late")));
}

TEST(Program, RunStopsItsCommandsAndJoinsThemBeforeItReturns) {
  Harness h;
  TestModel m;
  constexpr int kWaiters = 3;
  auto ended = std::make_shared<std::atomic<int>>(0);
  auto started = std::make_shared<std::atomic<int>>(0);
  Program* prog = nullptr;
  // Init runs inside Run, after prog is set below, so each inner lambda copies a pointer to the
  // live Program.
  m.init = [ended, started, &prog]() -> Cmd {
    std::vector<Cmd> cmds;
    for (int i = 0; i < kWaiters; ++i) {
      cmds.push_back([ended, started, prog](base::StopToken stop) -> std::optional<Msg> {
        // Waits for the stop request alone, as a command blocked on
        // something its stop callback releases would.
        std::mutex mu;
        base::StopCondition cv;
        std::unique_lock<std::mutex> lk(mu);
        // The third command to start calls Quit, so all three are waiting when the stop request
        // comes.
        if (started->fetch_add(1) + 1 == kWaiters) prog->Quit();
        // A predicate that never holds makes the wait end only through the stop token.
        cv.Wait(lk, stop, [] { return false; });
        ended->fetch_add(1);
        return Msg(Note{"stopped"});
      });
    }
    return Batch(std::move(cmds));
  };
  Options o = h.Opts();
  o.no_input = true;
  // With an hour's stop_timeout, a quick return from Run shows the commands ended by their stop
  // token and were joined.
  o.stop_timeout = std::chrono::hours(1);  // only the stop request ends them
  Program p(m, o);
  prog = &p;
  ASSERT_FALSE(p.Run());
  // Their notes were dropped, not delivered to Update.
  EXPECT_EQ(ended->load(), kWaiters);  // every one ended before Run returned
  EXPECT_THAT(m.seen, ::testing::Not(::testing::Contains("note:stopped")));
}

TEST(Program, ATickWaitingAnHourEndsWhenTheProgramStops) {
  Harness h;
  TestModel m;
  auto fired = std::make_shared<std::atomic<bool>>(false);
  m.init = [fired] {
    return Batch({Tick(std::chrono::hours(1),
                       [fired](TickTime) {
                         fired->store(true);
                         return Msg(Note{"tick"});
                       }),
                  Quit()});
  };
  Options o = h.Opts();
  o.no_input = true;
  o.stop_timeout = std::chrono::hours(2);  // Run returns only once the tick has ended
  Program p(m, o);
  ASSERT_FALSE(p.Run());
  // The tick's wait ended through the stop request, and its message function never ran.
  EXPECT_FALSE(fired->load());
}

TEST(Tick, AStopRequestEndsTheWaitWithoutAMessage) {
  base::StopSource stop;
  // got starts as a note, so an empty result proves the thread wrote it.
  std::optional<Msg> got = Msg(Note{"unset"});
  Cmd tick = Tick(std::chrono::hours(1), [](TickTime) { return Msg(Note{"tick"}); });
  // Called with a token, a Tick command ends its wait when that token is stopped.
  std::thread t([&] { got = tick(stop.Token()); });
  stop.RequestStop();
  t.join();
  EXPECT_FALSE(got.has_value());
  // Already stopped: no wait at all; never stopped: the tick fires.
  EXPECT_FALSE(tick(stop.Token()).has_value());
  Cmd quick = Tick(std::chrono::milliseconds(1), [](TickTime) { return Msg(Note{"tick"}); });
  // Called without a token, the 1 ms tick fires and gives its message.
  ASSERT_TRUE(quick().has_value());
}

TEST(Cmd, MadeFromEitherKindOfFunction) {
  // A Cmd is empty when default-made or built from an empty function of either signature.
  EXPECT_FALSE(Cmd());
  EXPECT_FALSE(Cmd(std::function<std::optional<Msg>()>()));
  EXPECT_FALSE(Cmd(std::function<std::optional<Msg>(base::StopToken)>()));
  Cmd plain = []() -> std::optional<Msg> { return Msg(Note{"plain"}); };
  Cmd stoppable = [](base::StopToken st) -> std::optional<Msg> {
    return Msg(Note{st.StopRequested() ? "stopped" : "running"});
  };
  EXPECT_EQ(plain()->As<Note>().text, "plain");
  // A stoppable command called without a token sees no stop request.
  EXPECT_EQ(stoppable()->As<Note>().text, "running");
  base::StopSource src;
  src.RequestStop();
  EXPECT_EQ(stoppable(src.Token())->As<Note>().text, "stopped");
}

TEST(Program, AnUpdateThatThrowsLeavesRunAfterTheTerminalIsRestored) {
  Harness h;
  TestModel m;
  // The first message, the size, already throws.
  m.update = [](const Msg&) -> Cmd { throw std::runtime_error("boom"); };
  Program p(m, h.Opts());
  EXPECT_THROW(p.Run(), std::runtime_error);
  const std::string out = Visible(h.out.Contents());
  // The output still ends with cursor shown (7 visible characters), so the terminal was restored
  // before the exception left Run.
  EXPECT_EQ(out.substr(out.size() - 7), "\\e[?25h") << out;
}

// What the command's failure looks like to a terminate handler.
std::thread::id g_loopThread;
// Set by Canary's destructor, which runs only if the command's stack is unwound.
std::atomic<bool> g_commandUnwound{false};

// A command's exception is caught by nothing: it reaches std::terminate on
// the command's own thread before anything is unwound, so a terminate
// handler still sees the frames that failed.
TEST(ProgramDeathTest, ACommandThatThrowsEndsTheProcessOnItsOwnThreadWithItsStackIntact) {
  // The threadsafe style runs the death test in a freshly started copy of the test binary, which
  // suits a test whose Program starts threads.
  GTEST_FLAG_SET(death_test_style, "threadsafe");
  auto crash = [] {
    // crash runs on the thread that will call Run, so any other thread reaching terminate is a
    // command thread.
    g_loopThread = std::this_thread::get_id();
    std::set_terminate([] {
      const bool own = std::this_thread::get_id() != g_loopThread;
      std::fprintf(stderr, "terminate: %s thread, %s\n", own ? "command" : "loop",
                   g_commandUnwound.load() ? "unwound" : "intact");
      // _Exit(7) skips all cleanup, so the exit code and the message come only from this handler.
      std::_Exit(7);
    });
    Harness h;
    TestModel m;
    m.init = []() -> Cmd {
      return []() -> std::optional<Msg> {
        struct Canary {
          ~Canary() { g_commandUnwound = true; }
        } canary;
        throw std::runtime_error("boom");
      };
    };
    Program p(m, h.Opts());
    (void)p.Run();
  };
  // The expected text says terminate ran on the command thread while Canary was not yet destroyed.
  EXPECT_EXIT(crash(), ::testing::ExitedWithCode(7), "terminate: command thread, intact");
}

TEST(Program, LoneEscapeIsReportedAfterTheTimeOut) {
  Harness h;
  TestModel m;
  m.update = [&h](const Msg& msg) -> Cmd {
    auto* k = msg.Get<KeyMsg>();
    // q is written only after esc arrives, so the ESC cannot be read as alt+q. The 1 ms time-out
    // must settle it on its own.
    if (k && k->String() == "esc") h.in->Write("q");
    if (k && k->String() == "q") return Quit();
    return {};
  };
  h.in->Write("\x1b");
  Program p(m, h.Opts());
  ASSERT_FALSE(p.Run());
  EXPECT_THAT(m.seen, ElementsAre("size:20x5", "key:esc", "key:q"));
}

TEST(Program, EndOfInputDoesNotEndTheProgramWhenAskedNotTo) {
  Harness h;
  TestModel m;
  h.in->Write("a");
  // The input ends right after a.
  h.in->Close();
  m.update = [](const Msg& msg) -> Cmd {
    // The key returns a 1 ms tick whose note quits. Had end of input ended Run, the note would be
    // missing.
    if (msg.Is<KeyMsg>()) return Tick(std::chrono::milliseconds(1), [](TickTime) { return Msg(Note{"t"}); });
    if (msg.Is<Note>()) return Quit();
    return {};
  };
  Options o = h.Opts();
  o.quit_on_eof = false;
  Program p(m, o);
  ASSERT_FALSE(p.Run());
  EXPECT_THAT(m.seen, ElementsAre("size:20x5", "key:a", "note:t"));
}

class FailingInput : public Input {
 public:
  // Every read fails with this same error.
  Status Read(std::string&, std::chrono::milliseconds, errors::Error& err) override {
    err = errors::Error::New("tui: read input: Input/output error");
    return Status::kError;
  }
  void Interrupt() override {}
};

TEST(Program, InputFailureEndsRunWithTheError) {
  Harness h;
  TestModel m;
  Options o = h.Opts();
  o.input = std::make_shared<FailingInput>();
  Program p(m, o);
  errors::Error err = p.Run();
  ASSERT_TRUE(err);
  // Run returns the input's error unchanged.
  EXPECT_EQ(err.Text(), "tui: read input: Input/output error");
}

TEST(Program, ReleaseTerminalRestoresAndStopsDrawing) {
  Harness h;
  TestModel m;
  Program* prog = nullptr;
  m.view = [&m] { return "frame " + std::to_string(m.seen.size()); };
  m.update = [&prog, &h](const Msg& msg) -> Cmd {
    auto* n = msg.Get<Note>();
    if (n && n->text == "release") {
      // ReleaseTerminal succeeds from inside Update, and the test then writes a marker straight to
      // the output.
      EXPECT_FALSE(prog->ReleaseTerminal());
      EXPECT_FALSE(h.out.Write("|released|"));
    }
    if (n && n->text == "quit") return Quit();
    return {};
  };
  Options o = h.Opts();
  o.no_input = true;
  Program p(m, o);
  prog = &p;
  // release, more and quit are queued before Run and handled in that order.
  p.Send(Msg(Note{"release"}));
  p.Send(Msg(Note{"more"}));
  p.Send(Msg(Note{"quit"}));
  ASSERT_FALSE(p.Run());
  const std::string out = Visible(h.out.Contents());
  const std::string tail = out.substr(out.find("|released|"));
  // Nothing follows the marker, so more and quit were handled with no further frame and no second
  // restore.
  EXPECT_EQ(tail, "|released|") << out;  // nothing drawn or restored twice afterwards
  // Cursor shown comes right before the marker, so the release restored the terminal.
  EXPECT_THAT(out, HasSubstr("\\e[?25h|released|"));
  EXPECT_FALSE(p.ReleaseTerminal());  // again, after the end: nothing to do
}

// A paste reaches the model as one message, between keys typed before and
// after it; bracketed paste is on while the program runs.
TEST(Program, APasteIsOneMessageAndBracketedPasteIsOnWhileItRuns) {
  Harness h;
  TestModel m;
  // The q and the space inside the paste are text. Only the q after the paste quits.
  h.in->Write("a\x1b[200~q q\x1b[201~q");
  Program p(m, h.Opts({30, 7}));
  ASSERT_FALSE(p.Run());
  EXPECT_THAT(m.seen, ElementsAre("size:30x7", "key:a", "paste:q q", "key:q"));
  const std::string out = Visible(h.out.Contents());
  const size_t on = out.find("\\e[?2004h");
  const size_t off = out.rfind("\\e[?2004l");
  ASSERT_NE(on, std::string::npos) << out;
  ASSERT_NE(off, std::string::npos) << out;
  // Bracketed paste goes on before the first frame and off after the last.
  EXPECT_LT(on, out.find("last:")) << out;
  EXPECT_GT(off, out.rfind("last:")) << out;
}

#if defined(BRINWEX_OS_LINUX)
// The system call the thread tid is blocked in, or -1 while it runs.
long BlockedIn(pid_t tid) {
  // While the thread is blocked, the first field of this file is the system call number. For a
  // running thread it is not a number, so fscanf fails and -1 is returned.
  FILE* f = std::fopen(("/proc/self/task/" + std::to_string(tid) + "/syscall").c_str(), "r");
  if (f == nullptr) return -1;
  long nr = -1;
  if (std::fscanf(f, "%ld", &nr) != 1) nr = -1;
  std::fclose(f);
  return nr;
}

// A terminal that takes no output (paused, or a pipe nobody reads) blocks
// the release that writes to it, and nothing else: command threads still
// post their results meanwhile.
TEST(Program, AReleaseBlockedOnTheTerminalDoesNotBlockPosting) {
  int pipefd[2];
  // Output goes to a real pipe so that filling it makes the program's writes block.
  ASSERT_EQ(::pipe2(pipefd, O_CLOEXEC), 0);
  auto in = std::make_shared<MemoryInput>();
  TestModel m;
  m.view = [] { return std::string("ready"); };
  m.update = [](const Msg& msg) -> Cmd {
    if (auto* n = msg.Get<Note>(); n && n->text == "quit") return Quit();
    return {};
  };
  Options o;
  o.input = in;
  o.output = base::File::FromFd(pipefd[1]);
  o.size = Size{20, 5};
  o.signals = false;
  Program p(m, o);
  std::thread run([&] { EXPECT_FALSE(p.Run()); });
  // The first frame, then nothing more to draw: fill the pipe.
  std::string got;
  char buf[4096];
  // The first frame holds "ready", so reading until it appears means Run is past its first draw.
  while (got.find("ready") == std::string::npos) {
    const ssize_t n = ::read(pipefd[0], buf, sizeof buf);
    ASSERT_GT(n, 0);
    got.append(buf, static_cast<size_t>(n));
  }
  // Opens a second, non-blocking description of the same pipe through /proc. The filler can then
  // stop at a full pipe while the program's own descriptor keeps blocking.
  const int filler = ::open(("/proc/self/fd/" + std::to_string(pipefd[1])).c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
  ASSERT_GE(filler, 0);
  const std::string block(4096, 'x');
  // Writes 4096 bytes until a block no longer fits, then single bytes until no room is left.
  while (::write(filler, block.data(), block.size()) > 0) {
  }
  while (::write(filler, block.data(), 1) > 0) {
  }
  ::close(filler);

  std::atomic<pid_t> releaser{0};
  std::thread release([&] {
    // The thread records its kernel thread id so BlockedIn can inspect it.
    releaser = static_cast<pid_t>(::syscall(SYS_gettid));
    (void)p.ReleaseTerminal();
  });
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // Waits up to 30 s for the release thread to block in write on the full pipe.
  while ((releaser.load() == 0 || BlockedIn(releaser.load()) != SYS_write) && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::yield();
  }
  ASSERT_EQ(BlockedIn(releaser.load()), SYS_write) << "the release never blocked on the full pipe";

  Gate posted;
  std::thread poster([&] {
    // Send, as a command thread would call it, must return while the release holds the terminal.
    p.Send(Msg(Note{"result"}));
    posted.Open();
  });
  bool wasPosted = false;
  {
    std::unique_lock<std::mutex> lk(posted.mu);
    wasPosted = posted.cv.wait_for(lk, std::chrono::seconds(30), [&] { return posted.open; });
  }
  EXPECT_TRUE(wasPosted) << "posting waited for the terminal";

  // Drain the pipe: the release ends, and the program with it.
  std::thread drain([&] {
    // Reading empties the pipe, so the release's blocked write can complete.
    while (::read(pipefd[0], buf, sizeof buf) > 0) {
    }
  });
  release.join();
  poster.join();
  // The quit note ends Run now that output flows again.
  p.Send(Msg(Note{"quit"}));
  run.join();
  ::close(pipefd[1]);
  drain.join();
  ::close(pipefd[0]);
}
#endif

TEST(Program, RunsOnlyOnce) {
  Harness h;
  TestModel m;
  h.in->Write("q");
  Program p(m, h.Opts());
  ASSERT_FALSE(p.Run());
  // A second Run is refused with an error and does not run the loop again.
  errors::Error err = p.Run();
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "tui: program already ran");
}

TEST(Program, ManyUpdatesBeforeAFrameDrawOneFrame) {
  // Messages that are already queued are all handled before the next frame.
  Harness h;
  TestModel m;
  int n = 0;
  m.view = [&n] { return "n=" + std::to_string(n); };
  m.update = [&n](const Msg& msg) -> Cmd {
    if (msg.Is<Note>()) ++n;
    if (auto* k = msg.Get<KeyMsg>(); k && k->String() == "q") return Quit();
    return {};
  };
  Options o = h.Opts();
  o.no_input = true;
  Program p(m, o);
  // 500 notes and a q, all queued before Run starts.
  for (int i = 0; i < 500; ++i) p.Send(Msg(Note{"x"}));
  p.Send(Msg(KeyMsg{"q"}));
  ASSERT_FALSE(p.Run());
  const std::string out = h.out.Contents();
  EXPECT_THAT(out, HasSubstr("n=500"));
  // A frame drawn after a single note would show n=1 followed by an escape. n=10 or n=100 cannot
  // match, since a digit follows their 1.
  EXPECT_EQ(out.find("n=1\x1b"), std::string::npos) << Visible(out);
}

TEST(Program, FramesAreCappedAndTheLastViewIsAlwaysDrawn) {
  // One frame a second at most: a chain of quick updates after the first
  // frame is drawn once, at the end.
  Harness h;
  TestModel m;
  int n = 0;
  m.view = [&n] { return "n=" + std::to_string(n) + ";"; };
  // Each note's update chains the next note, so the five updates come far faster than one frame a
  // second.
  m.init = [] { return Say("1"); };
  m.update = [&n](const Msg& msg) -> Cmd {
    if (!msg.Is<Note>()) return {};
    if (++n == 5) return Quit();
    return Say(std::to_string(n + 1));
  };
  Options o = h.Opts();
  o.no_input = true;
  o.max_fps = 1;
  Program p(m, o);
  ASSERT_FALSE(p.Run());
  const std::string out = h.out.Contents();
  // Each frame of a one-line view moves the cursor to that line once (the
  // renderer writes only the cells that changed, so a later frame may not
  // hold "n=").
  int frames = 0;
  // Frames are counted by cursor moves to home or to row 1, allowing a first frame and a last one
  // at most.
  for (const char* move : {"\x1b[H", "\x1b[1;"}) {
    for (size_t at = out.find(move); at != std::string::npos; at = out.find(move, at + 1)) ++frames;
  }
  EXPECT_LE(frames, 2) << Visible(out);
  testing::VirtualTerminal vt(20, 5);
  vt.Feed(out);
  // Replayed, the screen shows the last view, n=5;, even though the program quit within the frame
  // interval.
  EXPECT_TRUE(vt.Shows("n=5;")) << Visible(out);
}

TEST(Batch, DropsEmptiesAndUnwrapsOne) {
  // An empty list and a list of empty Cmds both give an empty Cmd.
  EXPECT_FALSE(Batch({}));
  EXPECT_FALSE(Batch({Cmd(), Cmd()}));
  // A single non-empty Cmd comes back as itself, so its result is the note and not a BatchMsg.
  Cmd single = Batch({Cmd(), Say("only")});
  ASSERT_TRUE(single);
  auto m = single();
  ASSERT_TRUE(m && m->Is<Note>());
  EXPECT_EQ(m->As<Note>().text, "only");
  // Two commands give one BatchMsg that carries both.
  auto b = Batch({Say("a"), Say("b")})();
  ASSERT_TRUE(b && b->Is<BatchMsg>());
  EXPECT_EQ(b->As<BatchMsg>().cmds.size(), 2u);
}

TEST(Msg, TypedDispatch) {
  Msg m(Note{"x"});
  EXPECT_TRUE(m.Is<Note>());
  EXPECT_FALSE(m.Is<KeyMsg>());
  EXPECT_EQ(m.Get<KeyMsg>(), nullptr);
  EXPECT_EQ(m.As<Note>().text, "x");
  // As on the wrong type throws std::bad_any_cast, while Get returns null.
  EXPECT_THROW(m.As<KeyMsg>(), std::bad_any_cast);
  Msg copy = m;
  EXPECT_EQ(copy.As<Note>().text, "x");
  EXPECT_TRUE(Msg().Empty());
  // Quit() is a command, and calling it gives the QuitMsg.
  auto q = Quit()();
  ASSERT_TRUE(q);
  EXPECT_TRUE(q->Is<QuitMsg>());
}

}  // namespace
}  // namespace brinwex::tui

namespace brinwex::tui {
namespace {

TEST(Program, OnAPtyRawModeDuringRunResizeBySignalAndRestoredAfter) {
  testing::Pty pty;
  ASSERT_GE(pty.slave, 0);
  const int master = pty.master;
  const int slave = pty.slave;
  struct winsize ws {};
  ws.ws_col = 90;
  ws.ws_row = 20;
  // The master sets 90x20 before Run, so the first size message reports it.
  ASSERT_EQ(::ioctl(master, TIOCSWINSZ, &ws), 0);
  // Drain what the program draws so its writes never block.
  std::string drawn;
  // Stops at cursor shown, which is written as the terminal is restored, or when a read fails.
  std::thread drain([master, &drawn] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return;
      drawn.append(buf, static_cast<size_t>(n));
      if (drawn.find("\x1b[?25h") != std::string::npos) return;  // cursor shown again: restored
    }
  });

  TestModel m;
  bool raw_during_run = false;
  m.update = [&](const Msg& msg) -> Cmd {
    struct termios t {};
    ::tcgetattr(slave, &t);
    // Checked on every Update; the value kept comes from the last one, still inside Run.
    raw_during_run = (t.c_lflag & (ICANON | ECHO)) == 0;
    if (auto* w = msg.Get<WindowSizeMsg>(); w && w->width == 90) {
      struct winsize bigger {};
      // The new size is set on the master and SIGWINCH is raised in this process, as a real resize
      // would do.
      bigger.ws_col = 120;
      bigger.ws_row = 40;
      ::ioctl(master, TIOCSWINSZ, &bigger);
      ::raise(SIGWINCH);
    }
    // Quits once the new size has come through the signal path.
    if (auto* w = msg.Get<WindowSizeMsg>(); w && w->width == 120) return Quit();
    return {};
  };
  auto in = FdInput(slave);
  ASSERT_TRUE(in.ok());
  Options o;
  o.input = *in;
  o.output = base::File::FromFd(slave);
  Program p(m, o);
  ASSERT_FALSE(p.Run());
  drain.join();

  EXPECT_THAT(m.seen, ElementsAre("size:90x20", "size:120x40"));
  EXPECT_TRUE(raw_during_run);
  struct termios after {};
  ASSERT_EQ(::tcgetattr(slave, &after), 0);
  // After Run, canonical mode and echo are back on the slave.
  EXPECT_TRUE(after.c_lflag & ICANON);
  EXPECT_TRUE(after.c_lflag & ECHO);
  struct sigaction winch {};
  ::sigaction(SIGWINCH, nullptr, &winch);
  EXPECT_EQ(winch.sa_handler, SIG_DFL) << "the resize handler is removed";
}

}  // namespace
}  // namespace brinwex::tui

namespace brinwex::tui {
namespace {

TEST(Program, ATerminalWithoutASizeCountsAsEightyByTwentyFour) {
  testing::Pty pty;  // never given a size: it reports 0 x 0
  ASSERT_GE(pty.slave, 0);
  const int master = pty.master;
  const int slave = pty.slave;
  std::string drawn;
  std::thread drain([master, &drawn] {
    char buf[4096];
    for (;;) {
      ssize_t n = ::read(master, buf, sizeof buf);
      if (n <= 0) return;
      drawn.append(buf, static_cast<size_t>(n));
      if (drawn.find("\x1b[?25h") != std::string::npos) return;
    }
  });
  TestModel m;
  // Quits on the first size message, whatever size it holds.
  m.update = [](const Msg& msg) -> Cmd { return msg.Is<WindowSizeMsg>() ? Quit() : Cmd(); };
  auto in = FdInput(slave);
  ASSERT_TRUE(in.ok());
  Options o;
  o.input = *in;
  o.output = base::File::FromFd(slave);
  // Signals are off, because only the starting size matters here.
  o.signals = false;
  Program p(m, o);
  ASSERT_FALSE(p.Run());
  drain.join();
  // A 0x0 window is reported as 80x24.
  EXPECT_THAT(m.seen, ElementsAre("size:80x24"));
}

}  // namespace
}  // namespace brinwex::tui
