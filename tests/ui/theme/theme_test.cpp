/*
 * Tests the theme package: decoding the embedded design-tokens document, the styles a Tokens value
 * holds with and without NO_COLOR, semantic lookups, resolving a theme name with warnings
 * deduplicated by kind, and FillBg, which puts the page background back after each reset. Styles
 * are compared by rendering "x" under TrueColor and making escapes visible, so results do not
 * depend on the process's colour profile.
 */
#include "ui/theme/theme.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <vector>

#include "tui/visible.hpp"

namespace brinwex::theme {
namespace {

using testing::Visible;

// Forces TrueColor so only the style decides the output; Visible writes ESC as a literal \e.
std::string R(const tui::Style& s) { return Visible(s.Render("x", tui::ColorProfile::TrueColor)); }

TEST(DesignTokens, EmbeddedDocumentIsTheDocument) {
  // The exact length and opening bytes pin the embedded text, so any edit to the document shows up
  // here.
  EXPECT_EQ(detail::kDesignTokensJSON.size(), 1595u);
  EXPECT_EQ(detail::kDesignTokensJSON.substr(0, 48), "{\n  \"$schema\": \"design-tokens.schema.json\",\n  \"v");
  const auto& doc = detail::designTokensFile();
  EXPECT_EQ(doc.Version, 1);
  ASSERT_EQ(doc.Themes.size(), 1u);
  const Palette& p = doc.Themes.at("tokyo-night-storm");
  const Palette want = {
      {"base", "#0a0c10"},     {"mantle", "#0e1116"},   {"crust", "#08090c"},    {"surface0", "#141922"},
      {"surface1", "#1a2029"}, {"surface2", "#20262f"}, {"overlay0", "#2a313c"}, {"overlay1", "#3e4754"},
      {"overlay2", "#5a6473"}, {"text", "#ffffff"},     {"subtext0", "#d7dde6"}, {"subtext1", "#a8b0bd"},
      {"lilac", "#b58df0"},    {"pink", "#d97cbf"},     {"red", "#e06d6d"},      {"maroon", "#c45c5c"},
      {"peach", "#d99466"},    {"lemon", "#d4ac4d"},    {"mint", "#7fd0bb"},     {"green", "#6dba6d"},
      {"teal", "#7fd0bb"},     {"sky", "#6ab0e6"},      {"sapphire", "#6ab0e6"}, {"blue", "#6ab0e6"},
      {"lavender", "#b58df0"},
  };
  EXPECT_EQ(p, want);
  EXPECT_EQ(doc.Semantic.size(), 17u);
  EXPECT_EQ(doc.Semantic.at("level.debug"), "tokyo-night-storm.overlay0");
  EXPECT_EQ(doc.Semantic.at("selection.fg"), "tokyo-night-storm.crust");
  // Member order as written: palette names in table order.
  const auto json = detail::kDesignTokensJSON;
  EXPECT_LT(json.find("\"base\""), json.find("\"mantle\""));
  EXPECT_LT(json.find("\"blue\""), json.find("\"lavender\""));
  EXPECT_LT(json.find("\"themes\""), json.find("\"semantic\""));
  EXPECT_LT(json.find("\"tab.dashboard\""), json.find("\"level.debug\""));
}

// A decode error starts with a fixed prefix and must not quote the input, so a value mistakenly
// placed in the file does not leak into messages.
TEST(DesignTokens, DecodeFailureNamesPositionNotInput) {
  auto r = detail::DecodeDesignTokens("{\"version\": \"sk-secret-value");
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("theme: parse design-tokens.json: ", 0), 0u);
  EXPECT_EQ(r.error().Text().find("secret"), std::string::npos) << r.error().Text();
  auto wrong = detail::DecodeDesignTokens("{\"version\": \"one\"}");
  ASSERT_FALSE(wrong.ok());
  EXPECT_EQ(wrong.error().Text().rfind("theme: parse design-tokens.json: ", 0), 0u);
  // Unknown members are ignored, and a version other than 1 still decodes.
  auto extra = detail::DecodeDesignTokens("{\"other\": [1], \"version\": 3}");
  ASSERT_TRUE(extra.ok());
  EXPECT_EQ(extra->Version, 3);
}

TEST(Tokens, ColouredStyles) {
  const Tokens t = Default(base::Env::Of({}));
  EXPECT_FALSE(t.NoColor);
  EXPECT_EQ(R(t.Base), "\\e[38;2;10;12;16mx\\e[0m");
  EXPECT_EQ(R(t.Surface0), "\\e[38;2;20;25;34mx\\e[0m");
  // Overlay0 and Dim add faint (2) to the colour, while Accent adds bold (1).
  EXPECT_EQ(R(t.Overlay0), "\\e[2;38;2;42;49;60mx\\e[0m");
  EXPECT_EQ(R(t.Mauve), R(t.Lilac));
  // Green renders 127;208;187, which is mint's #7fd0bb.
  EXPECT_EQ(R(t.Green), "\\e[38;2;127;208;187mx\\e[0m");  // mint, not the palette's green
  EXPECT_EQ(R(t.Yellow), R(t.Lemon));
  EXPECT_EQ(R(t.Foreground), "\\e[38;2;255;255;255mx\\e[0m");
  EXPECT_EQ(R(t.Background), "\\e[38;2;10;12;16mx\\e[0m");  // a foreground colour
  EXPECT_EQ(R(t.Accent), "\\e[1;38;2;181;141;240mx\\e[0m");
  EXPECT_EQ(R(t.Error), "\\e[38;2;224;109;109mx\\e[0m");
  // Warning sets both crust as foreground and lemon (212;172;77) as background.
  EXPECT_EQ(R(t.Warning), "\\e[38;2;8;9;12;48;2;212;172;77mx\\e[0m");
  EXPECT_EQ(R(t.Dim), "\\e[2;38;2;42;49;60mx\\e[0m");
  EXPECT_EQ(t.Hex("lilac"), "#b58df0");
  // An unknown palette name gives an empty string rather than an error.
  EXPECT_EQ(t.Hex("nope"), "");
}

TEST(Tokens, NoColorKeepsOnlyAttributes) {
  const Tokens t = Default(base::Env::Of({{"NO_COLOR", "1"}}));
  EXPECT_TRUE(t.NoColor);
  for (const tui::Style* s : {&t.Base, &t.Text, &t.Lilac, &t.Lavender, &t.Mauve, &t.Green, &t.Background, &t.Warning}) {
    EXPECT_EQ(R(*s), "x");
  }
  EXPECT_EQ(R(t.Overlay0), "\\e[2mx\\e[0m");
  EXPECT_EQ(R(t.Accent), "\\e[1mx\\e[0m");
  // Error renders bold under NO_COLOR although its coloured form has no bold.
  EXPECT_EQ(R(t.Error), "\\e[1mx\\e[0m");
  EXPECT_EQ(R(t.Dim), "\\e[2mx\\e[0m");
  // Hex ignores NoColor.
  EXPECT_EQ(t.Hex("red"), "#e06d6d");
  // Bold and faint still end in resets, and FillBg still adds the page colour.
  tui::ScopedProfile tc(tui::ColorProfile::TrueColor);
  // The page colour follows each reset even though the tokens have no colour, since FillBg uses
  // the scoped TrueColor profile.
  EXPECT_EQ(Visible(FillBg(t.Accent.Render("a") + t.Dim.Render("b"))),
            "\\e[1ma\\e[0m\\e[48;2;10;12;16m\\e[2mb\\e[0m\\e[48;2;10;12;16m");
}

// NO_COLOR set to an empty string leaves colour on.
TEST(Tokens, EmptyNoColorCountsAsUnset) {
  const base::Env env = base::Env::Of({{"NO_COLOR", ""}});
  EXPECT_FALSE(Default(env).NoColor);
  EXPECT_EQ(R(Default(env).Text), "\\e[38;2;255;255;255mx\\e[0m");
}

TEST(Tokens, SemanticStyles) {
  EXPECT_EQ(R(forTheme("tokyo-night-storm", false).Semantic("level.error")), "\\e[38;2;224;109;109mx\\e[0m");
  EXPECT_EQ(forTheme("tokyo-night-storm", false).Semantic("level.error").GetForeground(), "#e06d6d");
  // An unknown semantic key gives an unstyled result, as does any key when colour is off.
  EXPECT_EQ(R(forTheme("tokyo-night-storm", false).Semantic("no.such.key")), "x");
  EXPECT_EQ(R(forTheme("tokyo-night-storm", true).Semantic("level.error")), "x");
  EXPECT_EQ(R(forTheme("tokyo-night-storm", true).Semantic("level.debug")), "x");
}

TEST(Tokens, UnknownThemeNameGivesTokyoNightStorm) {
  const Tokens a = forTheme("no-such-theme", false);
  const Tokens b = forTheme("tokyo-night-storm", false);
  EXPECT_EQ(a.Lilac, b.Lilac);
  EXPECT_EQ(a.Warning, b.Warning);
  EXPECT_EQ(a.Hex("base"), "#0a0c10");
}

// One guards value holds the state across calls. The four quiet spellings resolve silently;
// "frappe" warns as deprecated once though given twice; the first unknown name warns and "dracula"
// is then silent, since unknown names share one warning. The quote in the name is escaped in the
// message.
TEST(Resolve, SelectsAndWarnsOncePerKind) {
  ResolveWarnings guards;
  std::vector<std::string> said;
  auto warn = [&](const std::string& s) { said.push_back(s); };
  for (const char* quiet : {"", "storm", "  Tokyo-Night ", "tokyo-night-storm"}) {
    EXPECT_EQ(resolveWith(quiet, guards, warn).Name(), "tokyo-night-storm");
  }
  EXPECT_TRUE(said.empty());
  EXPECT_EQ(resolveWith("  Frappe ", guards, warn).Name(), "tokyo-night-storm");
  EXPECT_EQ(resolveWith("frappe", guards, warn).Name(), "tokyo-night-storm");
  EXPECT_EQ(resolveWith("  Solar\"ized\t", guards, warn).Name(), "tokyo-night-storm");
  EXPECT_EQ(resolveWith("dracula", guards, warn).Name(), "tokyo-night-storm");
  const std::vector<std::string> want = {
      "brinwex: BRINWEX_THEME=frappe is deprecated; using tokyo-night-storm\n",
      "brinwex: unknown BRINWEX_THEME \"solar\\\"ized\"; falling back to tokyo-night-storm\n",
  };
  EXPECT_EQ(said, want);
}

TEST(Resolve, TrimsAndLowersBeyondASCII) {
  // No-break and ideographic spaces are white space; capitals of any
  // script are lowered, and a byte that is not UTF-8 is U+FFFD.
  ResolveWarnings quiet;
  std::vector<std::string> said;
  auto warn = [&](const std::string& s) { said.push_back(s); };
  resolveWith("\u00a0FRAPP\u00c9\u3000", quiet, warn);
  EXPECT_THAT(said, ::testing::ElementsAre(
                        "brinwex: unknown BRINWEX_THEME \"frapp\u00e9\"; falling back to tokyo-night-storm\n"));
  // A fresh guards value, so the earlier unknown-name warning cannot suppress the one expected
  // below.
  ResolveWarnings guards;
  said.clear();
  // U+2003 and U+0085 are trimmed as white space, so this resolves silently.
  EXPECT_EQ(resolveWith("\u2003Storm\u0085", guards, warn).Name(), "tokyo-night-storm");
  EXPECT_TRUE(said.empty());
  resolveWith("A\xff", guards, warn);
  EXPECT_THAT(
      said, ::testing::ElementsAre("brinwex: unknown BRINWEX_THEME \"a\ufffd\"; falling back to tokyo-night-storm\n"));
}

// The tokens take NO_COLOR from the environment passed to Tokens, not from the one used to pick
// the theme.
TEST(Resolve, ReadsTheEnvironment) {
  // The theme's tokens read NO_COLOR from the environment they are given.
  const Theme& t = Resolve(base::Env::Of({{"BRINWEX_THEME", "tokyo-night"}}));
  EXPECT_EQ(t.Name(), "tokyo-night-storm");
  EXPECT_EQ(t.Tokens(base::Env::Of({})).Hex("mint"), "#7fd0bb");
  EXPECT_FALSE(t.Tokens(base::Env::Of({})).NoColor);
  EXPECT_FALSE(t.Tokens(base::Env::Of({{"NO_COLOR", ""}})).NoColor);
  EXPECT_TRUE(t.Tokens(base::Env::Of({{"NO_COLOR", "1"}})).NoColor);
}

TEST(FillBg, ReappliesThePageBackgroundAfterEachReset) {
  tui::ScopedProfile tc(tui::ColorProfile::TrueColor);
  EXPECT_EQ(FillBg(""), "");
  // Only a full ESC[0m reset gets the background; other sequences pass through unchanged.
  EXPECT_EQ(FillBg("plain \x1b[1mtext"), "plain \x1b[1mtext");
  EXPECT_EQ(Visible(FillBg("a\x1b[0mb\x1b[0m")), "a\\e[0m\\e[48;2;10;12;16mb\\e[0m\\e[48;2;10;12;16m");
  // Overlapping candidates are scanned left to right without overlap.
  EXPECT_EQ(Visible(FillBg("\x1b[0m[0m")), "\\e[0m\\e[48;2;10;12;16m[0m");
}

TEST(FillBg, FollowsTheColourProfile) {
  EXPECT_EQ(Visible(buildBgSeq("tokyo-night-storm", tui::ColorProfile::TrueColor)), "\\e[48;2;10;12;16m");
  // The NoColor profile still yields the TrueColor sequence here.
  EXPECT_EQ(Visible(buildBgSeq("tokyo-night-storm", tui::ColorProfile::NoColor)), "\\e[48;2;10;12;16m");
  EXPECT_EQ(Visible(buildBgSeq("tokyo-night-storm", tui::ColorProfile::ANSI256)), "\\e[48;5;232m");
  EXPECT_EQ(Visible(buildBgSeq("tokyo-night-storm", tui::ColorProfile::ANSI16)), "\\e[40m");
  // An unknown theme gives no sequence at all.
  EXPECT_EQ(buildBgSeq("no-such-theme", tui::ColorProfile::TrueColor), "");
  tui::ScopedProfile p(tui::ColorProfile::ANSI256);
  // FillBg uses the currently scoped profile, here the 256-colour form.
  EXPECT_EQ(Visible(FillBg("\x1b[0m")), "\\e[0m\\e[48;5;232m");
}

}  // namespace
}  // namespace brinwex::theme
