/*
 * Builds the managed block that setup writes into shell start-up files, and finds existing blocks
 * again by their fences. BuildBlock picks a flavour, wraps a PATH guard around proxy environment
 * exports and, for each known agent kind, a shell function that sends the agent through brinwex.
 * findBlocks scans text line by line for the same fences, so it must be given the flavour the
 * block was written with. The wrapper bodies are fixed line tables, indented twice: once by their
 * own indent and once more inside the guard.
 */
#include "cli/harness/block.hpp"

#include <span>
#include <string_view>

namespace brinwex::harness {

namespace {

// One wrapper line: a count of leading spaces and the text, which wrapperText joins.
struct Line {
  int indent;
  std::string_view text;
};

// clang-format off
constexpr std::string_view kComment1 = "# Managed by brinwex setup; safe to delete. Re-run 'brinwex setup' to update.";
constexpr std::string_view kComment2 = "# Gated on brinwex being on PATH so an uninstalled binary leaves no broken env.";

// Defined only when wrapping is not disabled, claude is not an alias and brinwex is on PATH; when
// `brinwex status` fails it runs claude with the five proxy variables emptied, so the agent still
// works without the service.
constexpr Line kClaudePosix[] = {
    {0, "# Brinwex wrapper for Claude Code (fail-open). Disable with BRINWEX_NO_AGENT_WRAP=1."},
    {0, "if [ -z \"${BRINWEX_NO_AGENT_WRAP:-}\" ] && ! alias claude >/dev/null 2>&1 && command -v brinwex >/dev/null 2>&1; then"},
    {2, "claude() {"},
    {4, "if brinwex status >&2; then"},
    {6, "command brinwex claude-exec \"$@\""},
    {4, "else"},
    {6, "ANTHROPIC_API_URL= ANTHROPIC_BASE_URL= OPENAI_BASE_URL= OPENAI_API_BASE= BRINWEX_PROXY_URL= command claude \"$@\""},
    {4, "fi"},
    {2, "}"},
    {0, "fi"},
};

// The same as the Claude table, but it also requires codex itself to be on PATH.
constexpr Line kCodexPosix[] = {
    {0, "# Brinwex wrapper for Codex CLI (fail-open). Disable with BRINWEX_NO_AGENT_WRAP=1."},
    {0, "if [ -z \"${BRINWEX_NO_AGENT_WRAP:-}\" ] && ! alias codex >/dev/null 2>&1 && command -v codex >/dev/null 2>&1 && command -v brinwex >/dev/null 2>&1; then"},
    {2, "codex() {"},
    {4, "if brinwex status >&2; then"},
    {6, "command brinwex codex-exec \"$@\""},
    {4, "else"},
    {6, "ANTHROPIC_API_URL= ANTHROPIC_BASE_URL= OPENAI_BASE_URL= OPENAI_API_BASE= BRINWEX_PROXY_URL= command codex \"$@\""},
    {4, "fi"},
    {2, "}"},
    {0, "fi"},
};

// Fish removes the proxy variables with env -u for the fallback run instead of setting them empty.
constexpr Line kClaudeFish[] = {
    {0, "# Brinwex wrapper for Claude Code (fail-open). Disable with BRINWEX_NO_AGENT_WRAP=1."},
    {0, "if not set -q BRINWEX_NO_AGENT_WRAP; and not functions -q claude; and command -q brinwex"},
    {4, "function claude"},
    {8, "if brinwex status 1>&2"},
    {12, "command brinwex claude-exec $argv"},
    {8, "else"},
    {12, "env -u ANTHROPIC_API_URL -u ANTHROPIC_BASE_URL -u OPENAI_BASE_URL -u OPENAI_API_BASE -u BRINWEX_PROXY_URL command claude $argv"},
    {8, "end"},
    {4, "end"},
    {0, "end"},
};

constexpr Line kCodexFish[] = {
    {0, "# Brinwex wrapper for Codex CLI (fail-open). Disable with BRINWEX_NO_AGENT_WRAP=1."},
    {0, "if not set -q BRINWEX_NO_AGENT_WRAP; and not functions -q codex; and command -q codex; and command -q brinwex"},
    {4, "function codex"},
    {8, "if brinwex status 1>&2"},
    {12, "command brinwex codex-exec $argv"},
    {8, "else"},
    {12, "env -u ANTHROPIC_API_URL -u ANTHROPIC_BASE_URL -u OPENAI_BASE_URL -u OPENAI_API_BASE -u BRINWEX_PROXY_URL command codex $argv"},
    {8, "end"},
    {4, "end"},
    {0, "end"},
};

// Looks up both applications once, up front, and branches on $LASTEXITCODE; the fallback removes
// the five variables and, in finally, restores only those that had a value.
constexpr Line kClaudePowerShell[] = {
    {0, "# Brinwex wrapper for Claude Code (fail-open). Disable with $env:BRINWEX_NO_AGENT_WRAP=1."},
    {0, "$_brinwexOrigClaude = Get-Command claude -CommandType Application -ErrorAction SilentlyContinue | Select-Object -First 1"},
    {0, "$_brinwexStatusBin = Get-Command brinwex -CommandType Application -ErrorAction SilentlyContinue | Select-Object -First 1"},
    {0, "if (-not $env:BRINWEX_NO_AGENT_WRAP -and $_brinwexOrigClaude -and $_brinwexStatusBin) {"},
    {4, "function global:claude {"},
    {8, "& $script:_brinwexStatusBin.Source status | Out-Host"},
    {8, "if ($LASTEXITCODE -eq 0) {"},
    {12, "& $script:_brinwexStatusBin.Source claude-exec @args"},
    {8, "} else {"},
    {12, "$_saved = @{}"},
    {12, "foreach ($v in 'ANTHROPIC_API_URL','ANTHROPIC_BASE_URL','OPENAI_BASE_URL','OPENAI_API_BASE','BRINWEX_PROXY_URL') {"},
    {16, "$_saved[$v] = (Get-Item \"env:$v\" -ErrorAction SilentlyContinue).Value"},
    {16, "Remove-Item \"env:$v\" -ErrorAction SilentlyContinue"},
    {12, "}"},
    {12, "try { & $script:_brinwexOrigClaude.Source @args }"},
    {12, "finally { foreach ($k in $_saved.Keys) { if ($null -ne $_saved[$k]) { Set-Item \"env:$k\" $_saved[$k] } } }"},
    {8, "}"},
    {4, "}"},
    {0, "}"},
};

constexpr Line kCodexPowerShell[] = {
    {0, "# Brinwex wrapper for Codex CLI (fail-open). Disable with $env:BRINWEX_NO_AGENT_WRAP=1."},
    {0, "$_brinwexOrigCodex = Get-Command codex -CommandType Application -ErrorAction SilentlyContinue | Select-Object -First 1"},
    {0, "$_brinwexStatusBin = Get-Command brinwex -CommandType Application -ErrorAction SilentlyContinue | Select-Object -First 1"},
    {0, "if (-not $env:BRINWEX_NO_AGENT_WRAP -and $_brinwexOrigCodex -and $_brinwexStatusBin) {"},
    {4, "function global:codex {"},
    {8, "& $script:_brinwexStatusBin.Source status | Out-Host"},
    {8, "if ($LASTEXITCODE -eq 0) {"},
    {12, "& $script:_brinwexStatusBin.Source codex-exec @args"},
    {8, "} else {"},
    {12, "$_saved = @{}"},
    {12, "foreach ($v in 'ANTHROPIC_API_URL','ANTHROPIC_BASE_URL','OPENAI_BASE_URL','OPENAI_API_BASE','BRINWEX_PROXY_URL') {"},
    {16, "$_saved[$v] = (Get-Item \"env:$v\" -ErrorAction SilentlyContinue).Value"},
    {16, "Remove-Item \"env:$v\" -ErrorAction SilentlyContinue"},
    {12, "}"},
    {12, "try { & $script:_brinwexOrigCodex.Source @args }"},
    {12, "finally { foreach ($k in $_saved.Keys) { if ($null -ne $_saved[$k]) { Set-Item \"env:$k\" $_saved[$k] } } }"},
    {8, "}"},
    {4, "}"},
    {0, "}"},
};
// clang-format on

std::string wrapperText(std::span<const Line> lines) {
  // Lines are joined by '\n' with no trailing newline; for example {2, "}"} becomes "  }".
  std::string out;
  for (size_t i = 0; i < lines.size(); i++) {
    if (i) out += '\n';
    out.append(static_cast<size_t>(lines[i].indent), ' ');
    out += lines[i].text;
  }
  return out;
}

// The wrapper's lines; empty for a kind that has none.
std::span<const Line> wrapperFor(Flavour f, const Kind& kind) {
  // A kind other than these two gets an empty span, which BuildBlock skips.
  bool claude = kind == KindClaudeCode;
  if (!claude && kind != KindCodex) return {};
  switch (f) {
    // The explicit span makes both branches of the conditional the same type.
    case Flavour::Fish: return claude ? std::span<const Line>(kClaudeFish) : kCodexFish;
    case Flavour::PowerShell: return claude ? std::span<const Line>(kClaudePowerShell) : kCodexPowerShell;
    case Flavour::Posix: break;
  }
  // Posix breaks out of the switch to reach this, as does any Flavour value the switch does not
  // list.
  return claude ? std::span<const Line>(kClaudePosix) : kCodexPosix;
}

// Doubles each single quote, the escape inside a PowerShell single-quoted string: "a'b" becomes
// "a''b".
std::string powershellEscapeSQ(const std::string& s) {
  std::string out;
  for (char c : s) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out;
}

}  // namespace

// Any other name, including an empty one, is treated as Posix.
Flavour normaliseFlavour(const std::string& flavour) {
  if (flavour == "fish") return Flavour::Fish;
  if (flavour == "powershell" || flavour == "powershell-legacy") return Flavour::PowerShell;
  return Flavour::Posix;
}

// Only the PowerShell fences end in ">>>" and "<<<", so one flavour's fences never match
// another's.
Fences fencesFor(Flavour f) {
  if (f == Flavour::PowerShell) {
    return {"# >>> @brinwexai/brinwex begin (managed) >>>", "# <<< @brinwexai/brinwex end (managed) <<<"};
  }
  return {"# >>> @brinwexai/brinwex begin (managed)", "# <<< @brinwexai/brinwex end (managed)"};
}

std::vector<std::pair<std::string, std::string>> envPairs(int64_t port) {
  if (port <= 0) port = 7878;
  std::string base = "http://127.0.0.1:" + std::to_string(port);
  return {
      {"ANTHROPIC_API_URL", base},       {"ANTHROPIC_BASE_URL", base}, {"OPENAI_BASE_URL", base + "/v1"},
      {"OPENAI_API_BASE", base + "/v1"}, {"BRINWEX_PROXY_URL", base},
  };
}

// Puts a backslash before \, ", $ and `, the characters special inside POSIX double quotes; the
// fish exports use it too.
std::string posixEscapeDQ(const std::string& s) {
  std::string out;
  for (char c : s) {
    if (c == '\\' || c == '"' || c == '$' || c == '`') out += '\\';
    out += c;
  }
  return out;
}

// Adds the prefix only to non-empty lines, so blank lines get no trailing spaces: "a\n\nb" with "
// " gives "  a\n\n  b".
std::string indentLines(const std::string& text, const std::string& prefix) {
  std::string out;
  size_t i = 0;
  for (;;) {
    size_t j = text.find('\n', i);
    std::string_view line(text.data() + i, (j == std::string::npos ? text.size() : j) - i);
    if (!line.empty()) out += prefix;
    out += line;
    if (j == std::string::npos) break;
    out += '\n';
    i = j + 1;
  }
  return out;
}

// The order is begin fence, the two comments, the guard, the exports, the wrappers, the closing
// word, then the end fence with no trailing newline.
std::string BuildBlock(const std::string& flavour, int64_t port, const std::vector<Kind>& kinds) {
  Flavour f = normaliseFlavour(flavour);
  Fences fences = fencesFor(f);
  std::string guard, closing, indent;
  switch (f) {
    case Flavour::Posix:
      guard = "if command -v brinwex >/dev/null 2>&1; then";
      closing = "fi";
      indent = "  ";
      break;
    case Flavour::Fish:
      guard = "if command -q brinwex";
      closing = "end";
      indent = "    ";
      break;
    case Flavour::PowerShell:
      guard = "if (Get-Command brinwex -CommandType Application -ErrorAction SilentlyContinue) {";
      closing = "}";
      indent = "    ";
      break;
  }
  std::string out;
  out += fences.begin + "\n";
  out += std::string(kComment1) + "\n";
  out += std::string(kComment2) + "\n";
  out += guard + "\n";
  for (const auto& [name, value] : envPairs(port)) {
    switch (f) {
      case Flavour::Posix: out += "  export " + name + "=\"" + posixEscapeDQ(value) + "\"\n"; break;
      case Flavour::Fish: out += "    set -gx " + name + " \"" + posixEscapeDQ(value) + "\"\n"; break;
      case Flavour::PowerShell: out += "    $env:" + name + " = '" + powershellEscapeSQ(value) + "'\n"; break;
    }
  }
  // Kinds are emitted in the order given, each wrapper indented one level inside the guard.
  for (const auto& kind : kinds) {
    std::span<const Line> lines = wrapperFor(f, kind);
    if (lines.empty()) continue;
    out += indentLines(wrapperText(lines), indent) + "\n";
  }
  out += closing + "\n";
  out += fences.end;
  return out;
}

// Each span runs from the start of a begin-fence line to just past the end fence's newline. A
// begin fence with no later end fence, and an end fence with no open block, produce nothing.
std::vector<BlockSpan> findBlocks(const std::string& text, Flavour f) {
  Fences fences = fencesFor(f);
  std::vector<BlockSpan> out;
  bool open = false;
  size_t openAt = 0;
  size_t i = 0;
  // A text ending in '\n' yields no empty last line, because i then equals the size.
  while (i < text.size()) {
    size_t nl = text.find('\n', i);
    size_t lineEnd = nl == std::string::npos ? text.size() : nl;
    size_t next = nl == std::string::npos ? text.size() : nl + 1;
    std::string_view line(text.data() + i, lineEnd - i);
    // Editors and other tools leave trailing blanks or a carriage return
    // (CRLF files); the fence is still the whole of the line.
    while (!line.empty() && (line.back() == ' ' || line.back() == '\t' || line.back() == '\r')) line.remove_suffix(1);
    if (line == fences.begin) {
      // The nearest begin fence before an end fence opens the block.
      open = true;
      openAt = i;
    } else if (open && line == fences.end) {
      // Because next includes the newline, cutting the span leaves no blank line behind; at the
      // end of the text without a newline, next is text.size().
      out.push_back({openAt, next});
      open = false;
    }
    i = next;
  }
  return out;
}

}  // namespace brinwex::harness
