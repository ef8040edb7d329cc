/*
 * Decodes the built-in design-tokens JSON into a DesignTokensFile and keeps one decoded copy for
 * the whole process. DecodeDesignTokens parses with nlohmann::json and copies only "version",
 * "themes" and "semantic". An absent or null member leaves its default. Every library exception
 * becomes an error that starts with kPrefix. designTokensFile decodes the embedded text on first
 * call and exits with status 2 if it does not decode.
 */
#include "ui/theme/design_tokens.hpp"

#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <nlohmann/json.hpp>

namespace brinwex::theme::detail {

namespace {

constexpr std::string_view kPrefix = "theme: parse design-tokens.json: ";

// nlohmann's messages start with "[json.exception.<kind>.<id>] ".
std::string reason(const nlohmann::json::exception& e) {
  std::string_view what = e.what();
  // Strips the bracketed tag, so "[json.exception.type_error.302] type must be string" becomes
  // "type must be string". A message without "] " is kept whole.
  if (!what.empty() && what.front() == '[') {
    const auto close = what.find("] ");
    if (close != std::string_view::npos) what.remove_prefix(close + 2);
  }
  return std::string(what);
}

}  // namespace

errors::Result<DesignTokensFile> DecodeDesignTokens(std::string_view json) {
  try {
    const auto doc = nlohmann::json::parse(json.begin(), json.end());
    if (!doc.is_object()) {
      return errors::Error::New(std::string(kPrefix) + "document is not an object");
    }
    DesignTokensFile f;
    if (auto it = doc.find("version"); it != doc.end() && !it->is_null()) {
      // get<int> throws a type_error for a non-number, which the second catch reports.
      f.Version = it->get<int>();
    }
    if (auto it = doc.find("themes"); it != doc.end() && !it->is_null()) {
      for (const auto& [name, palette] : it->items()) {
        Palette p;
        if (!palette.is_null()) {
          for (const auto& [key, colour] : palette.items()) p[key] = colour.get<std::string>();
        }
        f.Themes[name] = std::move(p);
      }
    }
    if (auto it = doc.find("semantic"); it != doc.end() && !it->is_null()) {
      for (const auto& [key, ref] : it->items()) f.Semantic[key] = ref.get<std::string>();
    }
    return f;
  } catch (const nlohmann::json::parse_error& e) {
    // Position only: the parser's own message would quote the input.
    return errors::Error::New(std::string(kPrefix) + "syntax error at byte " + std::to_string(e.byte));
  } catch (const nlohmann::json::exception& e) {
    return errors::Error::New(std::string(kPrefix) + reason(e));
  }
}

const DesignTokensFile& designTokensFile() {
  // The function-local static is initialised once even with concurrent first calls. The heap
  // object is never freed, so references handed out stay valid through static destruction.
  static const DesignTokensFile* file = [] {
    auto r = DecodeDesignTokens(kDesignTokensJSON);
    if (!r.ok()) {
      std::fprintf(stderr, "%s\n", r.error().Text().c_str());
      std::fflush(stderr);
      // _Exit runs no atexit handlers or destructors and does not flush stdio, hence the explicit
      // fflush.
      std::_Exit(2);
    }
    return new DesignTokensFile(std::move(r).value());
  }();
  return *file;
}

}  // namespace brinwex::theme::detail
