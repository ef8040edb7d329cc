// The help and version texts and the painter that colours their pieces.
#pragma once

#include <string>

#include "core/base/file.hpp"
#include "tui/colour.hpp"
#include "ui/theme/theme.hpp"

namespace brinwex::cli {

// Styles the pieces of help and version; plain when colour is off.
struct Painter {
  bool colour = false;
  theme::Tokens tokens;
  tui::ColorProfile profile = tui::ColorProfile::Ascii;
  // Colour when out is a terminal and the resolved theme allows it.
  static Painter For(const base::File& out);
  std::string heading(const std::string& s) const;      // Mauve, bold
  std::string description(const std::string& s) const;  // Subtext0, faint
  std::string command(const std::string& s) const;      // Sky
  std::string versionLine(const std::string& version) const;
  std::string buildLine(const std::string& s) const;  // Overlay1
};

std::string helpText(const Painter& p);

}  // namespace brinwex::cli
