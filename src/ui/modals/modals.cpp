/*
 * Supplies the three accent colours the modals use, and draws a components::Modal after clamping
 * the size it is asked for.
 */
#include "ui/modals/modals.hpp"

#include <algorithm>

#include "ui/components/widgets.hpp"

namespace brinwex::modals {

std::string AccentMauve(const theme::Tokens& t) { return t.Hex("lilac"); }
std::string AccentGreen(const theme::Tokens& t) { return t.Hex("mint"); }
std::string AccentSky(const theme::Tokens& t) { return t.Hex("sky"); }

std::string Render(const theme::Tokens& t, const std::string& accent, const std::string& title,
                   const std::vector<std::string>& body, const std::string& hint, int width, int height, int maxWidth) {
  // A maxWidth under 24 still allows 24. With maxWidth 60, a width of 100 becomes 60 and a width
  // of 10 becomes 24.
  width = std::clamp(width, 24, std::max(maxWidth, 24));
  height = std::clamp(height, 7, 16);
  return components::NewModal(t).Title(title).Body(body).FooterHint(hint).Accent(accent).Size(width, height).Render();
}

}  // namespace brinwex::modals
