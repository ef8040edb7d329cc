/*
 * Holds the fixed binding table and scope list as function-local statics and derives the help
 * output from them. BindingsByScope buckets the table by scope in Scopes order. HelpText and
 * HelpColumns (the latter through groupLines) each drop empty scopes, sort a copy of each group by
 * key and format one line per binding. The results are index-aligned with Scopes, so each group
 * title is looked up by the same index. The stats scope has no bindings in the table, so it never
 * appears in the help.
 */
#include "ui/keymap/keymap.hpp"

#include <algorithm>

#include "tui/width.hpp"

namespace brinwex::keymap {

const std::vector<Binding>& bindingRegistry() {
  // Allocated once and never deleted, so the returned reference stays valid for the whole process,
  // static destruction included; Scopes does the same.
  static const auto* table = new std::vector<Binding>{
      {"tab", "global", "next-tab", "next tab"},
      {"shift+tab", "global", "prev-tab", "previous tab"},
      {"right", "global", "next-tab", "next tab"},
      {"left", "global", "prev-tab", "previous tab"},
      {"down", "global", "enter-content", "descend into the active tab"},
      {"up", "global", "leave-content", "climb back to the tab nav"},
      {"r", "global", "banner-retry", "retry action on active banner"},
      {"x", "global", "banner-dismiss", "dismiss active banner"},
      {"1", "global", "tab-dashboard", "jump to Dashboard tab"},
      {"2", "global", "tab-engines", "jump to Engines tab"},
      {"3", "global", "tab-settings", "jump to Settings tab"},
      {"?", "global", "help", "toggle help overlay (or arm ?d chord)"},
      {"q", "global", "quit", "quit"},
      {"ctrl+c", "global", "quit", "quit"},
      {"esc", "global", "modal-dismiss", "close active modal"},
      {"?d", "global", "debug-toggle", "toggle in-TUI debug overlay"},
      {"?v", "global", "version-modal", "show build version popover"},
      {"down", "engines", "enter-row", "select compressor row"},
      {"up", "engines", "leave-row", "back to tab nav"},
      {"space", "engines", "toggle-compressor", "toggle compressor on/off"},
      {"r", "engines", "refresh", "force refresh"},
      {"down", "account", "enter-buttons", "enter button stack"},
      {"up", "account", "prev-button-or-leave", "previous button (or leave on top)"},
      {"tab", "account", "next-button", "next button (within stack)"},
      {"shift+tab", "account", "prev-button", "previous button (within stack)"},
      {"enter", "account", "activate", "activate focused button"},
      {"s", "account", "switch-org", "Switch org"},
      {"b", "account", "manage-billing", "Manage billing"},
      {"o", "account", "open-dashboard", "Open dashboard"},
      {"esc", "modal", "modal-dismiss", "dismiss modal"},
  };
  return *table;
}

const std::vector<std::pair<Scope, std::string>>& Scopes() {
  static const auto* scopes = new std::vector<std::pair<Scope, std::string>>{{"global", "Global"},
                                                                             {"engines", "Engines tab"},
                                                                             {"stats", "Stats tab (legacy)"},
                                                                             {"account", "Settings tab"},
                                                                             {"modal", "Modals"}};
  return *scopes;
}

std::vector<std::pair<Scope, std::vector<Binding>>> BindingsByScope() {
  std::vector<std::pair<Scope, std::vector<Binding>>> out;
  // The result has exactly one entry per scope, empty ones included, in Scopes order; a binding
  // whose scope is not listed lands in no group.
  for (const auto& [scope, title] : Scopes()) {
    std::vector<Binding> group;
    for (const auto& b : bindingRegistry()) {
      if (b.Scope == scope) group.push_back(b);
    }
    out.emplace_back(scope, std::move(group));
  }
  return out;
}

namespace {

// Each non-empty group: its title, then its bindings sorted by key.
std::vector<std::vector<std::string>> groupLines() {
  std::vector<std::vector<std::string>> out;
  const auto groups = BindingsByScope();
  for (size_t i = 0; i < groups.size(); ++i) {
    // A copy, since groups is const and the sort below reorders it.
    auto group = groups[i].second;
    if (group.empty()) continue;
    // Bytewise order puts digits and "?" before letters and a key before its extensions, so the
    // global group starts 1, 2, 3, ?, ?d, ?v, ctrl+c; equal keys keep table order.
    std::stable_sort(group.begin(), group.end(), [](const Binding& a, const Binding& b) { return a.Key < b.Key; });
    // Index i still matches Scopes because BindingsByScope returns one entry per scope in that
    // order, skipped groups included.
    std::vector<std::string> lines{Scopes()[i].second};
    for (const auto& b : group) lines.push_back("  " + b.Key + " — " + b.Description);
    out.push_back(std::move(lines));
  }
  return out;
}

}  // namespace

std::vector<std::string> HelpColumns(int gap) {
  const auto groups = groupLines();
  std::vector<std::string> left, right;
  for (size_t i = 0; i < groups.size(); ++i) {
    // With the current table the left column holds the 18 global lines, and the right holds the
    // engines (5), account (9) and modal (2) lines plus two separators, also 18.
    auto& column = i == 0 ? left : right;
    // An empty string separates consecutive groups; only the right column ever gets one, as the
    // left holds a single group.
    if (!column.empty()) column.emplace_back();
    column.insert(column.end(), groups[i].begin(), groups[i].end());
  }
  int leftWidth = 0;
  for (const auto& l : left) leftWidth = std::max(leftWidth, tui::StringWidth(l));
  std::vector<std::string> out;
  for (size_t i = 0; i < std::max(left.size(), right.size()); ++i) {
    std::string line = i < left.size() ? left[i] : "";
    // Empty separators on the right add nothing, so those rows end right after the left text with
    // no trailing spaces.
    if (i < right.size() && !right[i].empty()) {
      // The padding is leftWidth + gap minus this line's width, never below gap since leftWidth is
      // the widest left line; rows past the left column's end get the full leftWidth + gap spaces.
      line += std::string(static_cast<size_t>(leftWidth + gap - tui::StringWidth(line)), ' ') + right[i];
    }
    out.push_back(std::move(line));
  }
  return out;
}

std::string HelpText() {
  std::string out;
  const auto groups = BindingsByScope();
  for (size_t i = 0; i < groups.size(); ++i) {
    auto group = groups[i].second;
    // An empty scope such as stats gets no title and no blank line.
    if (group.empty()) continue;
    std::stable_sort(group.begin(), group.end(), [](const Binding& a, const Binding& b) { return a.Key < b.Key; });
    out += Scopes()[i].second + "\n";
    for (const auto& b : group) out += "  " + b.Key + " — " + b.Description + "\n";
    // Every group, the last included, is followed by one empty line, so the text ends with two
    // newlines.
    out += "\n";
  }
  return out;
}

}  // namespace brinwex::keymap
