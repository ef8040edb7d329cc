// The command-tree conventions: what a user sees for help, bad words, bad
// flags and wrong argument counts, and which command runs with what.
#include "cli/cmdtree/tree.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brinwex::cmdtree {
namespace {

using namespace std::chrono_literals;
using ::testing::HasSubstr;
using ::testing::StartsWith;

// What a single Execute produced: the returned error plus the captured stdout and stderr text.
struct Run {
  errors::Error err;
  std::string out, errout;
};

// A small tree: "tool" with "go" (flags, any arguments), "one" (exactly one
// argument, usage silenced) and "quiet" (errors silenced).
struct Tool {
  // Flag targets; their starting values show up in the help as the defaults ("5s", "auto").
  bool fast = false;
  std::string mode = "auto";
  std::chrono::nanoseconds limit = 5s;
  std::vector<std::string> got;
  // Name of the action that ran; it stays empty when help or an error stops the run.
  std::string ran;
  // Returned by every action, so a test can make an action fail.
  errors::Error fail;

  std::unique_ptr<Command> Build() {
    auto root = std::make_unique<Command>("tool", "Do things", "Do things, at length.");
    auto go = std::make_unique<Command>("go", "Go somewhere");
    go->BoolFlag(&fast, "fast", 'f', "go fast");
    // The back-quoted word becomes the value name in the help ("--mode style") and loses its
    // quotes in the description.
    go->StringFlag(&mode, "mode", "travel `style`");
    go->DurationFlag(&limit, "limit", "time limit");
    go->run = [this](Command&, const std::vector<std::string>& a) {
      ran = "go";
      got = a;
      return fail;
    };
    root->Add(std::move(go));
    auto one = std::make_unique<Command>("one <id>", "Take one");
    // Wrong argument counts fail before the action runs.
    one->args = ExactArgs(1);
    // On error the usage is not printed; ExactArgumentCount relies on stdout staying empty.
    one->silence_usage = true;
    one->run = [this](Command&, const std::vector<std::string>& a) {
      ran = "one";
      got = a;
      return fail;
    };
    root->Add(std::move(one));
    auto quiet = std::make_unique<Command>("quiet", "Say little");
    // On error the "Error:" line is not printed, but the usage still is; ActionErrors checks both.
    quiet->silence_errors = true;
    quiet->run = [this](Command&, const std::vector<std::string>&) {
      ran = "quiet";
      return fail;
    };
    root->Add(std::move(quiet));
    return root;
  }

  // Builds a fresh tree each time, so flag bindings point at this Tool and nothing carries over
  // between calls.
  Run Exec(std::vector<std::string> args) {
    auto root = Build();
    auto out = base::File::Buffer();
    auto err = base::File::Buffer();
    Run r;
    r.err = Execute(*root, args, out, err);
    r.out = out.Contents();
    r.errout = err.Contents();
    return r;
  }
};

// Flags are sorted by long name, -h is added automatically, and defaults are appended to the
// descriptions.
const char kGoUsage[] =
    "Usage:\n"
    "  tool go [flags]\n"
    "\n"
    "Flags:\n"
    "  -f, --fast             go fast\n"
    "  -h, --help             help for go\n"
    "      --limit duration   time limit (default 5s)\n"
    "      --mode style       travel style (default \"auto\")\n";

TEST(CommandTree, BareRootPrintsItsHelp) {
  Tool t;
  auto r = t.Exec({});
  EXPECT_FALSE(r.err);
  // A root with no action prints its long description and usage; completion and help are added
  // automatically and listed alphabetically with the rest.
  EXPECT_EQ(r.out,
            "Do things, at length.\n"
            "\n"
            "Usage:\n"
            "  tool [command]\n"
            "\n"
            "Available Commands:\n"
            "  completion  Generate the autocompletion script for the specified shell\n"
            "  go          Go somewhere\n"
            "  help        Help about any command\n"
            "  one         Take one\n"
            "  quiet       Say little\n"
            "\n"
            "Flags:\n"
            "  -h, --help   help for tool\n"
            "\n"
            "Use \"tool [command] --help\" for more information about a command.\n");
  EXPECT_EQ(r.errout, "");
  EXPECT_EQ(t.ran, "");
}

TEST(CommandTree, HelpFlagAndHelpCommandShowTheSameText) {
  Tool t;
  auto flag = t.Exec({"go", "--help"});
  auto shortflag = t.Exec({"go", "-h"});
  auto cmd = t.Exec({"help", "go"});
  // go has no long description, so the short one heads its help.
  EXPECT_EQ(flag.out, std::string("Go somewhere\n\n") + kGoUsage);
  EXPECT_EQ(shortflag.out, flag.out);
  EXPECT_EQ(cmd.out, flag.out);
  EXPECT_FALSE(flag.err);
  EXPECT_FALSE(cmd.err);
  EXPECT_EQ(t.ran, "");
}

// A help flag asks for help whatever its value, on a leaf, before its
// subcommand, among other flags and arguments: it shows what the bare flag
// shows and runs nothing.
TEST(CommandTree, HelpFlagWithAnyValueShowsTheHelpAndRunsNothing) {
  // Every case must print exactly what its bare --help case prints, whatever value follows -h or
  // --help.
  struct Case {
    std::vector<std::string> args;
    std::vector<std::string> bare;  // the same command with a bare --help
  } cases[] = {
      {{"go", "--help=true"}, {"go", "--help"}},     {{"go", "--help=false"}, {"go", "--help"}},
      {{"go", "--help=yes"}, {"go", "--help"}},      {{"go", "--help="}, {"go", "--help"}},
      {{"go", "--help=x"}, {"go", "--help"}},        {{"go", "-h=false"}, {"go", "--help"}},
      {{"go", "-h=0"}, {"go", "--help"}},            {{"go", "-h="}, {"go", "--help"}},
      {{"go", "-fh=no"}, {"go", "--help"}},          {{"go", "x", "--mode=b", "-h=x"}, {"go", "--help"}},
      {{"--help=no", "go"}, {"go", "--help"}},       {{"-h=false", "one", "a"}, {"one", "--help"}},
      {{"one", "a", "--help=false"}, {"one", "--help"}}, {{"quiet", "-h=x"}, {"quiet", "--help"}},
      {{"completion", "bash", "--help=false"}, {"completion", "bash", "--help"}},
      {{"--help=false"}, {"--help"}},
  };
  // Separate Tools per case, so the help flag from one run cannot leak into the next.
  for (const auto& c : cases) {
    Tool t, want;
    auto r = t.Exec(c.args);
    auto bare = want.Exec(c.bare);
    EXPECT_FALSE(r.err) << c.args.back() << ": " << r.err.Text();
    EXPECT_THAT(r.out, HasSubstr("Usage:\n")) << c.args.back();
    EXPECT_EQ(r.out, bare.out) << c.args.back();
    EXPECT_EQ(r.errout, "") << c.args.back();
    EXPECT_EQ(t.ran, "") << c.args.back();
  }
}

TEST(CommandTree, HelpForAnUnknownTopic) {
  Tool t;
  auto r = t.Exec({"help", "nope"});
  EXPECT_FALSE(r.err);
  // An unknown topic is not an error: a notice, then the root usage.
  EXPECT_THAT(r.out, StartsWith("Unknown help topic \"nope\"\nUsage:\n  tool [command]\n"));
}

TEST(CommandTree, FlagsAndArgumentsReachTheAction) {
  Tool t;
  // Flags in all three forms, a duration of 1.5s, then plain words after them.
  auto r = t.Exec({"go", "-f", "--mode=slow", "--limit", "1.5s", "x", "go", "help"});
  EXPECT_FALSE(r.err);
  EXPECT_EQ(t.ran, "go");
  EXPECT_TRUE(t.fast);
  EXPECT_EQ(t.mode, "slow");
  // 1.5s is parsed as 1500 ms.
  EXPECT_EQ(t.limit, 1500ms);
  // Words that name other commands are plain arguments here.
  EXPECT_EQ(t.got, (std::vector<std::string>{"x", "go", "help"}));
}

TEST(CommandTree, ARepeatedFlagTakesItsLastValue) {
  Tool t;
  // --mode is set to a and then b, and -f is switched back off by --fast=false.
  auto r = t.Exec({"go", "--mode", "a", "-f", "--mode=b", "--fast=false"});
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(t.mode, "b");
  EXPECT_FALSE(t.fast);
}

TEST(CommandTree, BoolFlagTakesAnExplicitValue) {
  Tool t;
  t.fast = true;
  EXPECT_FALSE(t.Exec({"go", "--fast=false"}).err);
  EXPECT_FALSE(t.fast);
}

TEST(CommandTree, ShorthandTakesAValueAfterAnEqualsSign) {
  struct Case {
    std::vector<std::string> args;
    bool fast;
  } cases[] = {
      {{"go", "-f=true"}, true},
      {{"go", "-f=false"}, false},
      {{"-f=true", "go"}, true},         // before its subcommand
      {{"go", "--", "-f=true"}, false},  // after "--" it is an argument
  };
  for (const auto& c : cases) {
    Tool t;
    auto r = t.Exec(c.args);
    EXPECT_FALSE(r.err) << r.err.Text();
    EXPECT_EQ(t.ran, "go");
    EXPECT_EQ(t.fast, c.fast) << c.args.back();
  }
  Tool t;
  auto r = t.Exec({"go", "-f=maybe"});
  // The error text uses the Go strconv wording for a bad boolean.
  EXPECT_EQ(r.err.Text(),
            "invalid argument \"maybe\" for \"-f, --fast\" flag: strconv.ParseBool: parsing \"maybe\": "
            "invalid syntax");
}

TEST(CommandTree, UnknownCommandPointsToHelp) {
  Tool t;
  auto r = t.Exec({"qiuet"});
  ASSERT_TRUE(r.err);
  // A near miss earns a "Did you mean" suggestion; stderr adds a pointer to --help instead of the
  // usage.
  EXPECT_EQ(r.err.Text(), "unknown command \"qiuet\" for \"tool\"\n\nDid you mean this?\n\tquiet\n");
  EXPECT_EQ(r.errout, "Error: " + r.err.Text() + "\nRun 'tool --help' for usage.\n");
  EXPECT_EQ(r.out, "");
  Tool t2;
  auto far = t2.Exec({"zzzzzz"});
  // A word too far from any command gets no suggestion.
  EXPECT_EQ(far.err.Text(), "unknown command \"zzzzzz\" for \"tool\"");
}

TEST(CommandTree, FlagErrorsPrintTheErrorLineThenTheUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string text;
  } cases[] = {
      {{"go", "--nope"}, "unknown flag: --nope"},
      {{"go", "--nope=1"}, "unknown flag: --nope"},
      {{"go", "-x"}, "unknown shorthand flag: 'x' in -x"},
      // Typed text that does not print is shown escaped.
      {{"go", "--\x1b]0;PWN\a"}, R"(unknown flag: --"\x1b]0;PWN\a")"},
      {{"go", "-\x1b"}, R"(unknown shorthand flag: "\x1b" in "-\x1b")"},
      {{"go", "-x\a"}, R"(unknown shorthand flag: 'x' in "-x\a")"},
      {{"go", "--limit"}, "flag needs an argument: --limit"},
      {{"go", "--limit", "soon"}, "invalid argument \"soon\" for \"--limit\" flag: time: invalid duration \"soon\""},
      {{"go", "--fast=maybe"},
       "invalid argument \"maybe\" for \"-f, --fast\" flag: strconv.ParseBool: parsing \"maybe\": invalid syntax"},
  };
  for (const auto& c : cases) {
    Tool t;
    auto r = t.Exec(c.args);
    ASSERT_TRUE(r.err) << c.text;
    EXPECT_EQ(r.err.Text(), c.text);
    EXPECT_EQ(r.errout, "Error: " + c.text + "\n");
    // Flag errors print go's usage on stdout, followed by a blank line.
    EXPECT_EQ(r.out, std::string(kGoUsage) + "\n") << c.text;
    EXPECT_EQ(t.ran, "") << c.text;
  }
}

TEST(CommandTree, FlagsMayStandBeforeTheirSubcommand) {
  Tool t;
  // --limit belongs to go, yet it is accepted before the go word.
  auto r = t.Exec({"--limit", "2s", "go", "-f", "x"});
  EXPECT_FALSE(r.err) << r.err.Text();
  EXPECT_EQ(t.ran, "go");
  EXPECT_EQ(t.limit, 2s);
  EXPECT_TRUE(t.fast);
  EXPECT_EQ(t.got, (std::vector<std::string>{"x"}));
}

TEST(CommandTree, UnknownFlagBeforeTheSubcommandBelongsToTheParent) {
  Tool t;
  auto r = t.Exec({"--bogus", "go"});
  ASSERT_TRUE(r.err);
  EXPECT_EQ(r.err.Text(), "unknown flag: --bogus");
  EXPECT_EQ(r.errout, "Error: unknown flag: --bogus\n");
  // The unknown flag is blamed on the root, so the root's usage is printed and go never runs.
  EXPECT_THAT(r.out, StartsWith("Usage:\n  tool [command]\n"));
  EXPECT_EQ(t.ran, "");
}

TEST(CommandTree, ExactArgumentCount) {
  for (auto args : {std::vector<std::string>{"one"}, std::vector<std::string>{"one", "a", "b"}}) {
    Tool t;
    auto r = t.Exec(args);
    // The first word is the command itself, so the count of arguments received is the size minus
    // one.
    std::string want = "accepts 1 arg(s), received " + std::to_string(args.size() - 1);
    EXPECT_EQ(r.err.Text(), want);
    EXPECT_EQ(r.errout, "Error: " + want + "\n");
    EXPECT_EQ(r.out, "");  // usage silenced
    EXPECT_EQ(t.ran, "");
  }
  Tool t;
  EXPECT_FALSE(t.Exec({"one", "a"}).err);
  EXPECT_EQ(t.got, (std::vector<std::string>{"a"}));
}

TEST(CommandTree, ActionErrors) {
  {
    Tool t;
    t.fail = errors::Error::New("went wrong");
    auto r = t.Exec({"go"});
    EXPECT_EQ(r.err.Text(), "went wrong");
    EXPECT_EQ(r.errout, "Error: went wrong\n");
    // An error from the action also prints the command's usage, as a flag error does.
    EXPECT_EQ(r.out, std::string(kGoUsage) + "\n");
  }
  {
    Tool t;
    t.fail = errors::Error::New("quietly wrong");
    auto r = t.Exec({"quiet"});
    EXPECT_EQ(r.err.Text(), "quietly wrong");
    EXPECT_EQ(r.errout, "");
    // The error line is silenced, but the usage still appears.
    EXPECT_THAT(r.out, StartsWith("Usage:\n  tool quiet [flags]\n"));
  }
}

TEST(CommandTree, CompletionCommand) {
  Tool t;
  auto bare = t.Exec({"completion"});
  EXPECT_FALSE(bare.err);
  EXPECT_THAT(bare.out, HasSubstr("Available Commands:\n  bash "));
  for (std::string shell : {"bash", "zsh", "fish"}) {
    auto r = t.Exec({"completion", shell});
    EXPECT_FALSE(r.err) << shell;
    // The generated scripts name the program as "brinwex tool".
    EXPECT_THAT(r.out, HasSubstr(shell + " completion for brinwex tool")) << shell;
  }
  // Every group appends to the one file each shell loads for `brinwex`.
  for (auto [shell, line] :
       {std::pair<std::string, std::string>{"bash",
                                            "\tbrinwex tool completion bash >> "
                                            "~/.local/share/bash-completion/completions/brinwex\n"},
        {"zsh", "\tbrinwex tool completion zsh >> ~/.zfunc/_brinwex\n"},
        {"fish", "\tbrinwex tool completion fish >> ~/.config/fish/completions/brinwex.fish\n"}}) {
    // Each shell's completion help shows a line that appends the script to the file that shell
    // loads.
    EXPECT_THAT(t.Exec({"completion", shell, "--help"}).out, HasSubstr(line)) << shell;
  }
  auto extra = t.Exec({"completion", "bash", "more"});
  // The shell commands take no arguments, so an extra word is reported as an unknown subcommand.
  EXPECT_EQ(extra.err.Text(), "unknown command \"more\" for \"tool completion bash\"");
}

}  // namespace
}  // namespace brinwex::cmdtree
