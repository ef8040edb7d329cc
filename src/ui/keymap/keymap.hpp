// The dashboard's documented key bindings, grouped by where they act, and
// the help text built from them. The table only describes the keys; the
// root model's key handling does not read it.
#pragma once

#include <string>
#include <utility>
#include <vector>

namespace brinwex::keymap {

using Scope = std::string;
using Action = std::string;

struct Binding {
  std::string Key;
  ::brinwex::keymap::Scope Scope;
  ::brinwex::keymap::Action Action;
  std::string Description;
};

// The 30 bindings in their fixed order.
const std::vector<Binding>& bindingRegistry();
// The scopes in help order with their group titles: global, engines,
// stats, account, modal.
const std::vector<std::pair<Scope, std::string>>& Scopes();
// The bindings of each scope, table order kept.
std::vector<std::pair<Scope, std::vector<Binding>>> BindingsByScope();
// Per non-empty scope: the title, then "  key — description" per binding
// sorted by key (bytewise, stable), then an empty line.
std::string HelpText();
// The same groups side by side, so that the help fits the smallest frame:
// the first (global) group on the left, the others below one another on
// the right, the right column starting gap spaces after the widest left
// line. Lines are not padded at their ends; no trailing empty line.
std::vector<std::string> HelpColumns(int gap = 3);

}  // namespace brinwex::keymap
