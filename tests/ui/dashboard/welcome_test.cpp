#include "ui/dashboard/welcome.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <sstream>

#include "core/logging/logger.hpp"
#include "support/golden.hpp"
#include "tui/style.hpp"
#include "tui/width.hpp"
#include "ui/brand/wordmark.hpp"
#include "ui/dashboard/format.hpp"
#include "ui/dashboard/model.hpp"
#include "support/scratch.hpp"

namespace brinwex::dashboard {
namespace {

namespace fs = std::filesystem;
using testing::ExpectGolden;

std::string readFile(const fs::path& p) {
  std::ifstream in(p, std::ios::binary);
  std::stringstream ss;
  ss << in.rdbuf();
  return ss.str();
}

// A fresh configuration directory per test, reached through
// BRINWEX_CONFIG_DIR of the environment the models are given (vars_); one
// "run" is one model with its own once-guard.
class WelcomeIntro : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string tmpl = MakeScratchDir("brinwex-welcome");
    ASSERT_NE(tmpl, "");
    root_ = tmpl;
    dir_ = root_ / "config";
    vars_["BRINWEX_CONFIG_DIR"] = dir_.string();
  }
  void TearDown() override { fs::remove_all(root_); }

  base::Env env() const { return base::Env::Of(vars_); }

  // One dashboard run: a model signed in as ada, with its own guard, and
  // the command the account gave run.
  Model run(const std::string& email = "ada@example.com") {
    Model m(theme::Default(env()));
    m.SetEnv(env());
    m.SetWelcomeWriter(std::make_shared<WelcomeFlagWriter>());
    if (!email.empty()) {
      if (const tui::Cmd write = m.SetAccount({.Email = email})) (void)write();
    }
    return m;
  }
  static bool showsIntro(const Model& m) {
    return m.renderBody(100).find("brinwex keeps your AI coding costs low") != std::string::npos;
  }

  fs::path flag() const { return dir_ / "welcome_seen_v2"; }

  tui::ScopedProfile profile_{tui::ColorProfile::Ascii};
  fs::path root_, dir_;
  std::map<std::string, std::string, std::less<>> vars_;
};

TEST_F(WelcomeIntro, ShownOncePerConfigurationDirectory) {
  ASSERT_FALSE(fs::exists(dir_));
  {
    Model first = run();
    EXPECT_TRUE(showsIntro(first));
    // The flag is written by the command the account gave: directory
    // 0700, file 0600.
    EXPECT_EQ(readFile(flag()), "seen\n");
    EXPECT_EQ(fs::status(dir_).permissions() & fs::perms::all, fs::perms::owner_all);
    EXPECT_EQ(fs::status(flag()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
    // It stays for the rest of this run.
    EXPECT_TRUE(showsIntro(first));
  }
  // The next run does not show it.
  EXPECT_FALSE(showsIntro(run()));

  // Another configuration directory has its own flag.
  const fs::path other = root_ / "other";
  vars_["BRINWEX_CONFIG_DIR"] = other.string();
  EXPECT_TRUE(showsIntro(run()));
  EXPECT_TRUE(fs::exists(other / "welcome_seen_v2"));
}

TEST_F(WelcomeIntro, ResetVariableBringsItBackOnlyForExactlyOne) {
  Model first = run();
  ASSERT_TRUE(showsIntro(first));
  for (const char* value : {"true", "yes", " 1", "0", ""}) {
    vars_["BRINWEX_RESET_WELCOME"] = value;
    EXPECT_FALSE(showsIntro(run())) << "'" << value << "'";
  }
  vars_["BRINWEX_RESET_WELCOME"] = "1";
  Model again = run();
  EXPECT_TRUE(showsIntro(again));
  EXPECT_TRUE(showsIntro(again));
  EXPECT_FALSE(welcomeIntroSeen(env()));
}

TEST_F(WelcomeIntro, NotSignedInShowsNothingAndWritesNothing) {
  EXPECT_FALSE(showsIntro(run("")));
  Model noEmail(theme::Default(env()));
  noEmail.SetEnv(env());
  noEmail.SetWelcomeWriter(std::make_shared<WelcomeFlagWriter>());
  noEmail.SetAccount({.Email = "", .ActiveOrgID = "o1"});
  EXPECT_FALSE(showsIntro(noEmail));
  EXPECT_EQ(renderWelcomeIntro("", theme::Default(env()), false, env()), "");
  EXPECT_FALSE(fs::exists(flag()));
}

TEST_F(WelcomeIntro, ADirectoryOfThatNameCountsAsSeen) {
  fs::create_directories(flag());
  EXPECT_TRUE(welcomeIntroSeen(env()));
  EXPECT_FALSE(showsIntro(run()));
}

TEST_F(WelcomeIntro, NoConfigurationDirectoryNeverShowsIt) {
  const base::Env none = base::Env::Of({});
  EXPECT_FALSE(welcomeIntroFlagPath(none).has_value());
  EXPECT_TRUE(welcomeIntroSeen(none));
  // The Dashboard tab reads the environment it is given: neither
  // BRINWEX_CONFIG_DIR nor HOME.
  vars_.clear();
  EXPECT_FALSE(showsIntro(run()));
}

TEST_F(WelcomeIntro, FlagPathIsTheConfigurationDirectoryJoined) {
  EXPECT_EQ(welcomeIntroFlagPath(base::Env::Of({{"BRINWEX_CONFIG_DIR", dir_.string()}})),
            (dir_ / "welcome_seen_v2").string());
  EXPECT_EQ(welcomeIntroFlagPath(base::Env::Of({{"HOME", "/home/ada"}})),
            "/home/ada/Library/Application Support/brinwex/welcome_seen_v2");
}

TEST_F(WelcomeIntro, TheFlagIsNeverWrittenThroughASymbolicLink) {
  fs::create_directories(dir_);
  const fs::path target = root_ / "target";
  fs::create_symlink(target, flag());
  // The dangling link fails the status query: the intro shows, the write
  // is refused, so it shows on every render of the run.
  Model m = run();
  EXPECT_TRUE(showsIntro(m));
  EXPECT_FALSE(fs::exists(target));
  EXPECT_TRUE(fs::is_symlink(flag()));
  EXPECT_TRUE(showsIntro(run()));
}

TEST_F(WelcomeIntro, AFifoUnderTheFlagsNameDoesNotBlockTheRender) {
  fs::create_directories(dir_);
  ASSERT_EQ(::mkfifo(flag().c_str(), 0600), 0);
  // A FIFO exists, so the intro counts as seen; with the reset variable the
  // write is attempted and must return at once.
  vars_["BRINWEX_RESET_WELCOME"] = "1";
  Model m = run();
  EXPECT_TRUE(showsIntro(m));
  EXPECT_TRUE(fs::is_fifo(flag()));
}

TEST_F(WelcomeIntro, AFailedFirstWriteIsNotRepeated) {
  // A file where the directory should be: creating it fails.
  fs::create_directories(root_);
  std::ofstream(dir_) << "not a directory";
  WelcomeFlagWriter writer;
  writer.Mark(flag().string());
  fs::remove(dir_);
  writer.Mark(flag().string());
  EXPECT_FALSE(fs::exists(flag()));
  // A new guard (a new run) writes it.
  WelcomeFlagWriter next;
  next.Mark(flag().string());
  EXPECT_EQ(readFile(flag()), "seen\n");
}

// One writer serves every path it is given: a mark for a path it has not
// written yet writes it, whatever it wrote before.
TEST_F(WelcomeIntro, AWriterMarksEachPathOnce) {
  WelcomeFlagWriter writer;
  const fs::path other = root_ / "other" / "welcome_seen_v2";
  writer.Mark(flag().string());
  writer.Mark(other.string());
  EXPECT_EQ(readFile(flag()), "seen\n");
  EXPECT_EQ(readFile(other), "seen\n");
  fs::remove(flag());
  writer.Mark(flag().string());
  EXPECT_FALSE(fs::exists(flag())) << "once per path";
}

// A model made without a writer has one of its own: its intro's mark does
// not depend on what other models, or other tests, marked before.
TEST_F(WelcomeIntro, EachModelWritesItsOwnFlag) {
  for (int i = 0; i < 2; ++i) {
    SCOPED_TRACE(i);
    fs::remove_all(dir_);
    Model m(theme::Default(env()));
    m.SetEnv(env());
    const tui::Cmd write = m.SetAccount({.Email = "ada@example.com"});
    ASSERT_TRUE(write);
    (void)write();
    EXPECT_EQ(readFile(flag()), "seen\n");
  }
}

// Keeps the records logged through it.
class Records : public logging::Handler {
 public:
  bool Enabled(logging::Level) const override { return true; }
  void Handle(const logging::Record& r) override { records.push_back(r); }
  std::vector<logging::Record> records;
};

std::string AttrText(const logging::Record& r, const std::string& key) {
  for (const auto& a : r.attrs) {
    if (a.key == key) return a.value.Text();
  }
  return "<none>";
}

TEST_F(WelcomeIntro, AFlagThatCannotBeWrittenIsLoggedWithWhatIsThere) {
  fs::create_directories(dir_);
  const std::string path = flag().string();
  struct Case {
    std::string kind;
    std::function<void()> make;
    std::string err;  // "" when the flag is written
  };
  const std::vector<Case> cases = {
      {"fifo", [&] { ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0); }, "write " + path + ": not a regular file"},
      {"link to /dev/null", [&] { fs::create_symlink("/dev/null", flag()); }, "write " + path + ": is a symbolic link"},
      {"dangling link", [&] { fs::create_symlink(root_ / "gone", flag()); }, "write " + path + ": is a symbolic link"},
      {"directory", [&] { fs::create_directory(flag()); }, "write " + path + ": is a directory"},
      {"sparse 1 GiB file",
       [&] {
         std::ofstream(flag()).close();
         fs::resize_file(flag(), 1ull << 30);
       },
       ""},
      {"nothing", [] {}, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.kind);
    fs::remove_all(flag());
    c.make();
    auto records = std::make_shared<Records>();
    WelcomeFlagWriter writer{logging::Logger(records)};
    writer.Mark(path);
    writer.Mark(path);  // not repeated, not logged again
    if (c.err.empty()) {
      EXPECT_TRUE(records->records.empty());
      EXPECT_EQ(readFile(flag()), "seen\n");
      continue;
    }
    ASSERT_EQ(records->records.size(), 1u);
    const logging::Record& r = records->records[0];
    EXPECT_EQ(r.level, logging::Level::Warn);
    EXPECT_EQ(r.message, "tui.welcome_flag_write_failed");
    EXPECT_EQ(AttrText(r, "path"), path);
    EXPECT_EQ(AttrText(r, "err"), c.err);
    EXPECT_FALSE(fs::exists(root_ / "gone"));  // nothing written through a link
  }
  fs::remove_all(flag());
  // A file where the directory should be: the failed step is named.
  fs::remove_all(dir_);
  std::ofstream(dir_) << "not a directory";
  EXPECT_EQ(writeWelcomeFlag(path).Text(), "mkdir " + dir_.string() + ": not a directory");
}

TEST_F(WelcomeIntro, ReplacesContentAndTightensMode) {
  fs::create_directories(dir_);
  std::ofstream(flag()) << "something much longer than seen";
  fs::permissions(flag(), fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
  WelcomeFlagWriter writer;
  writer.Mark(flag().string());
  EXPECT_EQ(readFile(flag()), "seen\n");
  EXPECT_EQ(fs::status(flag()).permissions() & fs::perms::all, fs::perms::owner_read | fs::perms::owner_write);
}

TEST_F(WelcomeIntro, EveryPlainPieceOfTheTwoCommandLinesIsSubtext0) {
  tui::ScopedProfile colour(tui::ColorProfile::TrueColor);
  const theme::Tokens t = theme::forTheme("tokyo-night-storm", false);
  const std::string text = welcomeIntroText("", t);
  // Each piece between the commands carries Subtext0 itself: after an
  // inner span's reset, nothing falls back to the terminal's colour.
  for (const char* piece : {"run ", " / ", " the way you already do — we handle routing behind the scenes.",
                            "toggle anytime with ", "."}) {
    EXPECT_NE(text.find(t.Subtext0.Render(piece)), std::string::npos) << piece;
  }
  EXPECT_NE(text.find(t.Mauve.Bold().Render("codex") +
                      t.Subtext0.Render(" the way you already do — we handle routing behind the scenes.")),
            std::string::npos);
}

TEST_F(WelcomeIntro, TheFlagIsReadOnceNotOnEveryFrame) {
  fs::create_directories(dir_);
  std::ofstream(flag()) << "seen\n";
  Model m = run();
  EXPECT_FALSE(showsIntro(m));
  // Gone after the first read: later frames do not look again.
  fs::remove(flag());
  for (int i = 0; i < 3; ++i) EXPECT_FALSE(showsIntro(m));
  // A new account is when it is decided again.
  m.SetAccount({.Email = "grace@example.com"});
  EXPECT_TRUE(showsIntro(m));
}

// Drawing reads and writes no file: the account's arrival reads the flag,
// and the flag is written by the command it gives, not by a frame.
TEST_F(WelcomeIntro, DrawingReadsAndWritesNoFile) {
  struct Case {
    const char* name;
    // After the account arrived, before the frames.
    std::function<void()> meanwhile;
    bool flagAfter;
  };
  const Case cases[] = {
      {"nothing happens: no frame writes the flag", [] {}, false},
      {"another run writes the flag: the frames keep the intro decided", [this] {
         fs::create_directories(dir_);
         std::ofstream(flag()) << "seen\n";
       },
       true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fs::remove_all(dir_);
    Model m(theme::Default(env()));
    m.SetEnv(env());
    m.SetWelcomeWriter(std::make_shared<WelcomeFlagWriter>());
    (void)m.SetAccount({.Email = "ada@example.com"});
    c.meanwhile();
    for (int i = 0; i < 2; ++i) EXPECT_TRUE(showsIntro(m));
    EXPECT_EQ(fs::exists(flag()), c.flagAfter);
  }
}

TEST_F(WelcomeIntro, OnlyTheFirstDecisionToShowGivesTheWrite) {
  Model m(theme::Default(env()));
  m.SetEnv(env());
  m.SetWelcomeWriter(std::make_shared<WelcomeFlagWriter>());
  EXPECT_FALSE(m.SetAccount({.Email = ""})) << "signed out";
  const tui::Cmd write = m.SetAccount({.Email = "ada@example.com"});
  ASSERT_TRUE(write);
  EXPECT_FALSE(m.SetAccount({.Email = "ada@example.com"})) << "a refresh of the same account";
  EXPECT_FALSE(m.SetAccount({.Email = "grace@example.com"})) << "already shown";
  EXPECT_FALSE(fs::exists(flag()));
  (void)write();
  EXPECT_EQ(readFile(flag()), "seen\n");
}

TEST(IndentBlock, EveryLineEmptyOnesIncluded) {
  EXPECT_EQ(indentBlock("a\n\nb", "  "), "  a\n  \n  b");
  EXPECT_EQ(indentBlock("", ">"), ">");
}

TEST_F(WelcomeIntro, TextUnderTheGreeting) {
  ExpectGolden("ui/dashboard/testdata/intro_plain.golden",
               welcomeIntroText("   ", theme::forTheme("tokyo-night-storm", false)));
  tui::ScopedProfile colour(tui::ColorProfile::TrueColor);
  ExpectGolden("ui/dashboard/testdata/intro_colour.golden",
               welcomeIntroText("   ", theme::forTheme("tokyo-night-storm", false)));
  // The compact wordmark, indented.
  const std::string art = brand::RawWordmarkForWidth(46);
  EXPECT_EQ(tui::Strip(welcomeIntroText("", theme::forTheme("tokyo-night-storm", true))).substr(0, art.size()), art);
  // At the smallest frame, with the greeting above it.
  ExpectGolden("ui/dashboard/testdata/intro_100x27.golden", [&] {
    tui::ScopedProfile plain(tui::ColorProfile::Ascii);
    Model m = run();
    return m.View(100, 27);
  }());
}

}  // namespace
}  // namespace brinwex::dashboard
