/*
 * Parses command-line words into registered flags with the forms of Go's flag package. Each
 * registration stores a Flag, keyed by name in a sorted map, whose setter closure parses text into
 * the caller's variable. Parse classifies each word with ReadWord, hands the value to the setter,
 * records the name in changed_, and keeps what follows the stop as Args(). Every failure goes
 * through Fail, which writes the message and then the usage block to the set's output before
 * returning the error; Defaults renders that block in name order.
 */
#include "core/base/flagset.hpp"

#include <algorithm>
#include <charconv>

#include "core/base/text.hpp"

namespace brinwex::base {

constinit const errors::Sentinel ErrHelp{"flag: help requested"};

namespace {
constinit const errors::Sentinel kParseError{"parse error"};
constinit const errors::Sentinel kRangeError{"value out of range"};

// How Parse reads one word.
struct Word {
  enum Kind {
    kNotFlag,  // a word that ends the flags and stays: "x", "-", ""
    kEnd,      // "--": ends the flags and goes
    kBad,      // "---x", "-=x"
    kFlag,
  } kind;
  std::string name;
  bool has_value = false;
  std::string value;
};

// A flag needs at least two bytes and a leading dash. "--" alone is kEnd and "-" alone is
// kNotFlag. A third dash or an "=" right after the dashes is kBad. The "=" search starts at 1 so
// the name is never empty: "--x=" gives name "x" with an empty value that still counts as given.
Word ReadWord(const std::string& s) {
  if (s.size() < 2 || s[0] != '-') return {Word::kNotFlag, "", false, ""};
  size_t minuses = s[1] == '-' ? 2 : 1;
  if (s.size() == minuses) return {Word::kEnd, "", false, ""};
  std::string name = s.substr(minuses);
  if (name[0] == '-' || name[0] == '=') return {Word::kBad, "", false, ""};
  auto eq = name.find('=', 1);
  if (eq == std::string::npos) return {Word::kFlag, name, false, ""};
  return {Word::kFlag, name.substr(0, eq), true, name.substr(eq + 1)};
}

bool IsHelpName(const std::string& name) { return name == "help" || name == "h"; }
}  // namespace

// When Quote only wrapped s in two quote characters, nothing needed an escape and s is shown bare;
// otherwise the quoted form is shown.
std::string ShownArg(const std::string& s) {
  std::string q = Quote(s);
  return q.size() == s.size() + 2 && q.compare(1, s.size(), s) == 0 ? s : q;
}

bool IsHelpRequest(const std::string& word) {
  Word w = ReadWord(word);
  return w.kind == Word::kFlag && IsHelpName(w.name);
}

bool ParseBool(const std::string& s, bool& out) {
  static const char* t[] = {"1", "t", "T", "TRUE", "true", "True"};
  static const char* f[] = {"0", "f", "F", "FALSE", "false", "False"};
  for (auto* v : t)
    if (s == v) return out = true, true;
  for (auto* v : f)
    if (s == v) return out = false, true;
  return false;
}

FlagSet::FlagSet(std::string name, File output) : name_(std::move(name)), out_(std::move(output)) {}

// Registering a name again replaces the earlier flag.
void FlagSet::Add(Flag f) { flags_[f.name] = std::move(f); }

void FlagSet::Bool(bool* value, const std::string& name, const std::string& usage) {
  // The default text is captured from the variable at registration, so Defaults still shows it
  // after Parse changes the variable.
  Add(Flag{name, usage, "", *value ? "true" : "false", true, [value](const std::string& s) -> errors::Error {
             bool b;
             if (!ParseBool(s, b)) return kParseError;
             *value = b;
             return {};
           }});
}

void FlagSet::String(std::string* value, const std::string& name, const std::string& usage) {
  Add(Flag{name, usage, "string", *value, false, [value](const std::string& s) -> errors::Error {
             *value = s;
             return {};
           }});
}

void FlagSet::Int(int64_t* value, const std::string& name, const std::string& usage) {
  Add(Flag{name, usage, "int", std::to_string(*value), false, [value](const std::string& s) -> errors::Error {
             int64_t v = 0;
             // A partial parse such as "12x" is a parse error, and too many digits for int64 give
             // kRangeError.
             auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
             if (ec == std::errc::result_out_of_range) return kRangeError;
             if (ec != std::errc() || p != s.data() + s.size()) return kParseError;
             *value = v;
             return {};
           }});
}

void FlagSet::Duration(std::chrono::nanoseconds* value, const std::string& name, const std::string& usage) {
  Add(Flag{name, usage, "duration", FormatDuration(*value), false, [value](const std::string& s) -> errors::Error {
             auto d = ParseDuration(s);
             if (!d) return kParseError;
             *value = *d;
             return {};
           }});
}

void FlagSet::Help(bool* value, const std::string& name, const std::string& usage) {
  Add(Flag{name, usage, "", *value ? "true" : "false", true, [value](const std::string&) -> errors::Error {
             *value = true;
             return {};
           }});
}

bool FlagSet::Changed(const std::string& name) const {
  return std::find(changed_.begin(), changed_.end(), name) != changed_.end();
}

std::string FlagSet::Defaults() const {
  std::string out;
  for (const auto& [name, f] : flags_) {
    std::string b = "  -" + name;
    // A back-quoted word in the usage names the value.
    std::string usage = f.usage;
    std::string vname = f.type;
    auto q1 = usage.find('`');
    if (q1 != std::string::npos) {
      auto q2 = usage.find('`', q1 + 1);
      if (q2 != std::string::npos) {
        vname = usage.substr(q1 + 1, q2 - q1 - 1);
        usage = usage.substr(0, q1) + vname + usage.substr(q2 + 1);
      }
    }
    if (!vname.empty()) b += " " + vname;
    // Only a one-letter name with no value name ("  -h") keeps its usage on the same line after a
    // tab; longer heads put it on the next line, indented.
    if (b.size() <= 4) {
      b += "\t";
    } else {
      b += "\n    \t";
    }
    std::string u;
    for (char c : usage) {
      if (c == '\n')
        u += "\n    \t";
      else
        u.push_back(c);
    }
    b += u;
    // Defaults that look zero get no "(default ...)" note, and string defaults are quoted.
    bool zero = f.def.empty() || f.def == "false" || f.def == "0" || f.def == "0s";
    if (!zero) {
      if (f.type == "string")
        b += " (default " + Quote(f.def) + ")";
      else
        b += " (default " + f.def + ")";
    }
    out += b + "\n";
  }
  return out;
}

void FlagSet::PrintDefaults() { (void)out_.Write(Defaults()); }

void FlagSet::Usage() {
  if (usage_) {
    usage_();
    return;
  }
  (void)out_.Write("Usage of " + name_ + ":\n" + Defaults());
}

errors::Error FlagSet::Fail(const std::string& msg) {
  (void)out_.Write(msg + "\n");
  Usage();
  return errors::Error::New(msg);
}

// Parse works on a copy of the words, and i ends at the first word not consumed, where Args()
// begins. A non-boolean flag without "=" takes the following word whatever it is, so ["-name",
// "-x"] sets name to "-x".
errors::Error FlagSet::Parse(const std::vector<std::string>& argv) {
  std::vector<std::string> args = argv;
  size_t i = 0;
  while (i < args.size()) {
    Word w = ReadWord(args[i]);
    if (w.kind == Word::kNotFlag) break;
    if (w.kind == Word::kEnd) {
      i++;
      break;
    }
    if (w.kind == Word::kBad) return Fail("bad flag syntax: " + ShownArg(args[i]));
    i++;
    const std::string& name = w.name;
    bool has_value = w.has_value;
    std::string value = w.value;
    auto it = flags_.find(name);
    if (it == flags_.end()) {
      // A help name the set does not define prints the usage with no message line and returns
      // ErrHelp itself, so callers can compare by identity.
      if (IsHelpName(name)) {
        Usage();
        return ErrHelp;
      }
      return Fail("flag provided but not defined: -" + ShownArg(name));
    }
    Flag& f = it->second;
    if (f.is_bool) {
      if (has_value) {
        if (auto err = f.set(value)) {
          return Fail("invalid boolean value " + Quote(value) + " for -" + name + ": " + err.Text());
        }
      } else {
        (void)f.set("true");
      }
    } else {
      if (!has_value && i < args.size()) {
        has_value = true;
        value = args[i++];
      }
      if (!has_value) return Fail("flag needs an argument: -" + name);
      if (auto err = f.set(value)) {
        return Fail("invalid value " + Quote(value) + " for flag -" + name + ": " + err.Text());
      }
    }
    // A flag given twice is recorded twice; Changed only asks whether the name is present.
    changed_.push_back(name);
  }
  rest_.assign(args.begin() + static_cast<long>(i), args.end());
  if (refuse_late_) {
    for (const auto& w : rest_) {
      if (w.size() > 1 && w[0] == '-') return Fail("flag provided after a non-flag argument: " + ShownArg(w));
    }
  }
  if (refuse_args_ && !rest_.empty())
    return Fail("unexpected argument " + Quote(rest_[0]) + ": " + name_ + " takes flags only");
  return {};
}

}  // namespace brinwex::base
