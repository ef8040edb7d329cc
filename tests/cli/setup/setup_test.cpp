/*
 * Tests the setup command's pieces: parsing the answer to the wrap prompt, the printed list of
 * detected agents, and setupCore, activationSetup and applyWrapping run end to end against a
 * temporary home. Host builds each SetupHost so that PATH lookup, SHELL and the home directory all
 * come from the test, which means detection depends only on onPath and shell. Written files are
 * checked byte for byte against harness::BuildBlock for the expected shell, port and kinds, in the
 * order the user chose them, followed by one newline.
 */
#include "cli/setup.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <set>

#include "cli/harness/block.hpp"
#include "support/temp_dir.hpp"

namespace brinwex::cli {
namespace {

using harness::Detection;
using testing::readFile;
namespace fs = std::filesystem;

// A detection that is both installed and wrappable, which is the condition parseWrapSelection and
// setupCore filter on. Title and Source stay empty because the parsing tests never print.
Detection det(const std::string& kind) {
  Detection d;
  d.Kind = kind;
  d.Installed = true;
  d.Wrappable = true;
  return d;
}

// An empty answer or a bare newline selects every wrappable kind in detection order, and the skip
// words select nothing. Names are matched case-insensitively, split on commas and whitespace, and
// de-duplicated, with aliases mapping onto one kind in the order typed. An answer made only of
// unknown or unwrappable names counts as a skip, and so do yes, y and all. An unknown name next to
// a known one is dropped, as in the last case.
TEST(ParseWrapSelection, Answers) {
  std::vector<Detection> both = {det("claude-code"), det("codex")};
  std::vector<Detection> claudeOnly = {det("claude-code")};
  struct Case {
    std::string answer;
    const std::vector<Detection>* wrappable;
    std::vector<std::string> kinds;
    bool skip;
  };
  std::vector<Case> cases = {
      {"", &both, {"claude-code", "codex"}, false},
      {"\n", &both, {"claude-code", "codex"}, false},
      {"N\n", &both, {}, true},
      {"  no  \n", &both, {}, true},
      {"q", &both, {}, true},
      {"none", &both, {}, true},
      {"quit", &both, {}, true},
      {"skip", &both, {}, true},
      {"codex\n", &both, {"codex"}, false},
      {"codex, claude\n", &both, {"codex", "claude-code"}, false},
      {"claude claude-code\n", &both, {"claude-code"}, false},
      {"ClaudeCode,,\tcodex", &both, {"claude-code", "codex"}, false},
      {"yes", &both, {}, true},
      {"y", &both, {}, true},
      {"all", &both, {}, true},
      {"cursor", &both, {}, true},
      {"codex", &claudeOnly, {}, true},
      {"codex claude", &claudeOnly, {"claude-code"}, false},
  };
  for (const auto& c : cases) {
    auto [kinds, skip] = parseWrapSelection(c.answer, *c.wrappable);
    EXPECT_EQ(kinds, c.kinds) << "answer: " << c.answer;
    EXPECT_EQ(skip, c.skip) << "answer: " << c.answer;
  }
}

TEST(JoinKinds, NoneAndList) {
  EXPECT_EQ(joinKinds({}), "(none)");
  EXPECT_EQ(joinKinds({"claude-code", "codex"}), "claude-code, codex");
}

// The first detection is not installed, the second is installed, wrappable and found on PATH, and
// the third is installed but not wrappable with a config source. Titles are padded to the longest
// one plus two spaces: the 11-character longest title gets 2 spaces, a 9-character title gets 4,
// and a 6-character title gets 7, so every status starts at column 13.
TEST(PrintDetections, MarksAndStatus) {
  Detection none;
  none.Title = "Claude Code";
  Detection path = det("codex");
  path.Title = "Codex CLI";
  path.Source = "path";
  Detection cursor;
  cursor.Title = "Cursor";
  cursor.Installed = true;
  cursor.Source = "config";
  auto out = base::File::Buffer();
  printDetections(out, {none, path, cursor});
  EXPECT_EQ(out.Contents(),
            "Detected coding agents:\n"
            "  - Claude Code  not found\n"
            "  ✓ Codex CLI    on PATH\n"
            "  ✓ Cursor       config found (no Brinwex wrapper yet)\n");
}

// A host with a temporary home, the agents named on "PATH" and a terminal
// (or not) on both ends.
struct Host {
  testing::TempDir dir;
  std::set<std::string> onPath;
  std::string shell = "/bin/zsh";

  // The terminal flag applies to both input and output, and input is the text the prompt will
  // read. LookPath, Getenv and the resolver capture this or the home path, so the Host must
  // outlive the SetupHost it returns. Getenv answers only SHELL, which picks the startup file.
  SetupHost make(bool terminal, const std::string& input = "") {
    SetupHost h{base::File::Buffer(terminal, input), base::File::Buffer(terminal), {}};
    h.env.GOOS = "darwin";
    h.env.Home = dir.path();
    h.env.LookPath = [this](const std::string& n) -> errors::Result<std::string> {
      if (!onPath.count(n)) return errors::Error::New("not found");
      return "/usr/bin/" + n;
    };
    h.env.Exists = harness::pathExists;
    h.env.Getenv = [this](const std::string& n) { return n == "SHELL" ? shell : std::string(); };
    std::string home = dir.path();
    h.newResolver = [home]() -> errors::Result<userfiles::Resolver> { return userfiles::Resolver(home); };
    return h;
  }
  std::string zshrc() const { return dir.join(".zshrc"); }
};

// With nothing installed, every agent is listed as not found and setup stops before touching any
// shell file, even though wrapping everything is allowed.
TEST(SetupCore, NothingInstalled) {
  Host host;
  auto h = host.make(false);
  ASSERT_FALSE(setupCore(h, {.nonInteractiveWrapsAll = true}));
  EXPECT_EQ(h.out.Contents(),
            "Detected coding agents:\n"
            "  - Claude Code  not found\n"
            "  - Codex CLI    not found\n"
            "  - Cursor       not found\n"
            "\n"
            "No wrappable agents detected (Claude Code or Codex CLI).\n"
            "Install one, then re-run `brinwex setup`.\n");
  EXPECT_FALSE(fs::exists(host.zshrc()));
}

// An agent that is installed but not wrappable is still listed, and it does not count as something
// to wrap.
TEST(SetupCore, OnlyCursor) {
  Host host;
  host.onPath = {"cursor"};
  auto h = host.make(false);
  ASSERT_FALSE(setupCore(h, {.printOnly = true, .nonInteractiveWrapsAll = true}));
  EXPECT_NE(h.out.Contents().find("  ✓ Cursor       on PATH (no Brinwex wrapper yet)\n\nNo wrappable agents"),
            std::string::npos)
      << h.out.Contents();
}

// Even on a terminal, with a wrappable agent present, print-only mode lists the detections and
// exits without prompting or writing anything.
TEST(SetupCore, PrintOnly) {
  Host host;
  host.onPath = {"claude"};
  auto h = host.make(true);
  ASSERT_FALSE(setupCore(h, {.printOnly = true, .nonInteractiveWrapsAll = true}));
  EXPECT_NE(h.out.Contents().find("\nRe-run `brinwex setup` (without --print) to wrap the detected agents.\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(host.zshrc()));
}

// Output is not a terminal, so the queued "n" is never read: every detected kind is wrapped in
// detection order with the given port. The second run over the same home finds the identical block
// and reports it as already current instead of rewriting it.
TEST(SetupCore, NonInteractiveSetupWrapsAll) {
  Host host;
  host.onPath = {"claude", "codex"};
  auto h = host.make(false, "n\n");
  ASSERT_FALSE(setupCore(h, {.port = 9000, .nonInteractiveWrapsAll = true}));
  std::string out = h.out.Contents();
  EXPECT_NE(out.find("\nNon-interactive shell — wrapping all detected agents. Use --print to inspect only.\n"),
            std::string::npos);
  EXPECT_NE(out.find("\nUpdated " + host.zshrc() +
                     " (zsh) — wrapped: claude-code, codex\n"
                     "Restart your shell (or source the file), then run your agent normally.\n"
                     "Undo anytime: `brinwex uninstall`, or set BRINWEX_NO_AGENT_WRAP=1 to disable wrapping.\n"),
            std::string::npos)
      << out;
  EXPECT_EQ(readFile(host.zshrc()), harness::BuildBlock("zsh", 9000, {"claude-code", "codex"}) + "\n");

  auto again = host.make(false);
  ASSERT_FALSE(setupCore(again, {.port = 9000, .nonInteractiveWrapsAll = true}));
  EXPECT_NE(again.out.Contents().find("Already current " + host.zshrc()), std::string::npos);
}

// Without nonInteractiveWrapsAll, a non-terminal run only prints the hint and creates no file.
TEST(SetupCore, NonInteractiveActivationWritesNothing) {
  Host host;
  host.onPath = {"claude"};
  auto h = host.make(false);
  ASSERT_FALSE(setupCore(h, {}));
  EXPECT_NE(h.out.Contents().find("\nDetected wrappable agents above. Run `brinwex setup` in an\n"
                                  "interactive terminal to choose which ones to wrap.\n"),
            std::string::npos);
  EXPECT_FALSE(fs::exists(host.zshrc()));
}

// The answer's order (codex first) decides the block's order. With no port option, the block is
// built with 7878. The prompt text is followed by "> " and a newline.
TEST(SetupCore, PromptAnswerChoosesKindsInOrder) {
  Host host;
  host.onPath = {"claude", "codex"};
  auto h = host.make(true, "codex, claude\n");
  ASSERT_FALSE(setupCore(h, {.nonInteractiveWrapsAll = true}));
  EXPECT_NE(h.out.Contents().find("\nWrap with Brinwex? Press Enter for all detected, list a subset\n"
                                  "(e.g. `claude` or `codex`), or type `n` to skip.\n> \n"),
            std::string::npos)
      << h.out.Contents();
  EXPECT_EQ(readFile(host.zshrc()), harness::BuildBlock("zsh", 7878, {"codex", "claude-code"}) + "\n");
}

TEST(SetupCore, PromptSkip) {
  Host host;
  host.onPath = {"claude", "codex"};
  auto h = host.make(true, "N\n");
  ASSERT_FALSE(setupCore(h, {.nonInteractiveWrapsAll = true}));
  EXPECT_NE(
      h.out.Contents().find("> Skipped — no shell files changed.\nRun `brinwex setup` again whenever you're ready.\n"),
      std::string::npos);
  EXPECT_FALSE(fs::exists(host.zshrc()));
}

// On a terminal, an empty input (end of input) behaves like pressing Enter and wraps every
// detected kind.
TEST(SetupCore, PromptEndOfInputWrapsAll) {
  Host host;
  host.onPath = {"claude", "codex"};
  auto h = host.make(true, "");
  ASSERT_FALSE(setupCore(h, {.nonInteractiveWrapsAll = true}));
  EXPECT_EQ(readFile(host.zshrc()), harness::BuildBlock("zsh", 7878, {"claude-code", "codex"}) + "\n");
}

// With wrapAll, the queued "n" is never read and neither the prompt nor the non-interactive notice
// appears. A bash SHELL sends the block to .bashrc.
TEST(SetupCore, YesInTerminalSkipsPromptAndNotice) {
  Host host;
  host.onPath = {"codex"};
  host.shell = "/bin/bash";
  auto h = host.make(true, "n\n");
  ASSERT_FALSE(setupCore(h, {.wrapAll = true, .nonInteractiveWrapsAll = true}));
  EXPECT_EQ(h.out.Contents().find("Wrap with Brinwex?"), std::string::npos);
  EXPECT_EQ(h.out.Contents().find("Non-interactive"), std::string::npos);
  EXPECT_EQ(readFile(host.dir.join(".bashrc")), harness::BuildBlock("bash", 7878, {"codex"}) + "\n");
}

// A fish SHELL falls back to .profile, labelled "profile". Dry run prints what it would write but
// never creates the file.
TEST(SetupCore, DryRunNeverCreatesTheFile) {
  Host host;
  host.onPath = {"claude"};
  host.shell = "/usr/bin/fish";
  auto h = host.make(false);
  ASSERT_FALSE(setupCore(h, {.dryRun = true, .nonInteractiveWrapsAll = true}));
  EXPECT_NE(h.out.Contents().find("\n[dry-run] would update " + host.dir.join(".profile") +
                                  " (profile) — wrapped: claude-code\nRestart your shell"),
            std::string::npos)
      << h.out.Contents();
  EXPECT_FALSE(fs::exists(host.dir.join(".profile")));
}

// A directory at the .zshrc path makes the write fail. activationSetup reports this on err as one
// line beginning "Harness setup skipped: " followed by the wrapped write error, and it does not
// fail. Its output on out starts with a blank line, and the last 56 bytes of out are exactly the
// closing hint line.
TEST(ActivationSetup, WriteFailureBecomesALineAndAHint) {
  Host host;
  host.onPath = {"claude"};
  fs::create_directories(host.zshrc());  // a directory where the file should be
  auto h = host.make(true, "\n");
  auto err = base::File::Buffer();
  activationSetup(h, err, 7878);
  EXPECT_EQ(err.Contents().rfind("Harness setup skipped: setup: write " + host.zshrc() + ": ", 0), 0u)
      << err.Contents();
  EXPECT_EQ(h.out.Contents().rfind("\nDetected coding agents:\n", 0), 0u);
  std::string out = h.out.Contents();
  EXPECT_EQ(out.substr(out.size() - 56), "Run `brinwex setup` anytime to wrap your coding agents.\n");
}

// When not run on a terminal, activation only prints the choose-interactively hint: nothing goes
// to err and no file is created.
TEST(ActivationSetup, NotInteractiveWrapsNothing) {
  Host host;
  host.onPath = {"claude", "codex"};
  auto h = host.make(false, "\n");
  auto err = base::File::Buffer();
  activationSetup(h, err, 7878);
  EXPECT_EQ(err.Contents(), "");
  EXPECT_NE(h.out.Contents().find("interactive terminal to choose which ones to wrap.\n"), std::string::npos);
  EXPECT_FALSE(fs::exists(host.zshrc()));
}

// If the home directory cannot be resolved, applyWrapping returns no error. It prints the
// resolver's message, manual steps and the selected kinds, joined as joinKinds does.
TEST(ApplyWrapping, ManualFallbackWithoutHome) {
  Host host;
  auto h = host.make(false);
  h.newResolver = []() -> errors::Result<userfiles::Resolver> {
    return errors::Error::New("paths: resolve HOME: $HOME is not defined");
  };
  ASSERT_FALSE(applyWrapping(h, {"claude-code"}, 7878, false));
  EXPECT_EQ(h.out.Contents(),
            "\nSkipping automatic wrapping: could not resolve home directory: paths: resolve HOME: $HOME is not "
            "defined.\n"
            "Manual option: add Brinwex's proxy env vars to your shell startup file,\n"
            "or re-run `npm install -g brinwex` which wires shells during install.\n"
            "Agents you selected: claude-code\n");
}

// Unlike activationSetup, applyWrapping returns the write failure, prefixed with "setup: write
// <path>: ", rather than printing it.
TEST(ApplyWrapping, WriteFailureIsTheError) {
  Host host;
  fs::create_directories(host.zshrc());  // a directory where the file should be
  auto h = host.make(false);
  auto err = applyWrapping(h, {"claude-code"}, 7878, false);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text().rfind("setup: write " + host.zshrc() + ": ", 0), 0u) << err.Text();
}

}  // namespace
}  // namespace brinwex::cli
