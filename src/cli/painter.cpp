/*
 * Painter::For decides once, from the output file, whether colour is used: only on a terminal, and
 * only when the resolved theme's tokens do not set NoColor. Every render method then returns its
 * input unchanged when colour is off.
 */
#include "cli/help.hpp"

namespace brinwex::cli {

Painter Painter::For(const base::File& out) {
  Painter p;
  // Not a terminal: colour stays false and the tokens are never resolved.
  if (!out.IsTerminal()) return p;
  p.tokens = theme::Resolve().Tokens();
  if (p.tokens.NoColor) return p;
  p.colour = true;
  p.profile = tui::DetectProfile(true);
  return p;
}

std::string Painter::heading(const std::string& s) const {
  return colour ? tokens.Mauve.Bold(true).Render(s, profile) : s;
}

std::string Painter::description(const std::string& s) const {
  return colour ? tokens.Subtext0.Faint(true).Render(s, profile) : s;
}

std::string Painter::command(const std::string& s) const { return colour ? tokens.Sky.Render(s, profile) : s; }

std::string Painter::versionLine(const std::string& version) const {
  // Plain form, e.g. version "1.2.3" gives "brinwex v1.2.3\n".
  if (!colour) return "brinwex v" + version + "\n";
  return heading("brinwex") + " " + tokens.Subtext0.Render("v" + version, profile) + "\n";
}

std::string Painter::buildLine(const std::string& s) const { return colour ? tokens.Overlay1.Render(s, profile) : s; }

}  // namespace brinwex::cli
