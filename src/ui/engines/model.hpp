// Which context engine runs for which agent: the agent rows, the engines the
// service announced and the toggle matrix, with a focused cell. The root
// model owns one instance (held by std::shared_ptr) and keeps it current
// from the service; the Engines tab holds the same pointer, so both see the
// same rows and toggles. The model also draws a matrix view with its own
// keys, which return what they ask of the root (a components::Intent: the
// switches to send, the details modal) and record their word in LastAction
// (the Action... words below). Nothing here fails; keys that act outside
// the lists change nothing and ask for nothing.
//
// Agent and engine names come from the service and pass through
// tui::Sanitize before they are drawn.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/types/kinds.hpp"
#include "core/types/records.hpp"
#include "tui/program_msg.hpp"
#include "ui/components/intent.hpp"
#include "ui/components/records.hpp"
#include "ui/components/service.hpp"
#include "ui/theme/theme.hpp"

namespace brinwex::engines {

// The words the keys leave in LastAction.
inline constexpr std::string_view ActionMoveFocus = "move-focus";
inline constexpr std::string_view ActionToggleCell = "toggle-cell";
inline constexpr std::string_view ActionToggleRow = "toggle-row";
inline constexpr std::string_view ActionToggleCol = "toggle-col";
inline constexpr std::string_view ActionOpenDetails = "open-details";

struct AgentRow {
  types::AgentID ID;
  std::string Name;
  bool Running = false;
  bool operator==(const AgentRow&) const = default;
};

// Row indexes Agents, Col indexes Engines.
struct Cell {
  int Row = 0;
  int Col = 0;
  bool operator==(const Cell&) const = default;
};

class Model {
 public:
  // No rows, no engines, an empty (present) matrix, focus (0, 0), drawing
  // with a copy of tokens.
  explicit Model(const theme::Tokens& tokens = theme::Default()) : tokens_(tokens) {}

  std::vector<AgentRow> Agents;
  std::vector<types::Engine> Engines;
  types::ToggleMatrix Toggles;
  Cell Focus;
  std::string LastAction;

  const theme::Tokens& tokens() const { return tokens_; }

  tui::Cmd Init() const { return {}; }

  // True when there are no agent rows.
  bool EmptyState() const { return Agents.empty(); }
  // The matrix entry of Agents[row] and Engines[col]; false outside the
  // lists or when missing.
  bool IsOn(int row, int col) const;
  // Sets that entry (creating the agent's map) when both lie inside the
  // lists; nothing otherwise.
  void SetToggle(int row, int col, bool on);

  // Focus moved and kept from going below 0 or past the last row/engine
  // (when there are any); ActionMoveFocus.
  void MoveFocus(int dr, int dc);
  // Flips the focused cell; ActionToggleCell (also when the focus lies
  // outside the lists).
  void ToggleCell();
  // Every engine of the focused row on when any is off, off when all are
  // on; ActionToggleRow. Without engines nothing happens at all.
  void ToggleRow();
  // Every agent of the focused column likewise; ActionToggleCol. Without
  // agent rows nothing happens at all.
  void ToggleColumn();
  // ActionOpenDetails.
  void OpenDetails();

  // The matrix's part of the service data (components::ServiceData): the
  // agent rows rebuilt from the agents configured and running (each id
  // once, the configured first, in their order; an agent only known gets
  // no row), one row's running state ("entered_running" is running), the
  // engine list, the whole toggle matrix, and a switch the service did not
  // take: exactly that cell goes back (also for an agent or engine without
  // a row or column, as the Engines tab flips its agent's cell anyway),
  // unless a newer matrix has replaced it; the rest is ignored. No command.
  tui::Cmd Apply(const components::ServiceData& data);

  // k/up, j/down, h/left, l/right move; " "/"space" toggles the cell, "a"
  // the row, "A" the column; "enter" opens details. Returns what the key
  // asks of the root: the switches it changed, to send (the cell's with a
  // toast naming the agent and its new value), the details modal titled
  // with the focused engine's name ("Engine details" outside the list);
  // components::KeyIgnored for any other key.
  components::Intent HandleKey(std::string_view key);

  // "space" "toggle", "a" "row", "A" "col", "enter" "details".
  std::vector<components::KeyHint> FooterHints() const;

  // Exactly max(height, 1) lines of exactly max(width, 1) cells: the
  // empty-state box without rows, else the "Engines" section with the
  // matrix.
  std::string View(int width, int height) const;

  // The matrix without styles: per row its name, then per engine " ",
  // "*" on the focus or " ", "●"/"○", the engine name's first character.
  // "(no agents)" without rows.
  std::string String() const;

  // The header and row lines of the matrix, padded to width (never cut).
  std::string renderMatrix(int width) const;
  // 5, or the longest agent name in bytes plus 2.
  int agentColumnWidth() const;

 private:
  theme::Tokens tokens_;
};

// A new model (see the constructor).
inline Model NewModel(const theme::Tokens& tokens = theme::Default()) { return Model(tokens); }

// text with exactly max(height, 1) lines of exactly max(width, 1) cells:
// missing lines are empty, wider lines cut (escapes kept, no marker),
// narrower ones filled with spaces.
std::string padBlock(const std::string& text, int width, int height);

}  // namespace brinwex::engines
