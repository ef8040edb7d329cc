// `brinwex status`: one line and exit 0 (active) or 1 (inactive, silent).
// The managed shell block runs it before every wrapped agent start, so it
// reads one file status and at most one small file, and never dials.
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>

#include "cli/handlers.hpp"
#include "cli/run.hpp"
#include "cli/status.hpp"
#include "core/base/files.hpp"
#include "core/config/config.hpp"
#include "core/config/paths.hpp"
#include "core/ipc/discovery.hpp"

namespace brinwex::cli {

bool statusColour(const base::File& out, const base::Env& env) {
  return out.IsTerminal() && env.Get("NO_COLOR").empty();
}

bool socketListening(const std::string& path) {
  struct stat st;
  // Only a socket of our own user is the service: in a shared temporary
  // directory another user could hold the path, and the wrappers would then
  // send agents to whatever proxy port that user chose.
  return ::stat(path.c_str(), &st) == 0 && S_ISSOCK(st.st_mode) && st.st_uid == ::geteuid();
}

bool daemonReachable() {
  const auto dir = config::ResolveConfigDir();
  if (dir.refused) return false;
  return socketListening(ipc::ResolveSocketPath(dir.path));
}

bool compressorEnabled() {
  const auto dir = config::ResolveConfigDir();
  if (dir.refused) return true;
  auto snap = config::Load(base::JoinPath(dir.path, config::FileName));
  if (!snap) return true;
  auto agent = snap->Agents.find("claude-code");
  if (agent == snap->Agents.end() || !agent->second.Engines) return true;
  auto engine = agent->second.Engines->find("compressor");
  if (engine == agent->second.Engines->end()) return true;
  return engine->second;
}

Error runStatus(File& out) {
  bool colour = statusColour(out);
  bool active = daemonReachable() && compressorEnabled();
  std::string brand = colour ? std::string(kColourBrand) + "brinwex" + kColourReset : "brinwex";
  if (active) {
    std::string word = colour ? std::string(kColourOn) + "active" + kColourReset : "active";
    (void)out.Write(brand + " " + word + "\n");
    return {};
  }
  std::string word = colour ? std::string(kColourOff) + "inactive" + kColourReset : "inactive";
  (void)out.Write(brand + " " + word + " \xe2\x80\x94 run `brinwex` in terminal\n");
  return errInactive;
}

}  // namespace brinwex::cli
