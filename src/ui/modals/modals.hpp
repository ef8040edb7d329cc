// The modal box of the dashboard: a components::Modal of a clamped size
// with the accent colours the modals use.
#pragma once

#include <string>
#include <vector>

#include "ui/theme/theme.hpp"

namespace brinwex::modals {

// The theme's "lilac", "mint" and "sky".
std::string AccentMauve(const theme::Tokens& t);
std::string AccentGreen(const theme::Tokens& t);
std::string AccentSky(const theme::Tokens& t);

// The box, its width clamped to 24..maxWidth and its height to 7..16 (it
// grows when the lines need more rows).
std::string Render(const theme::Tokens& t, const std::string& accent, const std::string& title,
                   const std::vector<std::string>& body, const std::string& hint, int width, int height,
                   int maxWidth = 60);

}  // namespace brinwex::modals
