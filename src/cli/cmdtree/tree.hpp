// The command tree of the `daemon` and `org` groups (and of any group that
// shares their conventions): commands with POSIX-style flags, with the
// words users of such trees expect: "Error: <text>" on standard error, the
// usage text on standard output, generated `help` and `completion` (bash,
// zsh, fish) subcommands, "-h"/"--help" on every command (with any value,
// "--help=false" included, it shows the help and runs nothing), and a
// command without an action printing its help. Failures come back from Execute as
// errors; nothing throws out of it. Nothing is built before Execute runs.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "core/base/file.hpp"
#include "core/errors/error.hpp"

namespace brinwex::cmdtree {

class Command;

// How many positional arguments a command takes.
struct ArgsRule {
  enum class Kind { Arbitrary, Exact, None } kind = Kind::Arbitrary;
  int n = 0;
};
ArgsRule ArbitraryArgs();
// "accepts %d arg(s), received %d" otherwise.
ArgsRule ExactArgs(int n);
// "unknown command %q for %q" for the first argument otherwise.
ArgsRule NoArgs();

using Action = std::function<errors::Error(Command& cmd, const std::vector<std::string>& args)>;

class Command {
 public:
  // use: the name, optionally followed by an argument synopsis ("switch <id|slug>").
  Command(std::string use, std::string short_help, std::string long_help = "");
  Command(const Command&) = delete;
  Command& operator=(const Command&) = delete;

  // Adds a subcommand and returns it.
  Command* Add(std::unique_ptr<Command> sub);

  // Flags bind to variables that hold their defaults on entry and receive
  // the parsed values. A shorthand of 0 means none.
  void BoolFlag(bool* value, const std::string& name, char shorthand, const std::string& usage);
  void StringFlag(std::string* value, const std::string& name, const std::string& usage);
  void DurationFlag(std::chrono::nanoseconds* value, const std::string& name, const std::string& usage);

  Action run;                   // absent: the command prints its help
  ArgsRule args;                // checked before run
  bool silence_errors = false;  // no "Error:" line for this command's failures
  bool silence_usage = false;   // no usage text after this command's failures

  const std::string& Use() const { return use_; }
  std::string Name() const;
  const std::string& Short() const { return short_; }
  const std::string& Long() const { return long_; }
  Command* Parent() const { return parent_; }
  const std::vector<std::unique_ptr<Command>>& Commands() const { return subs_; }
  // The names from the root down, joined by spaces ("daemon start").
  std::string CommandPath() const;
  // The subcommand with that name, or null.
  Command* Find(const std::string& name) const;

  // The streams Execute was given (taken from the root); a discarding
  // stream before that.
  base::File& Out();
  base::File& Err();

  // Generated texts.
  std::string UseLine() const;
  std::string UsageString() const;
  std::string HelpString() const;
  std::string FlagUsages() const;

  struct Flag {
    enum class Kind { Bool, String, Duration } kind;
    std::string name;
    char shorthand = 0;
    std::string usage;
    std::string def;  // default as text ("" for a zero value)
    bool* b = nullptr;
    std::string* s = nullptr;
    std::chrono::nanoseconds* d = nullptr;
  };
  // Every flag, "help" included, sorted by name.
  std::vector<Flag> Flags() const;

 private:
  std::string use_, short_, long_;
  Command* parent_ = nullptr;
  std::vector<std::unique_ptr<Command>> subs_;
  std::vector<Flag> flags_;
  base::File out_ = base::File::Discard();
  base::File err_ = base::File::Discard();
  friend errors::Error Execute(Command&, const std::vector<std::string>&, base::File&, base::File&);
};

// Parses args against root's tree and runs the chosen command. The `help`
// and `completion` subcommands are added to root when it has none of that
// name. Returns the command's error, or the parse or argument error (after
// writing it as told above); no error after printing help.
errors::Error Execute(Command& root, const std::vector<std::string>& args, base::File& out, base::File& err);

// Completion scripts for `brinwex <root> ...` (root's name is the word
// after "brinwex"), generated from the tree.
std::string BashCompletion(const Command& root);
std::string ZshCompletion(const Command& root);
std::string FishCompletion(const Command& root);

}  // namespace brinwex::cmdtree
