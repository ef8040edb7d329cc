#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "tui/style.hpp"
#include "tui/width.hpp"
#include "ui/logs/model.hpp"

namespace brinwex::logs {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

types::Time At(int sec) { return types::Time::Unix(1772359200 + sec); }  // 2026-03-01T10:00:00Z + sec

Entry E(int sec, std::string msg, std::string level = "INFO", std::string source = "brinwexd") {
  Entry e;
  e.Timestamp = At(sec);
  e.Message = std::move(msg);
  e.Level = std::move(level);
  e.Source = std::move(source);
  return e;
}

std::vector<std::string> Messages(const std::vector<Entry>& entries) {
  std::vector<std::string> out;
  for (const Entry& e : entries) out.push_back(e.Message);
  return out;
}

std::vector<std::string> Visible(const Model& m) {
  std::vector<std::string> out;
  for (const Entry* e : m.filteredEntries()) out.push_back(e->Message);
  return out;
}

class ModelTest : public ::testing::Test {
 protected:
  theme::Tokens tokens_ = theme::forTheme("tokyo-night-storm", true);
};

TEST_F(ModelTest, NewModelDefaults) {
  Model m = NewModel(tokens_);
  EXPECT_EQ(m.ActiveChip, 0);
  ASSERT_TRUE(static_cast<bool>(m.ChipFilter));
  EXPECT_TRUE(m.Entries().empty());
  EXPECT_TRUE(m.LastTs().IsZero());
  EXPECT_EQ(m.Tail(), nullptr);
  EXPECT_FALSE(m.FilterActive);
  EXPECT_EQ(m.Filter, "");
}

TEST(DefaultLogPath, UnderTheHomeDirectoryOnly) {
  EXPECT_EQ(defaultLogPath(std::string("/Users/ann")), "/Users/ann/Library/Application Support/brinwex/brinwexd.log");
  EXPECT_EQ(defaultLogPath(errors::Error::New("no home")), "");
  EXPECT_EQ(defaultLogPath(std::string("")), "");
}

TEST(DefaultChips, Predicates) {
  const auto chips = defaultChips();
  std::vector<std::string> labels;
  for (const auto& c : chips) labels.push_back(c.Label);
  EXPECT_EQ(labels, (std::vector<std::string>{"all", "info", "warn", "err", "tool", "net", "engine"}));
  auto passes = [&](const Entry& e) {
    std::string out;
    for (const auto& c : chips) out += c.Predicate(e) ? c.Label + " " : "";
    return out;
  };
  Entry tool = E(0, "", "INFO", "brinwexd");
  tool.Tool = "grep";
  const std::pair<Entry, std::string> cases[] = {
      {E(0, "", "INFO"), "all info "},
      {E(0, "", "warn"), "all "},  // levels are compared exactly
      {E(0, "", "WARN"), "all warn "},
      {E(0, "", "ERROR"), "all err "},
      {E(0, "", "DEBUG", ""), "all "},
      {tool, "all info tool "},
      {E(0, "", "SUCCESS", "tool:bash"), "all tool "},
      {E(0, "", "SUCCESS", "api.anthropic.com"), "all net "},
      {E(0, "", "SUCCESS", "https://x"), "all net "},
      {E(0, "", "SUCCESS", "http://x"), "all net "},
      {E(0, "", "SUCCESS", "example.org"), "all net "},
      {E(0, "", "SUCCESS", "engine:compressor"), "all engine "},
      {E(0, "", "SUCCESS", "engine:v1.2"), "all engine "},
      {E(0, "", "SUCCESS", "tool:a.b"), "all tool "},
  };
  for (const auto& [e, want] : cases) EXPECT_EQ(passes(e), want) << e.Level << " " << e.Source;
}

TEST_F(ModelTest, KeysTable) {
  Model m(tokens_);
  struct Step {
    const char* key;
    bool consumed;
    const char* action;  // LastAction afterwards
    int chip;
    bool filterActive;
    const char* filter;
  };
  const Step steps[] = {
      {"l", true, "chip-next", 1, false, ""},
      {"right", true, "chip-next", 2, false, ""},
      {"h", true, "chip-prev", 1, false, ""},
      {"left", true, "chip-prev", 0, false, ""},
      {"h", true, "chip-prev", 6, false, ""},  // from the first to the last
      {"l", true, "chip-next", 0, false, ""},  // from the last to the first
      {"7", true, "chip-jump", 6, false, ""},
      {"8", false, "chip-jump", 6, false, ""},  // seven chips
      {"9", false, "chip-jump", 6, false, ""},
      {"esc", true, "clear-chip", 0, false, ""},
      {"esc", false, "clear-chip", 0, false, ""},
      {"backspace", false, "clear-chip", 0, false, ""},
      {"q", false, "clear-chip", 0, false, ""},
      {"/", true, "toggle-filter", 0, true, ""},
      {"backspace", false, "toggle-filter", 0, true, ""},  // nothing to remove
      {"h", true, "filter-extend", 0, true, "h"},
      {"1", true, "filter-extend", 0, true, "h1"},
      {"q", true, "filter-extend", 0, true, "h1q"},
      {"left", false, "filter-extend", 0, true, "h1q"},
      {"é", false, "filter-extend", 0, true, "h1q"},  // not one byte
      {"backspace", true, "filter-backspace", 0, true, "h1"},
      {"/", true, "toggle-filter", 0, false, "h1"},  // editing ends, the filter stays
      {"/", true, "toggle-filter", 0, true, "h1"},
      {"esc", true, "clear-filter", 0, false, ""},
      {"3", true, "chip-jump", 2, false, ""},
      {"/", true, "toggle-filter", 2, true, ""},
      {"esc", true, "clear-filter", 2, false, ""},  // the filter first, the chip stays
  };
  for (const auto& s : steps) {
    EXPECT_EQ(m.HandleKey(s.key), s.consumed) << s.key;
    EXPECT_EQ(m.LastAction, s.action) << s.key;
    EXPECT_EQ(m.ActiveChip, s.chip) << s.key;
    EXPECT_EQ(m.FilterActive, s.filterActive) << s.key;
    EXPECT_EQ(m.Filter, s.filter) << s.key;
  }
}

TEST_F(ModelTest, FooterHints) {
  Model m(tokens_);
  const std::vector<components::KeyHint> idle = {{"j/k", "scroll"}, {"/", "filter"}, {"h/l", "chip"}, {"live", ""}};
  EXPECT_EQ(m.FooterHints(), idle);
  m.HandleKey("/");
  EXPECT_EQ(m.FooterHints()[1], (components::KeyHint{"/", "clear"}));
  EXPECT_TRUE(m.HandleKey("j"));  // while editing, j is a filter letter
  EXPECT_EQ(m.Filter, "j");
  m.HandleKey("/");
  EXPECT_FALSE(m.HandleKey("j"));  // no scrolling
  EXPECT_FALSE(m.HandleKey("k"));
}

TEST_F(ModelTest, FilterMatchesAnyCaseInEveryField) {
  Model m(tokens_);
  Entry session = E(1, "plain");
  session.SessionID = "Sess-ABC";
  Entry tool = E(2, "plain");
  tool.Tool = "GrepTool";
  m.SetEntries(
      {E(5, "Disk FULL"), E(4, "ok", "warn"), E(3, "x", "INFO", "Engine:Compressor"), session, tool, E(0, "nothing")});
  for (const char* key : {"/", " ", "F", "u", "l", "L", " "}) m.HandleKey(key);
  EXPECT_EQ(Visible(m), (std::vector<std::string>{"Disk FULL"}));
  m.Filter = "WARN";
  EXPECT_EQ(Visible(m), (std::vector<std::string>{"ok"}));  // the level, in any case
  m.Filter = "compressor";
  EXPECT_EQ(Visible(m), (std::vector<std::string>{"x"}));
  m.Filter = "sess-abc";
  EXPECT_EQ(Visible(m), (std::vector<std::string>{"plain"}));
  m.Filter = "greptool";
  EXPECT_EQ(Visible(m), (std::vector<std::string>{"plain"}));
  m.HandleKey("/");  // editing off: the filter still applies
  EXPECT_EQ(Visible(m).size(), 1u);
  m.HandleKey("/");
  m.HandleKey("esc");
  EXPECT_EQ(Visible(m).size(), 6u);
  // Chip and filter together.
  m.setActiveChip(1);
  m.Filter = "plain";
  EXPECT_EQ(Visible(m), (std::vector<std::string>{"plain", "plain"}));
  m.ChipFilter = nullptr;  // no predicate: every entry passes the chip
  m.Filter = "";
  EXPECT_EQ(Visible(m).size(), 6u);
}

TEST_F(ModelTest, EntriesSortedNewestFirstStably) {
  Model m(tokens_);
  m.SetEntries({E(1, "a"), E(3, "b"), E(1, "c"), E(2, "d")});
  EXPECT_EQ(Messages(m.Entries()), (std::vector<std::string>{"b", "d", "a", "c"}));
  // A batch with an equal time comes above the entries already held.
  m.Update(EntriesAppendedMsg{{E(1, "x"), E(1, "y"), E(4, "z")}});
  EXPECT_EQ(Messages(m.Entries()), (std::vector<std::string>{"z", "b", "d", "x", "y", "a", "c"}));
  EXPECT_EQ(m.LastTs(), At(4));
  // An empty batch changes nothing.
  m.Update(EntriesAppendedMsg{});
  EXPECT_EQ(m.Entries().size(), 7u);
}

TEST_F(ModelTest, MergedBatchesKeepTheNewestFiveThousand) {
  Model m(tokens_);
  std::vector<Entry> many;
  for (int i = 0; i < 6000; ++i) many.push_back(E(i, "m" + std::to_string(i)));
  m.SetEntries(many);
  EXPECT_EQ(m.Entries().size(), 6000u);  // SetEntries itself has no cap
  const tui::Cmd next = m.Update(EntriesAppendedMsg{{E(-1, "oldest")}});
  EXPECT_FALSE(static_cast<bool>(next));  // no follower: no new wait
  ASSERT_EQ(m.Entries().size(), kMaxEntries);
  EXPECT_EQ(m.Entries().front().Message, "m5999");
  EXPECT_EQ(m.Entries().back().Message, "m1000");
}

TEST_F(ModelTest, AgeTickAndFooterAge) {
  Model m(tokens_);
  const auto tickAt = [](const types::Time& t, std::chrono::milliseconds after) {
    return TailAgeTickMsg{*t.Add(after).ToSystemClock()};
  };
  EXPECT_TRUE(static_cast<bool>(m.Update(tickAt(At(0), 0ms))));  // the next tick
  EXPECT_EQ(m.TailAge, std::chrono::nanoseconds(0));             // no entry yet
  m.Update(EntriesAppendedMsg{{E(0, "a")}});
  m.Update(tickAt(At(0), 12900ms));
  EXPECT_EQ(m.TailAge, 12900ms);
  m.Update(tickAt(At(0), -300ms));
  EXPECT_EQ(m.TailAge, -300ms);
  EXPECT_FALSE(static_cast<bool>(m.Update(tui::Msg(std::string("other")))));
}

// ---- Init: the load in a command, the follower, the batches.

class ModelFileTest : public ModelTest {
 protected:
  void SetUp() override {
    dir_ = fs::temp_directory_path() / ("logs-model-" + std::to_string(::getpid()) + "-" +
                                        ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    path_ = (dir_ / "brinwexd.log").string();
  }
  void TearDown() override { fs::remove_all(dir_); }
  void Append(const std::string& text) { std::ofstream(path_, std::ios::app | std::ios::binary) << text; }

  fs::path dir_;
  std::string path_;
};

// Init's commands in the order it builds them: load, wait for the next
// batch, tick (each only when due).
std::vector<tui::Cmd> InitCommands(Model& m) {
  const tui::Cmd cmd = m.Init();
  if (!cmd) return {};
  auto msg = cmd();
  EXPECT_TRUE(msg.has_value());
  const auto* batch = msg ? msg->Get<tui::BatchMsg>() : nullptr;
  return batch ? batch->cmds : std::vector<tui::Cmd>{cmd};
}

// What a command hands back, by kind.
std::string Kind(const tui::Cmd& c) {
  auto m = c();
  if (!m) return "none";
  if (m->Is<EntriesLoadedMsg>()) return "load";
  if (m->Is<EntriesAppendedMsg>()) return "wait";
  if (m->Is<TailAgeTickMsg>()) return "tick";
  return "other";
}

TEST_F(ModelFileTest, InitLoadsInACommandKeepingTheNewestAndFollows) {
  std::string text;
  for (int i = 0; i < 6000; ++i) {
    char line[96];
    std::snprintf(line, sizeof line, "{\"ts\":\"2026-03-01T10:%02d:%02dZ\",\"message\":\"m%d\"}\n", (i / 60) % 60,
                  i % 60, i);
    text += line;
  }
  Append(text);
  Model m(tokens_, TailOptions{10ms});
  m.LogPath = path_;
  const std::vector<tui::Cmd> cmds = InitCommands(m);
  ASSERT_EQ(cmds.size(), 3u);
  EXPECT_TRUE(m.Entries().empty());  // nothing read on the loop
  ASSERT_NE(m.Tail(), nullptr);

  auto loaded = cmds[0]();
  ASSERT_TRUE(loaded.has_value());
  ASSERT_TRUE(loaded->Is<EntriesLoadedMsg>());
  EXPECT_FALSE(static_cast<bool>(m.Update(*loaded)));
  ASSERT_EQ(m.Entries().size(), kMaxEntries);       // the cap bounds the first load too
  EXPECT_EQ(m.Entries().front().Message, "m3599");  // 10:59:59 is the newest time
  EXPECT_EQ(m.LastTs(), *types::Time::Parse("2026-03-01T10:59:59Z"));

  // The follower's batch arrives through the wait command.
  while (m.Tail()->PassesReady() < 1) std::this_thread::sleep_for(1ms);
  Append("2026-03-01T11:00:00Z WARN appended\n");
  auto appended = cmds[1]();
  ASSERT_TRUE(appended.has_value());
  const tui::Cmd again = m.Update(*appended);
  EXPECT_TRUE(static_cast<bool>(again));  // the wait re-armed
  EXPECT_EQ(m.Entries().front().Message, "appended");
  EXPECT_EQ(m.Entries().size(), kMaxEntries);

  // A later Init keeps the follower; stopping closes it and ends the wait.
  const auto tail = m.Tail();
  (void)InitCommands(m);
  EXPECT_EQ(m.Tail(), tail);
  m.Stop();
  EXPECT_TRUE(tail->Closed());
  EXPECT_FALSE(again().has_value());
  // Shown again after Stop: following starts anew.
  (void)InitCommands(m);
  ASSERT_NE(m.Tail(), nullptr);
  EXPECT_NE(m.Tail(), tail);
  EXPECT_FALSE(m.Tail()->Closed());
}

TEST_F(ModelFileTest, EveryVisitLoadsButOneWaitAndOneTickChainRun) {
  Model m(tokens_, TailOptions{10ms});
  m.LogPath = path_;
  const std::vector<tui::Cmd> first = InitCommands(m);
  ASSERT_EQ(first.size(), 3u);  // load, wait, tick
  for (int visit = 0; visit < 5; ++visit) {
    const std::vector<tui::Cmd> again = InitCommands(m);
    ASSERT_EQ(again.size(), 1u) << "visit " << visit;
    EXPECT_EQ(Kind(again[0]), "load");
  }
  // The tick chain goes on from its own tick only.
  auto tick = first[2]();
  ASSERT_TRUE(tick && tick->Is<TailAgeTickMsg>());
  EXPECT_TRUE(static_cast<bool>(m.Update(*tick)));
  EXPECT_EQ(InitCommands(m).size(), 1u);

  // A batch from a follower that was replaced ends its wait there; the
  // wait on the new follower goes on.
  while (m.Tail()->PassesReady() < 1) std::this_thread::sleep_for(1ms);
  m.Stop();
  const std::vector<tui::Cmd> restarted = InitCommands(m);
  ASSERT_EQ(restarted.size(), 2u);  // load and the wait on the new follower
  EXPECT_FALSE(static_cast<bool>(m.Update(EntriesAppendedMsg{{E(0, "stale")}, 1})));
  EXPECT_TRUE(static_cast<bool>(m.Update(EntriesAppendedMsg{{E(1, "fresh")}, 2})));

  Model noHome(tokens_);
  noHome.LogPath = "";
  EXPECT_TRUE(static_cast<bool>(noHome.Init()));   // the tick
  EXPECT_FALSE(static_cast<bool>(noHome.Init()));  // one is out already
}

TEST_F(ModelFileTest, AFifoAtThePathIsReportedAndNeverWaitedOn) {
  ASSERT_EQ(::mkfifo(path_.c_str(), 0600), 0);
  // If a read did wait in open(), this writer releases it after a generous
  // deadline, so the test fails rather than hangs.
  std::atomic<bool> done{false};
  std::thread rescue([&] {
    for (int i = 0; i < 600 && !done.load(); ++i) std::this_thread::sleep_for(100ms);
    if (done.load()) return;
    ADD_FAILURE() << "a read of the FIFO waited in open()";
    for (int n = 0; n < 100 && !done.load(); ++n) {
      const int fd = ::open(path_.c_str(), O_WRONLY | O_NONBLOCK);
      if (fd >= 0) ::close(fd);
      std::this_thread::sleep_for(50ms);
    }
  });
  {
    Model m(tokens_, TailOptions{10ms});
    m.LogPath = path_;
    const std::vector<tui::Cmd> cmds = InitCommands(m);
    ASSERT_EQ(cmds.size(), 3u);
    auto loaded = cmds[0]();
    ASSERT_TRUE(loaded && loaded->Is<EntriesLoadedMsg>());
    EXPECT_EQ(loaded->As<EntriesLoadedMsg>().problem, "logs: " + path_ + " is not a regular file (a FIFO)");
    m.Update(*loaded);
    EXPECT_TRUE(m.Entries().empty());
    EXPECT_NE(tui::Strip(m.View(200, 12)).find("is not a regular file (a FIFO)."), std::string::npos);
    // The follower is past its start too (it takes its offset by opening
    // the file), and closing the model joins it at once.
    while (m.Tail()->PassesReady() < 1 && !done.load()) std::this_thread::sleep_for(1ms);
  }
  done.store(true);
  rescue.join();
  // A read of the follower reports the FIFO too.
  const AppendedLines r = readAppendedLines(path_, 0);
  EXPECT_EQ(r.err.Text(), "logs: " + path_ + " is not a regular file (a FIFO)");
}

// The other odd files at the log's path: a device says what it is, a
// dangling link reads as a missing log, and a sparse 1 GiB file without a
// line is read through in bounded memory and holds no entry; the follower
// takes its start without waiting and stops with the model.
TEST_F(ModelFileTest, EachKindOfOddFileAtThePath) {
  struct Case {
    std::string kind;
    std::function<void()> make;
    std::string problem;  // what the load says instead of showing entries
  };
  const std::vector<Case> cases = {
      {"link to /dev/zero", [&] { fs::create_symlink("/dev/zero", path_); }, "is not a regular file (a device)"},
      {"link to /dev/null", [&] { fs::create_symlink("/dev/null", path_); }, "is not a regular file (a device)"},
      {"directory", [&] { fs::create_directory(path_); }, "is not a regular file (a directory)"},
      {"dangling link", [&] { fs::create_symlink(dir_ / "gone", path_); }, ""},
      {"sparse 1 GiB file",
       [&] {
         std::ofstream(path_).close();
         fs::resize_file(path_, 1ull << 30);
       },
       ""},
  };
  // Peak resident memory in KiB: a whole read of the large file would add
  // a GiB to it.
  const auto peakKiB = [] {
    struct rusage ru {};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
  };
  const long before = peakKiB();
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::remove_all(path_);
    c.make();
    {
      Model m(tokens_, TailOptions{10ms});
      m.LogPath = path_;
      const std::vector<tui::Cmd> cmds = InitCommands(m);
      ASSERT_EQ(cmds.size(), 3u);
      auto loaded = cmds[0]();
      ASSERT_TRUE(loaded && loaded->Is<EntriesLoadedMsg>());
      const std::string& problem = loaded->As<EntriesLoadedMsg>().problem;
      m.Update(*loaded);
      EXPECT_TRUE(m.Entries().empty());
      const std::string view = tui::Strip(m.View(200, 12));
      if (c.problem.empty()) {
        EXPECT_EQ(problem, "");
        EXPECT_NE(view.find("No log entries"), std::string::npos) << view;
      } else {
        EXPECT_EQ(problem, "logs: " + path_ + " " + c.problem);
        EXPECT_NE(view.find(c.problem + "."), std::string::npos) << view;
      }
      const auto deadline = std::chrono::steady_clock::now() + 60s;
      while (m.Tail()->PassesReady() < 1 && std::chrono::steady_clock::now() < deadline) {
        std::this_thread::sleep_for(1ms);
      }
      EXPECT_GE(m.Tail()->PassesReady(), 1u) << "the follower never took its start";
    }
    // Nothing was written through a link.
    EXPECT_FALSE(fs::exists(dir_ / "gone"));
    if (c.kind == "sparse 1 GiB file") {
      EXPECT_EQ(fs::file_size(path_), 1ull << 30);
    }
  }
  EXPECT_LT(peakKiB() - before, 256 * 1024);
}

TEST_F(ModelFileTest, OnlyTheLatestLoadIsApplied) {
  Append("2026-03-01T10:00:00Z INFO first\n");
  Model m(tokens_, TailOptions{10ms});
  m.LogPath = path_;
  const auto firstCmds = InitCommands(m);
  auto stale = firstCmds[0]();
  Append("2026-03-01T10:00:01Z INFO second\n");
  const auto secondCmds = InitCommands(m);
  auto fresh = secondCmds[0]();
  m.Update(*fresh);
  m.Update(*stale);
  EXPECT_EQ(Messages(m.Entries()), (std::vector<std::string>{"second", "first"}));
}

TEST_F(ModelFileTest, MissingFileAndNoHome) {
  Model m(tokens_, TailOptions{10ms});
  m.LogPath = path_;
  const auto cmds = InitCommands(m);
  m.Update(*cmds[0]());
  EXPECT_TRUE(m.Entries().empty());
  EXPECT_TRUE(m.LastTs().IsZero());

  Model noHome(tokens_);
  noHome.LogPath = "";
  const tui::Cmd tick = noHome.Init();
  EXPECT_TRUE(static_cast<bool>(tick));  // only the age tick
  EXPECT_EQ(noHome.Tail(), nullptr);
}

}  // namespace
}  // namespace brinwex::logs
