/*
 * Decides whether a process is the brinwexd service from its executable path and command line. It
 * matches when the executable's base name is brinwexd, or when the executable is the interpreter
 * named by the "#!" line of an absolute-path script called brinwexd that it runs. The script's
 * first line comes from the caller's firstLine, so nothing is read from disk here.
 */
#include <sstream>

#include "cli/daemon/control.hpp"
#include "core/base/files.hpp"

namespace brinwex::daemon {

namespace {

const char kDaemonName[] = "brinwexd";

std::vector<std::string> Words(const std::string& s) {
  std::istringstream in(s);
  std::vector<std::string> words;
  for (std::string w; in >> w;) words.push_back(w);
  return words;
}

// The interpreter a "#!" line runs, as a base name; empty when none.
std::string Interpreter(const std::string& line) {
  // Only a line starting with "#!" counts; "#!/usr/bin/env -S python3" splits into env, -S,
  // python3 and so yields "python3".
  if (line.rfind("#!", 0) != 0) return "";
  auto words = Words(line.substr(2));
  if (words.empty()) return "";
  std::string prog = base::BaseName(words[0]);
  if (prog != "env") return prog;
  for (size_t i = 1; i < words.size(); i++) {
    if (words[i].empty() || words[i][0] == '-') continue;   // env's own options (-S, -i)
    if (words[i].find('=') != std::string::npos) continue;  // NAME=value
    return base::BaseName(words[i]);
  }
  return "";
}

}  // namespace

bool looksLikeDaemon(const std::string& exe, const std::vector<std::string>& argv,
                     const std::function<std::string(const std::string& path)>& firstLine) {
  if (exe.empty()) return false;
  std::string exe_base = base::BaseName(exe);
  if (exe_base == kDaemonName) return true;
  if (argv.size() < 2) return false;
  std::string script = argv[1];
  // One interpreter option may stand before the script, as in "python3 -u /opt/brinwexd"; with it,
  // the script is the third word.
  if (!script.empty() && script[0] == '-') {
    if (argv.size() < 3) return false;
    script = argv[2];
  }
  if (script.empty() || script[0] != '/' || base::BaseName(script) != kDaemonName) return false;
  std::string interp = Interpreter(firstLine(script));
  if (interp.empty()) return false;
  if (exe_base == interp) return true;
  // A version suffix: "python3" runs as "python3.11".
  return exe_base.rfind(interp, 0) == 0 && exe_base.size() > interp.size() &&
         (exe_base[interp.size()] == '.' || (exe_base[interp.size()] >= '0' && exe_base[interp.size()] <= '9'));
}

}  // namespace brinwex::daemon
