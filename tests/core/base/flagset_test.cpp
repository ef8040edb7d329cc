/*
 * Tests a command-line flag parser in the one- or two-dash style. Each test builds a FlagSet over
 * an in-memory File, binds flags to variables and calls Parse. It then reads back the variables,
 * the leftover words from Args, any error, and whatever was written to the buffer. Errors are
 * checked both by their text and by the usage written after them, and unprintable input must
 * appear quoted and escaped. Help recognition is checked through Parse and through the free
 * IsHelpRequest, which must agree word for word.
 */
#include "core/base/flagset.hpp"

#include <gtest/gtest.h>

namespace brinwex::base {
namespace {

using namespace std::chrono_literals;

// The usage Parse writes for a set whose only flag is -version; error cases expect it after their
// message, a help request expects it alone.
const char* kUsage = "Usage of brinwex:\n  -version\n    \tprint the build version and exit\n";

// Everything one parse produces, gathered so table cases can compare it field by field.
struct Parsed {
  errors::Error err;
  bool version = false;
  std::string output;
  std::vector<std::string> rest;
};

// A fresh set per call, so no flag value, leftover word or output carries over between cases; the
// buffer is read after Parse, so it holds the message and usage on failure.
Parsed ParseVersion(std::vector<std::string> args) {
  File out = File::Buffer();
  FlagSet fs("brinwex", out);
  Parsed p;
  fs.Bool(&p.version, "version", "print the build version and exit");
  p.err = fs.Parse(args);
  p.output = out.Contents();
  p.rest = fs.Args();
  return p;
}

// A lone "-" stops parsing and is kept as a word, while "--" stops and is dropped; a boolean takes
// a value only after "=", so "extra" after "--version" stays in the rest.
TEST(FlagSet, AcceptedForms) {
  struct Case {
    std::vector<std::string> args;
    bool version;
    std::vector<std::string> rest;
  } cases[] = {
      {{"-"}, false, {"-"}},
      {{"--"}, false, {}},
      {{"-version"}, true, {}},
      {{"--version", "extra"}, true, {"extra"}},
      {{"-version=true"}, true, {}},
      {{"-version=false"}, false, {}},
      {{"-version=0"}, false, {}},
      {{"--", "-version"}, false, {"-version"}},
      {{"-", "-version"}, false, {"-", "-version"}},
  };
  for (const auto& c : cases) {
    Parsed p = ParseVersion(c.args);
    EXPECT_FALSE(p.err) << p.err.Text();
    EXPECT_EQ(p.version, c.version) << c.args[0];
    EXPECT_EQ(p.rest, c.rest) << c.args[0];
    // On success Parse writes nothing.
    EXPECT_EQ(p.output, "");
  }
}

// A failure returns the message as its error and writes the message, a newline and the usage; a
// help request writes only the usage.
TEST(FlagSet, ErrorsWriteMessageThenUsage) {
  struct Case {
    std::vector<std::string> args;
    std::string err;
    std::string output;
  } cases[] = {
      {{"-x"}, "flag provided but not defined: -x", std::string("flag provided but not defined: -x\n") + kUsage},
      {{"-help"}, "flag: help requested", kUsage},
      {{"--h"}, "flag: help requested", kUsage},
      {{"-version=maybe"},
       R"(invalid boolean value "maybe" for -version: parse error)",
       std::string(R"(invalid boolean value "maybe" for -version: parse error)") + "\n" + kUsage},
      {{"---version"}, "bad flag syntax: ---version", std::string("bad flag syntax: ---version\n") + kUsage},
      {{"-=x"}, "bad flag syntax: -=x", std::string("bad flag syntax: -=x\n") + kUsage},
      // Typed text that is not printable is shown escaped: a name can hold
      // an escape sequence.
      {{"--\x1b]0;PWN\a"},
       R"(flag provided but not defined: -"\x1b]0;PWN\a")",
       std::string(R"(flag provided but not defined: -"\x1b]0;PWN\a")") + "\n" + kUsage},
      {{"-ver\xffsion=1"},
       R"(flag provided but not defined: -"ver\xffsion")",
       std::string(R"(flag provided but not defined: -"ver\xffsion")") + "\n" + kUsage},
      {{"---\x1b[2J"},
       R"(bad flag syntax: "---\x1b[2J")",
       std::string(R"(bad flag syntax: "---\x1b[2J")") + "\n" + kUsage},
  };
  for (const auto& c : cases) {
    Parsed p = ParseVersion(c.args);
    // ASSERT ends the test at the first case without an error, since there would be no text to
    // compare.
    ASSERT_TRUE(p.err) << c.args[0];
    EXPECT_EQ(p.err.Text(), c.err);
    EXPECT_EQ(p.output, c.output);
  }
  // "-h" is a help request even though this set defines no -h flag.
  EXPECT_TRUE(errors::Is(ParseVersion({"-h"}).err, ErrHelp));
}

// What Parse reads as a help request in a set that defines neither -help
// nor -h, the value (if any) whatever it is; commands that only look for
// help ask the same question of each word.
TEST(FlagSet, IsHelpRequestReadsAWordAsParseDoes) {
  // A word is help when, after one or two dashes, the name is exactly h or help; anything after
  // "=" is ignored, three dashes or an empty name is bad syntax, and a bare word is no flag.
  struct Case {
    const char* word;
    bool help;
  } cases[] = {
      {"-h", true},    {"--h", true},      {"-help", true},       {"--help", true},  {"--help=true", true},
      {"-h=t", true},  {"--help=1", true}, {"-help=false", true}, {"--h=", true},    {"-help=x=y", true},
      {"help", false}, {"h", false},       {"---help", false},    {"-=help", false}, {"--", false},
      {"-", false},    {"-helpme", false}, {"--hh", false},       {"-H", false},     {"--version", false},
      {"", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(IsHelpRequest(c.word), c.help) << c.word;
    // Only true cases go to Parse, since false ones such as "--version" parse without error here.
    if (c.help) {
      EXPECT_TRUE(errors::Is(ParseVersion({c.word}).err, ErrHelp)) << c.word;
    }
  }
}

// A help flag is set by any value, or none; it is listed as a boolean.
TEST(FlagSet, HelpFlagIsSetWhateverItsValue) {
  // Once help flags are registered with Help, each word sets one of them whatever its value, with
  // no error and nothing written, unlike the set in ParseVersion.
  for (const char* word : {"-help", "--help", "-h", "--h", "-help=true", "--help=false", "-h=yes", "--h=", "-help=x",
                           "-h=0"}) {
    File out = File::Buffer();
    FlagSet fs("tool", out);
    bool help = false, h = false, quiet = false;
    fs.Help(&help, "help", "show help");
    fs.Help(&h, "h", "show help (shorthand)");
    fs.Bool(&quiet, "quiet", "say less");
    // "-quiet" comes first to show flags before the help word are still applied.
    EXPECT_FALSE(fs.Parse({"-quiet", word})) << word;
    EXPECT_TRUE(help || h) << word;
    EXPECT_TRUE(quiet) << word;
    EXPECT_EQ(out.Contents(), "") << word;
    // A one-letter flag with no value type keeps its text on the same line after a tab; other
    // flags put it on an indented line below.
    EXPECT_EQ(fs.Defaults(), "  -h\tshow help (shorthand)\n  -help\n    \tshow help\n  -quiet\n    \tsay less\n");
  }
}

// A name in backquotes in the usage names the value in Defaults and loses its quotes; otherwise
// the type is shown. Only the timeout, the one variable starting non-empty, shows a default.
TEST(FlagSet, ValueFlagsAndDefaults) {
  File out = File::Buffer();
  FlagSet fs("setup", out);
  std::string shell;
  bool yes = false;
  std::chrono::nanoseconds timeout = 5s;
  int64_t n = 0;
  fs.String(&shell, "shell", "shell `name` to configure");
  fs.Bool(&yes, "y", "assume yes");
  fs.Duration(&timeout, "timeout", "how long to wait");
  fs.Int(&n, "n", "count");
  EXPECT_EQ(fs.Defaults(),
            "  -n int\n    \tcount\n"
            "  -shell name\n    \tshell name to configure\n"
            "  -timeout duration\n    \thow long to wait (default 5s)\n"
            "  -y\tassume yes\n");
  // Parsing stops at "rest", the first non-flag word, so the later "-y" comes back from Args.
  ASSERT_FALSE(fs.Parse({"--shell", "zsh", "-timeout=1.5s", "-y", "-n", "3", "rest", "-y"}));
  EXPECT_EQ(shell, "zsh");
  EXPECT_EQ(timeout, 1500ms);
  EXPECT_TRUE(yes);
  EXPECT_EQ(n, 3);
  EXPECT_EQ(fs.Args(), (std::vector<std::string>{"rest", "-y"}));
  EXPECT_TRUE(fs.Changed("shell"));

  // A second set on the same timeout variable, so the failing parses below cannot disturb the
  // first set's checks.
  File out2 = File::Buffer();
  FlagSet fs2("setup", out2);
  fs2.Duration(&timeout, "timeout", "how long to wait");
  auto err = fs2.Parse({"-timeout", "soon"});
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), R"(invalid value "soon" for flag -timeout: parse error)");
  // A non-boolean flag must take the next word as its value, so "-timeout" alone fails.
  auto missing = fs2.Parse({"-timeout"});
  EXPECT_EQ(missing.Text(), "flag needs an argument: -timeout");
}

// With RefuseLateFlags, a dash word longer than one character after the stop is an error instead
// of going to Args; a lone "-" passes, but "--" after a word does not.
TEST(FlagSet, RefuseLateFlagsRejectsFlagLikeWordsAfterTheStop) {
  struct Case {
    std::vector<std::string> args;
    std::string refused;  // empty: parsed, with the words after the stop kept
  } cases[] = {
      {{"now", "--version"}, "--version"},
      {{"now", "-version"}, "-version"},
      {{"now", "later", "-x"}, "-x"},
      {{"--", "--version"}, "--version"},
      {{"-", "-version"}, "-version"},
      {{"now", "--"}, "--"},
      {{"-version", "now", "later"}, ""},
      {{"now", "-"}, ""},
      {{"-"}, ""},
      {{"--"}, ""},
      {{"--", "now"}, ""},
  };
  for (const auto& c : cases) {
    File out = File::Buffer();
    // The set's name, two words here, appears in the usage heading.
    FlagSet fs("brinwex uninstall", out);
    bool version = false;
    fs.Bool(&version, "version", "print the build version and exit");
    fs.RefuseLateFlags();
    auto err = fs.Parse(c.args);
    // An empty refused field marks a case expected to succeed with nothing written.
    if (c.refused.empty()) {
      EXPECT_FALSE(err) << c.args[0] << ": " << err.Text();
      EXPECT_EQ(out.Contents(), "");
      continue;
    }
    ASSERT_TRUE(err) << c.args[0];
    // The refused word is named in the error, and the same text and the usage go to the buffer.
    std::string msg = "flag provided after a non-flag argument: " + c.refused;
    EXPECT_EQ(err.Text(), msg);
    EXPECT_EQ(out.Contents(),
              msg + "\nUsage of brinwex uninstall:\n  -version\n    \tprint the build version and exit\n");
  }
  // A refused word that is not printable is shown escaped.
  File out = File::Buffer();
  // No flag is defined, yet the late word is refused rather than reported as undefined.
  FlagSet fs("brinwex uninstall", out);
  fs.RefuseLateFlags();
  EXPECT_EQ(fs.Parse({"now", "-\x1b[2J"}).Text(), R"(flag provided after a non-flag argument: "-\x1b[2J")");
  // Without the setting the words after the stop are only handed back.
  EXPECT_EQ(ParseVersion({"now", "--version"}).rest, (std::vector<std::string>{"now", "--version"}));
}

}  // namespace
}  // namespace brinwex::base
