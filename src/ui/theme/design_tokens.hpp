// The design-tokens document built into the executable and its decoded
// form: one theme palette (name to "#rrggbb") and the semantic map. Decoded
// on first use; a document that does not decode stops the program with
// "theme: parse design-tokens.json: <reason>" (only a defective build can).
#pragma once

#include <map>
#include <string>
#include <string_view>

#include "core/errors/error.hpp"

namespace brinwex::theme {

// Palette name ("lilac") to colour ("#b58df0").
using Palette = std::map<std::string, std::string, std::less<>>;
// Semantic key ("level.error") to reference ("tokyo-night-storm.red").
using SemanticMap = std::map<std::string, std::string, std::less<>>;

struct DesignTokensFile {
  int Version = 0;
  std::map<std::string, Palette, std::less<>> Themes;
  SemanticMap Semantic;
};

namespace detail {

// The embedded "design-tokens.json".
extern const std::string_view kDesignTokensJSON;

// Decodes a design-tokens document; members other than "version", "themes"
// and "semantic" are ignored. The error reads
// "theme: parse design-tokens.json: <reason>" and names a byte offset, never
// the input itself.
errors::Result<DesignTokensFile> DecodeDesignTokens(std::string_view json);

// The decoded embedded document: decoded once, on first call, from any
// thread; read-only afterwards.
const DesignTokensFile& designTokensFile();

}  // namespace detail
}  // namespace brinwex::theme
