// `brinwex on` / `off`: switch the compressor of "claude-code" in
// config.toml. The running service is not contacted; the next `status`
// sees the switch. A file that fails to load is replaced by the defaults
// with the switch applied, after it was kept as "config.toml.bak".
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "cli/handlers.hpp"
#include "cli/status.hpp"
#include "core/base/files.hpp"
#include "core/base/flagset.hpp"
#include "core/config/config.hpp"
#include "core/config/paths.hpp"

namespace brinwex::cli {

namespace {

// Keeps the file at path as path + ".bak", replacing an older backup. The
// backup is a second link to the file, so path stays in place until the
// new file is renamed over it and a failed save loses nothing; where links
// are not possible the file is moved instead. restore is set when the
// file was moved and must go back if the save fails.
errors::Result<std::string> backUp(const std::string& path, bool& restore) {
  restore = false;
  std::string bak = path + ".bak";
  std::string tmp = path + ".bak." + base::RandomHex(12) + ".tmp";
  if (::linkat(AT_FDCWD, path.c_str(), AT_FDCWD, tmp.c_str(), 0) == 0) {
    if (::rename(tmp.c_str(), bak.c_str()) == 0) return bak;
    int e = errno;
    ::unlink(tmp.c_str());
    return Error::New("rename " + tmp + " " + bak + ": " + base::ErrnoText(e));
  }
  if (::rename(path.c_str(), bak.c_str()) != 0) {
    return Error::New("rename " + path + " " + bak + ": " + base::ErrnoText(errno));
  }
  restore = true;
  return bak;
}

bool exists(const std::string& path) {
  struct stat st;
  return ::lstat(path.c_str(), &st) == 0;
}

}  // namespace

Error runToggle(bool on, File& out, File& err) {
  const auto dir = config::ResolveConfigDir();
  if (dir.refused) return dir.refused;
  std::string path = base::JoinPath(dir.path, config::FileName);

  config::Snapshot snap;
  std::string backup;
  bool restore = false;
  if (auto loaded = config::Load(path)) {
    snap = std::move(*loaded);
  } else {
    // The defaults take the place of a file that exists but does not load
    // (unreadable, corrupt, another schema version); the user's file is
    // kept beside it rather than overwritten.
    snap = config::Default();
    if (exists(path)) {
      auto bak = backUp(path, restore);
      if (!bak) {
        return Error::Wrap("brinwex: could not keep a backup of " + path, bak.error());
      }
      backup = *bak;
      (void)err.Write("brinwex: " + path + " could not be loaded (" + loaded.error().Text() +
                      "); the old file is kept as " + backup + "\n");
    }
  }

  auto entry = snap.Agents.find("claude-code");
  if (entry == snap.Agents.end() || !entry->second.Engines) {
    config::AgentToggles fresh;
    fresh.Engines.emplace();
    snap.Agents["claude-code"] = std::move(fresh);
  }
  snap.SetToggle("claude-code", "compressor", on);

  if (auto saveErr = config::Save(path, snap)) {
    if (restore) (void)::rename(backup.c_str(), path.c_str());
    return Error::Wrap("brinwex: could not write " + path, saveErr);
  }

  bool colour = statusColour(out);
  std::string brand = colour ? std::string(kColourBrand) + "brinwex" + kColourReset : "brinwex";
  if (on) {
    std::string word = colour ? std::string(kColourOn) + "activated" + kColourReset : "activated";
    (void)out.Write(brand + " " + word +
                    " \xe2\x80\x94 new agent sessions route through the local proxy (running sessions unchanged).\n");
  } else {
    std::string word = colour ? std::string(kColourOff) + "deactivated" + kColourReset : "deactivated";
    (void)out.Write(brand + " " + word +
                    " \xe2\x80\x94 new agent sessions run directly against Anthropic (running sessions unchanged). "
                    "Re-enable with `brinwex on`.\n");
  }
  return {};
}

Error runToggleCommand(const std::string& word, bool on, const Args& args, File& out, File& err) {
  // Any word the flag parser reads as a help request, anywhere, with or
  // without a value: `brinwex off --help=true` asks what off does and must
  // not do it.
  for (const auto& a : args) {
    if (base::IsHelpRequest(a)) {
      const std::string alias = on ? (word == "on" ? "activate" : "on") : (word == "off" ? "deactivate" : "off");
      (void)out.Write("usage: brinwex " + word + "   (the same: brinwex " + alias + ")\n\n" +
                      (on ? "Re-enable brinwex interception for NEW agent sessions; running sessions are unchanged.\n"
                          : "Instantly bypass brinwex for NEW agent sessions (daemon-independent); running sessions "
                            "are unchanged.\nRe-enable with `brinwex on`.\n"));
      return {};
    }
  }
  return runToggle(on, out, err);
}

Error runToggle(bool on, File& out) {
  File err = File::FromFd(2);
  return runToggle(on, out, err);
}

}  // namespace brinwex::cli
