// help and version: the two texts every user sees first. Coloured only when
// the destination is a terminal and the theme allows colour.
#include <array>
#include <string>
#include <utility>

#include "cli/build_info.hpp"
#include "cli/handlers.hpp"
#include "cli/help.hpp"

namespace brinwex::cli {

namespace {

// Commands and descriptions in the order printed under Usage.
constexpr std::array<std::pair<const char*, const char*>, 10> helpRows{{
    {"brinwex", "Launch the TUI"},
    {"brinwex login", "Sign in (browser-loopback OAuth)"},
    {"brinwex logout", "Sign out (revokes session, removes auth.json)"},
    {"brinwex setup", "Detect coding agents and opt into wrapping them"},
    {"brinwex off", "Instantly bypass brinwex for NEW agent sessions (daemon-independent)"},
    {"brinwex on", "Re-enable brinwex interception for NEW agent sessions"},
    {"brinwex org", "Manage organization membership"},
    {"brinwex uninstall", "Fully remove brinwex (state + npm package). Same as `npx brinwex uninstall`."},
    {"brinwex --version", "Print the build version"},
    {"brinwex --help", "Show this message"},
}};

// Pads from the plain command length, so colour codes do not shift the column: descriptions start
// 21 columns after the indent, and a command of 21 or more characters, such as "npm uninstall
// brinwex", gets one space.
std::string row(const Painter& p, const std::string& command, const std::string& description) {
  size_t pad = command.size() < 21 ? 21 - command.size() : 1;
  return "  " + p.command(command) + std::string(pad, ' ') + p.description(description) + "\n";
}

}  // namespace

// The Usage rows come from helpRows; the Uninstall section adds one row outside the array.
std::string helpText(const Painter& p) {
  std::string s =
      p.heading("brinwex") + p.description(" — coding-agent context engineering, on your machine.") + "\n\n";
  s += p.heading("Usage:") + "\n";
  for (const auto& [cmd, desc] : helpRows) s += row(p, cmd, desc);
  s += "\n" + p.heading("Uninstall:") + "\n";
  s += row(p, "npm uninstall brinwex", "Remove the installed package");
  return s;
}

// The Painter is chosen from out itself, so colour follows the destination.
Error runHelp(File& out) { return out.Write(helpText(Painter::For(out))); }

// Two writes; the build line is skipped when the version line fails.
Error runVersion(File& out) {
  Painter p = Painter::For(out);
  if (auto err = out.Write(p.versionLine(buildVersion))) return err;
  return out.Write(p.buildLine(std::string("build  ") + buildDate + "  commit " + buildCommit) + "\n");
}

}  // namespace brinwex::cli
