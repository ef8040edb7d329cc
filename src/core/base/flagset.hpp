// A flag parser with the forms and texts of Go's standard flag package, used
// by the entry point's flag form and by login, logout, setup and uninstall:
// one or two dashes, "-name=value", booleans with an optional "=value",
// parsing stops at the first non-flag, at "-" and after "--". Errors are
// written (message, then the usage block) to the set's output and returned;
// nothing ends the process; typed text in them that does not print (a flag
// name holding an escape sequence) is shown quoted, with escapes. A set may
// refuse flag-like words after the stop (RefuseLateFlags), or any word at
// all (RefuseArgs), so that a misplaced flag is never silently ignored.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "core/base/file.hpp"
#include "core/errors/error.hpp"

namespace brinwex::base {

// Returned (by identity) when -help or -h reaches a set that defines neither.
extern const errors::Sentinel ErrHelp;  // "flag: help requested"

class FlagSet {
 public:
  FlagSet(std::string name, File output);

  // Each registration binds a variable that Parse sets; `value` holds the
  // default on entry. Usage texts may name the value in back quotes.
  void Bool(bool* value, const std::string& name, const std::string& usage);
  void String(std::string* value, const std::string& name, const std::string& usage);
  void Int(int64_t* value, const std::string& name, const std::string& usage);
  void Duration(std::chrono::nanoseconds* value, const std::string& name, const std::string& usage);
  // A help flag: listed as a boolean, and set whatever its value
  // ("-help=false", "--h=x" ask for help as "-help" does), so that asking
  // for help never goes on to act.
  void Help(bool* value, const std::string& name, const std::string& usage);

  // Replaces the usage printer (default: "Usage of <name>:" then PrintDefaults).
  void SetUsage(std::function<void()> usage) { usage_ = std::move(usage); }

  // From now on Parse fails with "flag provided after a non-flag argument:
  // <word>" (then the usage block) when a word left after the stop begins
  // with "-" and is not "-" alone; other words after the stop stay allowed.
  void RefuseLateFlags() { refuse_late_ = true; }
  // From now on Parse fails with "unexpected argument <word, quoted>: <name>
  // takes flags only" (then the usage block) when any word is left after
  // the flags: for commands whose every argument is a flag.
  void RefuseArgs() { refuse_args_ = true; }

  errors::Error Parse(const std::vector<std::string>& args);
  // For checks made after Parse: writes message and the usage block, as
  // a parse error does, and returns message as the error.
  errors::Error Refuse(const std::string& message) { return Fail(message); }
  // What is left after the flags.
  const std::vector<std::string>& Args() const { return rest_; }
  // True when the named flag was given on the command line.
  bool Changed(const std::string& name) const;

  // Go's PrintDefaults text of every flag, sorted by name.
  std::string Defaults() const;
  void PrintDefaults();
  const std::string& Name() const { return name_; }
  File& Output() { return out_; }

 private:
  struct Flag {
    std::string name, usage, type, def;
    bool is_bool = false;
    std::function<errors::Error(const std::string&)> set;
  };
  void Add(Flag f);
  errors::Error Fail(const std::string& msg);
  void Usage();

  std::string name_;
  File out_;
  std::map<std::string, Flag> flags_;
  std::vector<std::string> rest_;
  std::vector<std::string> changed_;
  std::function<void()> usage_;
  bool refuse_late_ = false;
  bool refuse_args_ = false;
};

// True when Parse reads word as a request for help in a set that defines
// neither -help nor -h: "-h", "--help", "-help=true", "--h=0" and so on,
// whatever the value. For commands that only look for help before they act.
bool IsHelpRequest(const std::string& word);

// Typed text as a flag parser's messages show it: as it is when every
// character prints, else quoted with escapes (Quote), so that nothing typed
// reaches the terminal as a control sequence.
std::string ShownArg(const std::string& s);

// Go's strconv.ParseBool; false on anything else.
bool ParseBool(const std::string& s, bool& out);

}  // namespace brinwex::base
