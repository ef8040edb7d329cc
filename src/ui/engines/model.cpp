/*
 * Implements the engines matrix model. Apply rebuilds the agent rows, engine list and toggle
 * matrix from service data, and keys move the focus and flip cells locally before returning the
 * changed cells. Toggles is keyed by agent id and engine id, not by position, so IsOn and
 * SetToggle translate a (row, col) through Agents and Engines and treat any index outside them as
 * absent. A refused switch that later arrives through Apply undoes the local flip. View,
 * renderMatrix and String all draw this same state.
 */
#include "ui/engines/model.hpp"

#include <algorithm>
#include <set>

#include "tui/sanitize.hpp"
#include "tui/style.hpp"
#include "tui/style_layout.hpp"
#include "tui/width.hpp"
#include "ui/components/widgets.hpp"

namespace brinwex::engines {

namespace {

// Engine names in the header are cut and padded to this many cells, so each header column is 14
// cells after its two-space gap.
constexpr int kEngineHeaderWidth = 14;

// s followed by spaces up to w cells; never cut.
std::string fill(const std::string& s, int w) { return s + tui::spaces(w - tui::StringWidth(s)); }

// The first character of a name, "?" when the name is empty or does not
// begin with a valid UTF-8 character.
std::string firstGlyph(const std::string& name) {
  if (name.empty()) return "?";
  const auto c0 = static_cast<unsigned char>(name[0]);
  std::size_t len = 0;
  char32_t cp = 0;
  // The lead byte fixes the sequence length and contributes its payload bits; e.g. 0xC3 is
  // 110xxxxx, so len is 2 and cp starts at 0x03.
  if (c0 < 0x80) {
    len = 1;
    cp = c0;
  } else if ((c0 & 0xE0) == 0xC0) {
    len = 2;
    cp = c0 & 0x1F;
  } else if ((c0 & 0xF0) == 0xE0) {
    len = 3;
    cp = c0 & 0x0F;
  } else if ((c0 & 0xF8) == 0xF0) {
    len = 4;
    cp = c0 & 0x07;
  } else {
    return "?";
  }
  // A name that ends mid-sequence, e.g. a lone 0xE2, has fewer bytes than len and yields "?".
  if (name.size() < len) return "?";
  for (std::size_t i = 1; i < len; ++i) {
    const auto c = static_cast<unsigned char>(name[i]);
    // Each continuation byte must be 10xxxxxx and adds six bits: for 0xC3 0xA9, cp becomes (0x03
    // << 6) | 0x29 = 0xE9.
    if ((c & 0xC0) != 0x80) return "?";
    cp = (cp << 6) | (c & 0x3F);
  }
  // Overlong forms, surrogates and values past U+10FFFF are not characters.
  static constexpr char32_t kMin[5] = {0, 0, 0x80, 0x800, 0x10000};
  // kMin is indexed by len, with entry 0 unused; a two-byte form for a value below 0x80, such as
  // 0xC0 0x80, decodes to 0 and is rejected.
  if (cp < kMin[len] || (cp >= 0xD800 && cp <= 0xDFFF) || cp > 0x10FFFF) return "?";
  return tui::Sanitize(name.substr(0, len));
}

// Configured agents come first, then running agents that are not configured, each id at most once;
// e.g. configured [A, B] and running [B, C] give A not running, B running, C running.
std::vector<AgentRow> rowsFrom(const std::vector<types::Agent>& configured, const std::vector<types::Agent>& running) {
  std::set<types::AgentID> runningIDs;
  for (const auto& a : running) runningIDs.insert(a.ID);
  std::set<types::AgentID> seen;
  std::vector<AgentRow> rows;
  for (const auto& a : configured) {
    // A duplicate id keeps its first occurrence, name included.
    if (!seen.insert(a.ID).second) continue;
    rows.push_back({a.ID, a.Name, runningIDs.count(a.ID) > 0});
  }
  for (const auto& a : running) {
    if (!seen.insert(a.ID).second) continue;
    rows.push_back({a.ID, a.Name, true});
  }
  return rows;
}

}  // namespace

tui::Cmd Model::Apply(const components::ServiceData& data) {
  if (const auto* agents = std::get_if<components::AgentsSeen>(&data)) {
    Agents = rowsFrom(agents->Configured, agents->Running);
  } else if (const auto* state = std::get_if<components::AgentStateSeen>(&data)) {
    const bool running = state->State == types::AgentStateEnteredRunning;
    // Only the first row with that id is updated; a state for an agent without a row is dropped,
    // and any state other than entered-running marks the row not running.
    for (auto& row : Agents) {
      if (row.ID == state->Agent) {
        row.Running = running;
        break;
      }
    }
  } else if (const auto* engines = std::get_if<components::EnginesSeen>(&data)) {
    Engines = engines->Engines;
  } else if (const auto* toggles = std::get_if<components::TogglesSeen>(&data)) {
    Toggles = toggles->Toggles;
  } else if (const auto* refused = std::get_if<components::ToggleRefused>(&data)) {
    // The switch is undone only while the cell still holds the value that was sent: a refused "on"
    // turns true back to false, but a newer TogglesSeen that already set it otherwise is left
    // alone; a missing agent or engine entry changes nothing.
    const auto agent = Toggles.find(refused->Agent);
    if (agent == Toggles.end()) return {};
    const auto cell = agent->second.find(refused->Engine);
    if (cell != agent->second.end() && cell->second == refused->On) cell->second = !refused->On;
  }
  return {};
}

bool Model::IsOn(int row, int col) const {
  if (row < 0 || row >= int(Agents.size()) || col < 0 || col >= int(Engines.size())) return false;
  const auto agent = Toggles.find(Agents[std::size_t(row)].ID);
  if (agent == Toggles.end()) return false;
  const auto entry = agent->second.find(Engines[std::size_t(col)].ID);
  return entry != agent->second.end() && entry->second;
}

void Model::SetToggle(int row, int col, bool on) {
  if (row < 0 || row >= int(Agents.size()) || col < 0 || col >= int(Engines.size())) return;
  // operator[] creates the agent's inner map on first use, so a switch for an agent without
  // entries adds one.
  Toggles[Agents[std::size_t(row)].ID][Engines[std::size_t(col)].ID] = on;
}

void Model::MoveFocus(int dr, int dc) {
  // With no rows (or no engines) only the lower bound applies, so the focus can move past the
  // list; IsOn and SetToggle then treat it as outside.
  int r = std::max(Focus.Row + dr, 0);
  if (!Agents.empty() && r > int(Agents.size()) - 1) r = int(Agents.size()) - 1;
  int c = std::max(Focus.Col + dc, 0);
  if (!Engines.empty() && c > int(Engines.size()) - 1) c = int(Engines.size()) - 1;
  Focus = {r, c};
  LastAction = ActionMoveFocus;
}

void Model::ToggleCell() {
  SetToggle(Focus.Row, Focus.Col, !IsOn(Focus.Row, Focus.Col));
  LastAction = ActionToggleCell;
}

void Model::ToggleRow() {
  if (Engines.empty()) return;
  const int r = Focus.Row;
  // Starts true when the row is outside the list, where the SetToggle calls then do nothing;
  // otherwise the loop stops at the first off cell, so [on, off, on] becomes all on and [on, on]
  // all off.
  bool value = r < 0 || r >= int(Agents.size());
  for (int j = 0; j < int(Engines.size()) && !value; ++j) value = !IsOn(r, j);
  for (int j = 0; j < int(Engines.size()); ++j) SetToggle(r, j, value);
  LastAction = ActionToggleRow;
}

void Model::ToggleColumn() {
  if (Agents.empty()) return;
  const int c = Focus.Col;
  // Same rule by column; a column outside Engines leaves every cell untouched.
  bool value = c < 0 || c >= int(Engines.size());
  for (int i = 0; i < int(Agents.size()) && !value; ++i) value = !IsOn(i, c);
  for (int i = 0; i < int(Agents.size()); ++i) SetToggle(i, c, value);
  LastAction = ActionToggleCol;
}

void Model::OpenDetails() { LastAction = ActionOpenDetails; }

components::Intent Model::HandleKey(std::string_view key) {
  const int rows = int(Agents.size());
  const int cols = int(Engines.size());
  // Reads IsOn when called, so after the toggle it reports each cell's new value, which is what
  // gets sent.
  const auto change = [&](int r, int c) {
    return components::ToggleChange{Agents[std::size_t(r)].ID, Engines[std::size_t(c)].ID, IsOn(r, c)};
  };
  if (key == "k" || key == "up") {
    MoveFocus(-1, 0);
  } else if (key == "j" || key == "down") {
    MoveFocus(+1, 0);
  } else if (key == "h" || key == "left") {
    MoveFocus(0, -1);
  } else if (key == "l" || key == "right") {
    MoveFocus(0, +1);
  } else if (key == " " || key == "space") {
    ToggleCell();
    // The flip is already applied locally, and a later ToggleRefused through Apply reverts it; a
    // focus outside either list returns KeyTaken with nothing to send.
    const auto [r, c] = Focus;
    if (r < 0 || r >= rows || c < 0 || c >= cols) return components::KeyTaken{};
    return components::SendToggles{
        {change(r, c)}, tui::Sanitize(Agents[std::size_t(r)].Name) + " turned " + (IsOn(r, c) ? "on" : "off")};
  } else if (key == "a") {
    ToggleRow();
    if (Focus.Row < 0 || Focus.Row >= rows || cols == 0) return components::KeyTaken{};
    components::SendToggles send;
    // Every cell of the row is sent, including those whose value did not change.
    for (int c = 0; c < cols; ++c) send.Changes.push_back(change(Focus.Row, c));
    return send;
  } else if (key == "A") {
    ToggleColumn();
    if (Focus.Col < 0 || Focus.Col >= cols || rows == 0) return components::KeyTaken{};
    components::SendToggles send;
    for (int r = 0; r < rows; ++r) send.Changes.push_back(change(r, Focus.Col));
    return send;
  } else if (key == "enter") {
    OpenDetails();
    const int c = Focus.Col;
    // A focus past the engine list still opens the modal, with the generic title.
    return components::OpenEngineDetails{c >= 0 && c < cols ? Engines[std::size_t(c)].Name : "Engine details"};
  } else {
    return components::KeyIgnored{};
  }
  // Reached only by the four move keys.
  return components::KeyTaken{};
}

std::vector<components::KeyHint> Model::FooterHints() const {
  return {{"space", "toggle"}, {"a", "row"}, {"A", "col"}, {"enter", "details"}};
}

int Model::agentColumnWidth() const {
  int w = 5;
  // Counts bytes of the sanitized name plus two for the prefix drawn before it; the floor of 5
  // fits the "Agent" header.
  for (const auto& a : Agents) w = std::max(w, int(tui::Sanitize(a.Name).size()) + 2);
  return w;
}

std::string Model::renderMatrix(int width) const {
  const theme::Tokens& t = tokens_;
  const int acw = agentColumnWidth();

  std::string header = fill("Agent", acw);
  for (const auto& e : Engines) {
    header += "  ";
    header += tui::padRight(tui::truncateValue(tui::Sanitize(e.Name), kEngineHeaderWidth), kEngineHeaderWidth);
  }
  std::vector<std::string> lines = {fill(t.Subtext0.Faint().Render(header), width)};

  tui::Style focused = tui::Style().Bold();
  // The focused cell is bold; with colour enabled it also gets the lilac background and crust
  // foreground, which cover the spaces around the dot too.
  if (!t.NoColor) focused = focused.Background(t.Hex("lilac")).Foreground(t.Hex("crust"));
  for (int i = 0; i < int(Agents.size()); ++i) {
    const AgentRow& a = Agents[std::size_t(i)];
    const std::string name = tui::Sanitize(a.Name);
    // Running rows start with a mint "▸ ", others with two spaces, then are padded to the agent
    // column width.
    std::string line = fill(a.Running ? t.Mint.Render("▸ ") + name : "  " + name, acw);
    for (int j = 0; j < int(Engines.size()); ++j) {
      const bool on = IsOn(i, j);
      line += "  ";
      if (Focus == Cell{i, j}) {
        line += focused.Render(on ? " ● " : " ○ ");
      } else {
        line += " " + (on ? t.Sky.Render("●") : t.Overlay0.Render("○")) + " ";
      }
    }
    // fill only pads, so with many engines a line can exceed width; View's padBlock cuts it.
    lines.push_back(fill(line, width));
  }
  return tui::joinLines(lines);
}

std::string Model::View(int width, int height) const {
  const theme::Tokens& t = tokens_;
  // Without rows a hint box replaces the matrix; both branches go through padBlock, so View's size
  // never depends on the content.
  if (Agents.empty()) {
    const std::string box = components::NewEmptyState(t)
                                .Icon("ℹ")
                                .Title("No agents detected")
                                .Body("Run any supported coding agent and brinwex will detect it.")
                                .ActionHint("Currently looking for: Cursor, Claude Code, Codex, …")
                                .Accent(t.Hex("sky"))
                                .Render(width, height);
    return padBlock(box, width, height);
  }
  const std::string section =
      components::NewSection(t).Name("Engines").Accent(t.Hex("sky")).Children({renderMatrix(width)}).Render(width);
  return padBlock(section, width, height);
}

// E.g. agent cursor with engines zen (on, focused) and ash (off) gives "cursor *●z  ○a" and a
// newline.
std::string Model::String() const {
  if (Agents.empty()) return "(no agents)";
  std::string out;
  for (int i = 0; i < int(Agents.size()); ++i) {
    out += tui::Sanitize(Agents[std::size_t(i)].Name);
    for (int j = 0; j < int(Engines.size()); ++j) {
      out += ' ';
      out += Focus == Cell{i, j} ? '*' : ' ';
      out += IsOn(i, j) ? "●" : "○";
      out += firstGlyph(Engines[std::size_t(j)].Name);
    }
    out += '\n';
  }
  return out;
}

// Delegates to tui::fitBlock.
std::string padBlock(const std::string& text, int width, int height) { return tui::fitBlock(text, width, height); }

}  // namespace brinwex::engines
