#include "cli/help.hpp"

namespace brinwex::cli {

// Colour arrives with the theme; until then every piece is plain.
Painter Painter::For(const base::File&) { return Painter{}; }
std::string Painter::heading(const std::string& s) const { return s; }
std::string Painter::description(const std::string& s) const { return s; }
std::string Painter::command(const std::string& s) const { return s; }
std::string Painter::versionLine(const std::string& version) const { return "brinwex v" + version + "\n"; }
std::string Painter::buildLine(const std::string& s) const { return s; }

}  // namespace brinwex::cli
