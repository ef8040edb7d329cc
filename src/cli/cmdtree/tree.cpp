#include "cli/cmdtree/tree.hpp"

#include <algorithm>
#include <cctype>
#include <string_view>
#include <utility>

#include "core/base/flagset.hpp"
#include "core/base/text.hpp"

namespace brinwex::cmdtree {

ArgsRule ArbitraryArgs() { return {ArgsRule::Kind::Arbitrary, 0}; }
ArgsRule ExactArgs(int n) { return {ArgsRule::Kind::Exact, n}; }
ArgsRule NoArgs() { return {ArgsRule::Kind::None, 0}; }

Command::Command(std::string use, std::string short_help, std::string long_help)
    : use_(std::move(use)), short_(std::move(short_help)), long_(std::move(long_help)) {}

Command* Command::Add(std::unique_ptr<Command> sub) {
  sub->parent_ = this;
  subs_.push_back(std::move(sub));
  return subs_.back().get();
}

void Command::BoolFlag(bool* value, const std::string& name, char shorthand, const std::string& usage) {
  flags_.push_back({Flag::Kind::Bool, name, shorthand, usage, *value ? "true" : "", value, nullptr, nullptr});
}

void Command::StringFlag(std::string* value, const std::string& name, const std::string& usage) {
  flags_.push_back({Flag::Kind::String, name, 0, usage, *value, nullptr, value, nullptr});
}

void Command::DurationFlag(std::chrono::nanoseconds* value, const std::string& name, const std::string& usage) {
  std::string def = value->count() == 0 ? "" : base::FormatDuration(*value);
  flags_.push_back({Flag::Kind::Duration, name, 0, usage, def, nullptr, nullptr, value});
}

std::string Command::Name() const { return use_.substr(0, use_.find(' ')); }

std::string Command::CommandPath() const { return parent_ ? parent_->CommandPath() + " " + Name() : Name(); }

Command* Command::Find(const std::string& name) const {
  for (const auto& c : subs_) {
    if (c->Name() == name) return c.get();
  }
  return nullptr;
}

base::File& Command::Out() { return parent_ ? parent_->Out() : out_; }
base::File& Command::Err() { return parent_ ? parent_->Err() : err_; }

std::vector<Command::Flag> Command::Flags() const {
  std::vector<Flag> all = flags_;
  Flag help{Flag::Kind::Bool, "help", 'h', "help for " + Name(), "", nullptr, nullptr, nullptr};
  all.push_back(help);
  std::sort(all.begin(), all.end(), [](const Flag& a, const Flag& b) { return a.name < b.name; });
  return all;
}

std::string Command::UseLine() const {
  std::string line = parent_ ? parent_->CommandPath() + " " + use_ : use_;
  if (line.find("[flags]") == std::string::npos) line += " [flags]";
  return line;
}

namespace {

std::string TrimRight(std::string s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.pop_back();
  return s;
}

std::vector<const Command*> SortedSubs(const Command& c) {
  std::vector<const Command*> subs;
  for (const auto& s : c.Commands()) subs.push_back(s.get());
  std::sort(subs.begin(), subs.end(), [](const Command* a, const Command* b) { return a->Name() < b->Name(); });
  return subs;
}

// The placeholder a flag's value is shown with: a word in back quotes in
// its usage text, else its type.
std::string VarName(const Command::Flag& f) {
  auto open = f.usage.find('`');
  if (open != std::string::npos) {
    auto close = f.usage.find('`', open + 1);
    if (close != std::string::npos) return f.usage.substr(open + 1, close - open - 1);
  }
  switch (f.kind) {
    case Command::Flag::Kind::Bool: return "";
    case Command::Flag::Kind::String: return "string";
    case Command::Flag::Kind::Duration: return "duration";
  }
  return "";
}

std::string Unquoted(const std::string& usage) {
  std::string out;
  for (char c : usage) {
    if (c != '`') out.push_back(c);
  }
  return out;
}

std::string FlagDisplayName(const Command::Flag& f) {
  return f.shorthand ? std::string("-") + f.shorthand + ", --" + f.name : "--" + f.name;
}

}  // namespace

std::string Command::FlagUsages() const {
  struct Line {
    std::string head, usage;
  };
  std::vector<Line> lines;
  size_t width = 0;
  for (const auto& f : Flags()) {
    std::string head = f.shorthand ? std::string("  -") + f.shorthand + ", --" + f.name : "      --" + f.name;
    std::string var = VarName(f);
    if (!var.empty()) head += " " + var;
    std::string usage = Unquoted(f.usage);
    if (!f.def.empty())
      usage += f.kind == Flag::Kind::String ? " (default " + base::Quote(f.def) + ")" : " (default " + f.def + ")";
    width = std::max(width, head.size());
    lines.push_back({head, usage});
  }
  std::string out;
  for (const auto& l : lines) out += l.head + std::string(width - l.head.size() + 3, ' ') + l.usage + "\n";
  return out;
}

std::string Command::UsageString() const {
  std::string s = "Usage:";
  bool runnable = static_cast<bool>(run);
  bool has_subs = !subs_.empty();
  if (runnable) s += "\n  " + UseLine();
  if (has_subs) s += "\n  " + CommandPath() + " [command]";
  if (has_subs) {
    s += "\n\nAvailable Commands:";
    size_t pad = 11;
    for (const auto& c : subs_) pad = std::max(pad, c->Name().size());
    for (const Command* c : SortedSubs(*this)) {
      s += "\n  " + c->Name() + std::string(pad - c->Name().size(), ' ') + " " + c->Short();
    }
  }
  s += "\n\nFlags:\n" + TrimRight(FlagUsages());
  if (has_subs) s += "\n\nUse \"" + CommandPath() + " [command] --help\" for more information about a command.";
  return s + "\n";
}

std::string Command::HelpString() const {
  std::string text = TrimRight(long_.empty() ? short_ : long_);
  std::string s = text.empty() ? "" : text + "\n\n";
  if (run || !subs_.empty()) s += UsageString();
  return s;
}

namespace {

// Edit distance for "Did you mean this?".
size_t Levenshtein(const std::string& a, const std::string& b) {
  std::vector<size_t> prev(b.size() + 1), cur(b.size() + 1);
  for (size_t j = 0; j <= b.size(); j++) prev[j] = j;
  for (size_t i = 1; i <= a.size(); i++) {
    cur[0] = i;
    for (size_t j = 1; j <= b.size(); j++) {
      size_t cost = a[i - 1] == b[j - 1] ? 0 : 1;
      cur[j] = std::min({prev[j] + 1, cur[j - 1] + 1, prev[j - 1] + cost});
    }
    prev.swap(cur);
  }
  return prev[b.size()];
}

std::string Suggestions(const Command& c, const std::string& typed) {
  std::string out;
  for (const Command* s : SortedSubs(c)) {
    std::string name = s->Name();
    if (Levenshtein(base::ToLowerASCII(typed), base::ToLowerASCII(name)) <= 2 ||
        base::ToLowerASCII(name).rfind(base::ToLowerASCII(typed), 0) == 0) {
      out += "\t" + name + "\n";
    }
  }
  return out.empty() ? "" : "\n\nDid you mean this?\n" + out;
}

errors::Error UnknownCommand(const Command& c, const std::string& word) {
  return errors::Error::New("unknown command " + base::Quote(word) + " for " + base::Quote(c.CommandPath()) +
                            Suggestions(c, word));
}

// A failure of the command itself, of its arguments or of its flags: the
// error line, then the usage text, each unless the command silences it.
errors::Error Report(Command& c, const errors::Error& err) {
  if (!c.silence_errors) (void)c.Err().Write("Error: " + err.Text() + "\n");
  if (!c.silence_usage) (void)c.Out().Write(c.UsageString() + "\n");
  return err;
}

// A word that names no subcommand: the error line and a pointer to help.
errors::Error ReportUnknown(Command& c, const errors::Error& err) {
  if (!c.silence_errors) {
    (void)c.Err().Write("Error: " + err.Text() + "\nRun '" + c.CommandPath() + " --help' for usage.\n");
  }
  return err;
}

void AddDefaultCommands(Command& root) {
  if (!root.Find("help")) {
    auto help = std::make_unique<Command>("help [command]", "Help about any command",
                                          "Help provides help for any command in the application.\nSimply type " +
                                              root.CommandPath() + " help [path to command] for full details.");
    help->run = [](Command& cmd, const std::vector<std::string>& args) -> errors::Error {
      Command* root = &cmd;
      while (root->Parent()) root = root->Parent();
      Command* target = root;
      for (const auto& a : args) {
        Command* next = target->Find(a);
        if (!next) {
          if (target->Commands().empty()) break;  // arguments of a leaf command
          (void)cmd.Out().Write("Unknown help topic " + base::Quote(a) + "\n" + root->UsageString() + "\n");
          return {};
        }
        target = next;
      }
      return cmd.Out().Write(target->HelpString());
    };
    root.Add(std::move(help));
  }
  if (!root.Find("completion")) {
    std::string prog = "brinwex " + root.CommandPath();
    auto completion = std::make_unique<Command>(
        "completion", "Generate the autocompletion script for the specified shell",
        "Generate the autocompletion script for " + prog +
            " for the specified shell.\nSee each sub-command's help for details on how to use the generated script.");
    struct Shell {
      std::string name, load, persist;
      std::string (*gen)(const Command&);
    };
    // Each shell loads the completion of a command from one file named after
    // it, so every group of brinwex appends its script to that same file;
    // the scripts share one dispatcher and may be appended more than once.
    const std::string same = "Every command group of brinwex adds its script to the same file, ";
    const Shell shells[] = {
        {"bash", "\tsource <(" + prog + " completion bash)",
         "To load completions for every new session, execute once (bash-completion must be installed).\n" + same +
             "the one\nbash-completion looks for:\n\n"
             "\tmkdir -p ~/.local/share/bash-completion/completions\n"
             "\t" +
             prog + " completion bash >> ~/.local/share/bash-completion/completions/brinwex",
         BashCompletion},
        {"fish", "\t" + prog + " completion fish | source",
         "To load completions for every new session, execute once.\n" + same +
             "the one\nfish looks for:\n\n"
             "\tmkdir -p ~/.config/fish/completions\n"
             "\t" +
             prog + " completion fish >> ~/.config/fish/completions/brinwex.fish",
         FishCompletion},
        {"zsh", "\tsource <(" + prog + " completion zsh)",
         "To load completions for every new session, execute once (compinit must be enabled).\n" + same +
             "_brinwex\nin a folder of your own:\n\n"
             "\tmkdir -p ~/.zfunc\n"
             "\t" +
             prog +
             " completion zsh >> ~/.zfunc/_brinwex\n\n"
             "and add that folder to fpath in your .zshrc, on a line before compinit runs:\n\n"
             "\tfpath=(~/.zfunc $fpath)",
         ZshCompletion},
    };
    for (const auto& sh : shells) {
      auto c = std::make_unique<Command>(sh.name, "Generate the autocompletion script for " + sh.name,
                                         "Generate the autocompletion script for " + prog + " for the " + sh.name +
                                             " shell.\n\nTo load completions in your current shell session:\n\n" +
                                             sh.load + "\n\n" + sh.persist +
                                             "\n\nYou will need to start a new shell for this setup to take effect.\n");
      c->args = NoArgs();
      auto gen = sh.gen;
      c->run = [gen](Command& cmd, const std::vector<std::string>&) -> errors::Error {
        const Command* root = &cmd;
        while (root->Parent()) root = root->Parent();
        return cmd.Out().Write(gen(*root));
      };
      completion->Add(std::move(c));
    }
    root.Add(std::move(completion));
  }
}

// What the flag reading of one command found: the raw text of each flag
// given (the last one wins), in the order of the command's flags.
struct Reading {
  struct Given {
    Command::Flag flag;
    std::string raw;
  };
  std::vector<Given> given;
  std::vector<std::string> args;
  // Words the command has no place for: unknown flags (with pflag's words
  // for them) and, on a command with subcommands, stray arguments.
  std::vector<std::pair<std::string, std::string>> extras;
  bool help = false;

  void Set(const Command::Flag& f, std::string raw) {
    for (auto& g : given) {
      if (g.flag.name == f.name) {
        g.raw = std::move(raw);
        return;
      }
    }
    given.push_back({f, std::move(raw)});
  }
};

const Command::Flag* FindLong(const std::vector<Command::Flag>& flags, std::string_view name) {
  for (const auto& f : flags) {
    if (f.name == name) return &f;
  }
  return nullptr;
}

const Command::Flag* FindShort(const std::vector<Command::Flag>& flags, char c) {
  for (const auto& f : flags) {
    if (f.shorthand == c) return &f;
  }
  return nullptr;
}

// Reads the flags and arguments of command c, POSIX style: "--name",
// "--name=value", "--name value", "-f", "-fg", "-f=value"; "--" ends the
// flags; anything else is an argument. A flag that needs a value and has
// none is an error at once; an unknown flag is kept among the extras.
errors::Error ReadFlags(const Command& c, const std::vector<std::string>& in, Reading& r) {
  const std::vector<Command::Flag> flags = c.Flags();
  const bool leaf = c.Commands().empty();
  auto argument = [&](const std::string& word) {
    if (leaf) {
      r.args.push_back(word);
    } else {
      r.extras.emplace_back(word, "");
    }
  };
  auto take = [&](const Command::Flag& f, std::string raw) {
    // A help flag asks for help whatever value it carries: "--help=false"
    // or "-h=x" shows the help like "--help" and runs nothing.
    if (f.name == "help") {
      r.help = true;
      return;
    }
    r.Set(f, std::move(raw));
  };
  for (size_t i = 0; i < in.size(); i++) {
    const std::string& s = in[i];
    if (s == "--") {
      for (i++; i < in.size(); i++) argument(in[i]);
      break;
    }
    if (s.size() < 2 || s[0] != '-') {
      argument(s);
      continue;
    }
    if (s[1] == '-') {
      const size_t eq = s.find('=');
      const std::string name = s.substr(2, eq == std::string::npos ? std::string::npos : eq - 2);
      const Command::Flag* f = FindLong(flags, name);
      if (!f) {
        r.extras.emplace_back(s, "unknown flag: --" + base::ShownArg(name));
        continue;
      }
      if (eq != std::string::npos) {
        take(*f, s.substr(eq + 1));
      } else if (f->kind == Command::Flag::Kind::Bool) {
        take(*f, "true");
      } else if (i + 1 < in.size()) {
        take(*f, in[++i]);
      } else {
        return errors::Error::New("flag needs an argument: --" + name);
      }
      continue;
    }
    for (size_t j = 1; j < s.size(); j++) {
      const Command::Flag* f = FindShort(flags, s[j]);
      if (!f) {
        std::string letter = base::ShownArg(std::string(1, s[j]));
        if (letter.size() == 1) letter = "'" + letter + "'";
        r.extras.emplace_back(s, "unknown shorthand flag: " + letter + " in " + base::ShownArg(s));
        break;
      }
      if (j + 1 < s.size() && s[j + 1] == '=') {
        take(*f, s.substr(j + 2));
        break;
      }
      if (f->kind == Command::Flag::Kind::Bool) {
        take(*f, "true");
      } else if (j + 1 < s.size()) {
        take(*f, s.substr(j + 1));
        break;
      } else if (i + 1 < in.size()) {
        take(*f, in[++i]);
      } else {
        return errors::Error::New(std::string("flag needs an argument: '") + s[j] + "' in " + s);
      }
    }
  }
  return {};
}

// Converts the raw texts into the flags' variables; bad values are
// reported in the tree's own words.
errors::Error ConvertFlags(const Reading& r) {
  for (const auto& g : r.given) {
    const auto& f = g.flag;
    auto invalid = [&](const std::string& cause) {
      return errors::Error::New("invalid argument " + base::Quote(g.raw) + " for " + base::Quote(FlagDisplayName(f)) +
                                " flag: " + cause);
    };
    switch (f.kind) {
      case Command::Flag::Kind::Bool: {
        bool v = false;
        if (!base::ParseBool(g.raw, v)) {
          return invalid("strconv.ParseBool: parsing " + base::Quote(g.raw) + ": invalid syntax");
        }
        *f.b = v;
        break;
      }
      case Command::Flag::Kind::String: *f.s = g.raw; break;
      case Command::Flag::Kind::Duration: {
        auto d = base::ParseDuration(g.raw);
        if (!d) return invalid(d.error().Text());
        *f.d = *d;
        break;
      }
    }
  }
  return {};
}

errors::Error CheckArgs(const Command& c, const std::vector<std::string>& args) {
  switch (c.args.kind) {
    case ArgsRule::Kind::Arbitrary: return {};
    case ArgsRule::Kind::Exact:
      if (static_cast<int>(args.size()) != c.args.n) {
        return errors::Error::New("accepts " + std::to_string(c.args.n) + " arg(s), received " +
                                  std::to_string(args.size()));
      }
      return {};
    case ArgsRule::Kind::None:
      if (!args.empty()) return UnknownCommand(c, args[0]);
      return {};
  }
  return {};
}

// Whether a flag of c is a boolean (it takes no separate value). Unknown
// flags count as taking one, as command trees of this kind treat them.
bool IsBoolFlag(const Command& c, std::string_view name, bool shorthand) {
  for (const auto& f : c.Flags()) {
    if (shorthand ? (name.size() == 1 && f.shorthand == name[0]) : f.name == name) {
      return f.kind == Command::Flag::Kind::Bool;
    }
  }
  return false;
}

// True when s is a flag whose value is the next argument ("--timeout 1s", "-t 1s").
bool TakesNextArg(const Command& c, const std::string& s) {
  if (s.find('=') != std::string::npos) return false;
  if (s.rfind("--", 0) == 0) return !IsBoolFlag(c, std::string_view(s).substr(2), false);
  if (s.size() == 2 && s[0] == '-') return !IsBoolFlag(c, std::string_view(s).substr(1), true);
  return false;
}

// The words of args that are not flags or flag values, up to "--".
std::vector<std::string> StripFlags(const std::vector<std::string>& args, const Command& c) {
  std::vector<std::string> words;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (TakesNextArg(c, s)) {
      if (args.size() - i - 1 <= 1) break;
      i++;
      continue;
    }
    if (!s.empty() && s[0] != '-') words.push_back(s);
  }
  return words;
}

// args without the first occurrence of the word x that is not a flag value.
std::vector<std::string> ArgsMinusFirst(const std::vector<std::string>& args, const std::string& x, const Command& c) {
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& s = args[i];
    if (s == "--") break;
    if (TakesNextArg(c, s)) {
      i++;
      continue;
    }
    if ((s.empty() || s[0] != '-') && s == x) {
      std::vector<std::string> rest(args.begin(), args.begin() + static_cast<long>(i));
      rest.insert(rest.end(), args.begin() + static_cast<long>(i) + 1, args.end());
      return rest;
    }
  }
  return args;
}

// Flags may stand before the subcommand they belong to ("org --timeout 1s
// list"): find the command path first, then hand the parser the path
// followed by every other argument in its original order.
std::vector<std::string> CommandFirst(const Command& root, const std::vector<std::string>& args) {
  const Command* c = &root;
  std::vector<std::string> path, inner = args;
  for (;;) {
    std::vector<std::string> words = StripFlags(inner, *c);
    if (words.empty()) break;
    const Command* next = c->Find(words[0]);
    if (!next) break;
    inner = ArgsMinusFirst(inner, words[0], *c);
    path.push_back(words[0]);
    c = next;
  }
  path.insert(path.end(), inner.begin(), inner.end());
  return path;
}

}  // namespace

errors::Error Execute(Command& root, const std::vector<std::string>& args, base::File& out, base::File& err) {
  root.out_ = out;
  root.err_ = err;
  AddDefaultCommands(root);

  // The command path first (CommandFirst), then everything else belongs
  // to the command it leads to.
  std::vector<std::string> ordered = CommandFirst(root, args);
  Command* c = &root;
  size_t i = 0;
  for (; i < ordered.size(); i++) {
    Command* next = c->Find(ordered[i]);
    if (!next) break;
    c = next;
  }
  Command& cmd = *c;
  Reading r;
  if (auto e = ReadFlags(cmd, std::vector<std::string>(ordered.begin() + static_cast<long>(i), ordered.end()), r)) {
    return Report(cmd, e);
  }
  if (r.help) return cmd.Out().Write(cmd.HelpString());
  if (!r.extras.empty()) {
    const auto& [first, text] = r.extras.front();
    if (text.empty()) return ReportUnknown(cmd, UnknownCommand(cmd, first));
    return Report(cmd, errors::Error::New(text));
  }
  if (auto e = ConvertFlags(r)) return Report(cmd, e);
  if (!cmd.run) return cmd.Out().Write(cmd.HelpString());
  if (auto e = CheckArgs(cmd, r.args)) return Report(cmd, e);
  if (auto e = cmd.run(cmd, r.args)) return Report(cmd, e);
  return {};
}

}  // namespace brinwex::cmdtree
