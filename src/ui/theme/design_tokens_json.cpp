#include "ui/theme/design_tokens.hpp"

namespace brinwex::theme::detail {

// The design-tokens document, byte for byte (1,595 bytes, two-space
// indentation, members in document order, final newline).
const std::string_view kDesignTokensJSON = R"json({
  "$schema": "design-tokens.schema.json",
  "version": 1,
  "themes": {
    "tokyo-night-storm": {
      "base": "#0a0c10",
      "mantle": "#0e1116",
      "crust": "#08090c",
      "surface0": "#141922",
      "surface1": "#1a2029",
      "surface2": "#20262f",
      "overlay0": "#2a313c",
      "overlay1": "#3e4754",
      "overlay2": "#5a6473",
      "text": "#ffffff",
      "subtext0": "#d7dde6",
      "subtext1": "#a8b0bd",
      "lilac": "#b58df0",
      "pink": "#d97cbf",
      "red": "#e06d6d",
      "maroon": "#c45c5c",
      "peach": "#d99466",
      "lemon": "#d4ac4d",
      "mint": "#7fd0bb",
      "green": "#6dba6d",
      "teal": "#7fd0bb",
      "sky": "#6ab0e6",
      "sapphire": "#6ab0e6",
      "blue": "#6ab0e6",
      "lavender": "#b58df0"
    }
  },
  "semantic": {
    "tab.dashboard": "tokyo-night-storm.lilac",
    "tab.sessions": "tokyo-night-storm.pink",
    "tab.engines": "tokyo-night-storm.sky",
    "tab.logs": "tokyo-night-storm.mint",
    "tab.account": "tokyo-night-storm.green",
    "selection.bg": "tokyo-night-storm.lilac",
    "selection.fg": "tokyo-night-storm.crust",
    "border.dim": "tokyo-night-storm.overlay0",
    "footer.text": "tokyo-night-storm.overlay1",
    "section.cost": "tokyo-night-storm.pink",
    "section.engine": "tokyo-night-storm.lilac",
    "section.quality": "tokyo-night-storm.mint",
    "level.error": "tokyo-night-storm.red",
    "level.warn": "tokyo-night-storm.lemon",
    "level.info": "tokyo-night-storm.green",
    "level.success": "tokyo-night-storm.mint",
    "level.debug": "tokyo-night-storm.overlay0"
  }
}
)json";

}  // namespace brinwex::theme::detail
