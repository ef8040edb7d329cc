/*
 * Implements the Engines tab. Keys change the tab's own fields, or the shared engines model's
 * toggle matrix, and return an Intent for the root. Apply stores statistics snapshots. View draws
 * a centred box that lists the fixed engine catalogue for the selected agent. Agent rows and
 * toggles are only read from and written into engines_. Without a linked model the agent list is
 * empty, every engine reads off, and space is consumed but changes nothing. Run counts come from
 * the stored week snapshot.
 */
#include "ui/sessions/model.hpp"

#include <algorithm>

#include "tui/sanitize.hpp"
#include "tui/style.hpp"
#include "tui/style_layout.hpp"
#include "tui/width.hpp"
#include "ui/components/widgets.hpp"

namespace brinwex::sessions {

using components::formatCount;
using tui::centerBlock;
using tui::centerLine;
using tui::padRight;

// Built once on first use. Only the compressor is available, so only its row can hold the focus or
// be switched by space.
const std::vector<CatalogEntry>& engineCatalog() {
  static const std::vector<CatalogEntry> catalog = {
      {types::EngineCompressor, "compressor", true},
      {"localizer", "localizer", false},
      {"cache", "cache", false},
  };
  return catalog;
}

// Fallback names for SelectedAgentName when the engines model has no row for the agent. An id
// missing here is shown as itself.
const std::map<types::AgentID, std::string>& agentDisplayNames() {
  static const std::map<types::AgentID, std::string> names = {
      {types::AgentClaudeCode, "Claude Code"},
      {types::AgentCodex, "Codex"},
      {types::AgentCursor, "Cursor"},
  };
  return names;
}

Model::Model(const theme::Tokens& tokens) : tokens_(tokens) {}

std::vector<components::KeyHint> Model::FooterHints() const {
  return {{"space", "toggle compressor"}, {"a", "cycle agent"}, {"r", "refresh"}};
}

// Keys (what they ask of the root in brackets):
//   "a"            next configured agent: "cycle-agent", or
//                  "cycle-agent-noop" when the selection did not change
//   "p"            pause or resume the live figures: "toggle-pause"
//   "r"            "refresh" [Refresh]
//   "k", "up"      leave the compressor row: "leave-row"; the focus
//                  stays in the tab's content, so the tab bar takes only
//                  the next one (not consumed when the row is not focused)
//   "j", "down"    enter the compressor row: "enter-row"; consumed also
//                  when already there
//   " ", "space"   flip the selected agent's compressor, wherever the
//                  focus is: "toggle-compressor" [SendToggles with the new
//                  value]
components::Intent Model::HandleKey(std::string_view key) {
  // Comparing before and after reports the no-op word when fewer than two agents are configured,
  // since CycleAgent then leaves the selection as it is.
  if (key == "a") {
    const types::AgentID before = selectedAgent_;
    CycleAgent();
    LastAction = selectedAgent_ == before ? ActionCycleAgentNoop : ActionCycleAgent;
    return components::KeyTaken{};
  }
  if (key == "p") {
    const bool wasPaused = Paused;
    Paused = !wasPaused;
    // TickActive mirrors the pause: pausing clears it and resuming sets it.
    TickActive = wasPaused;
    LastAction = ActionTogglePause;
    return components::KeyTaken{};
  }
  if (key == "r") {
    LastAction = ActionRefresh;
    return components::Refresh{};
  }
  if (key == "k" || key == "up") {
    // Not consumed without the focus, so the key falls through to the root.
    if (!RowFocused) return components::KeyIgnored{};
    RowFocused = false;
    LastAction = ActionLeaveRow;
    return components::KeyTaken{};
  }
  if (key == "j" || key == "down") {
    // Already focused: the key is consumed, but LastAction keeps its earlier word.
    if (!RowFocused) {
      RowFocused = true;
      LastAction = ActionEnterRow;
    }
    return components::KeyTaken{};
  }
  if (key == " " || key == "space") {
    // With no engines model there is no matrix to flip. The key is still consumed so nothing else
    // takes it.
    if (engines_ == nullptr) return components::KeyTaken{};
    LastAction = ActionToggleCompressor;
    const types::AgentID agent = AgentSlug();
    // flipCompressor writes the new value into the shared matrix before the intent leaves, so the
    // view shows it at once. The intent carries that same value.
    return components::SendToggles{{{agent, types::EngineCompressor, flipCompressor()}}, ""};
  }
  return components::KeyIgnored{};
}

// Needs engines_ to be non-null, which HandleKey checks first. An agent or entry missing from
// Toggles counts as off and is created by operator[], so the first flip of an unknown agent stores
// true.
bool Model::flipCompressor() {
  auto& agent = engines_->Toggles[AgentSlug()];
  const auto it = agent.find(types::EngineCompressor);
  const bool was = it != agent.end() && it->second;
  agent[types::EngineCompressor] = !was;
  return !was;
}

// Other kinds of ServiceData are ignored. The command returned is always empty.
tui::Cmd Model::Apply(const components::ServiceData& data) {
  if (const auto* tick = std::get_if<components::StatsTicked>(&data)) {
    SetSnapshot(tick->Window, tick->Snap);
  } else if (const auto* live = std::get_if<components::StatsLive>(&data)) {
    TickActive = live->Live;
  }
  return {};
}

void Model::SetSnapshot(const types::Window& window, const types::StatsSnapshot& snap) {
  Snapshots[window] = snap;
  LastUpdatedAt = now_ ? now_() : types::Time::Now();
}

// With rows A, B, C and B selected, next is 2, so C is chosen. With C selected, (2+1)%3 = 0 wraps
// to A.
types::AgentID Model::CycleAgent() {
  const std::vector<engines::AgentRow> rows = ConfiguredAgents();
  if (rows.size() < 2) return AgentSlug();
  const types::AgentID slug = AgentSlug();
  std::size_t next = 0;  // a selection that matches no row goes to the first
  for (std::size_t i = 0; i < rows.size(); ++i) {
    if (rows[i].ID == slug) {
      next = (i + 1) % rows.size();
      break;
    }
  }
  selectedAgent_ = rows[next].ID;
  return selectedAgent_;
}

types::AgentID Model::AgentSlug() const {
  return selectedAgent_.empty() ? types::AgentID(types::AgentClaudeCode) : selectedAgent_;
}

std::vector<engines::AgentRow> Model::ConfiguredAgents() const {
  if (engines_ == nullptr) return {};
  return engines_->Agents;
}

std::string Model::SelectedAgentName() const {
  const types::AgentID slug = AgentSlug();
  if (engines_ != nullptr) {
    for (const auto& row : engines_->Agents) {
      // A name from the engines model's row wins over the built-in display names.
      if (row.ID == slug) return row.Name;
    }
  }
  const auto& names = agentDisplayNames();
  const auto it = names.find(slug);
  return it != names.end() ? it->second : slug;
}

bool Model::isOn(const types::EngineID& engine) const {
  // Any missing link (no model, no entry for the agent, no entry for the engine) reads as off.
  if (engines_ == nullptr) return false;
  const auto agent = engines_->Toggles.find(AgentSlug());
  if (agent == engines_->Toggles.end()) return false;
  const auto entry = agent->second.find(engine);
  return entry != agent->second.end() && entry->second;
}

// Null until a week snapshot has arrived. Run counts use this window whatever ActiveWindow says.
const types::StatsSnapshot* Model::weekSnapshot() const {
  const auto it = Snapshots.find(types::WindowWeek);
  return it != Snapshots.end() ? &it->second : nullptr;
}

std::string Model::agentCycleHint() const {
  // The hint shows whenever fewer than two agents are configured, and also when no model is
  // linked.
  if (engines_ != nullptr && engines_->Agents.size() >= 2) return "";
  return tokens_.Subtext0.Faint().Render("Configure additional agents to see them here.");
}

std::string Model::footerHint() const {
  for (const auto& e : engineCatalog()) {
    // Unavailable catalogue engines are skipped even if their toggle is set, so only an enabled
    // compressor hides the hint.
    if (e.Available && isOn(e.ID)) return "";
  }
  return tokens_.Subtext0.Faint().Render("No engines enabled — press space on the compressor row above.");
}

std::string Model::renderEnginesBox(int width) const {
  const theme::Tokens& t = tokens_;
  std::map<types::EngineID, types::PerEngineStats> weekly;
  if (const auto* week = weekSnapshot()) {
    // Indexes the week's per-engine figures by engine. If an engine appears twice, the later
    // record wins.
    for (const auto& e : week->PerEngine) weekly[e.Engine] = e;
  }
  const std::string name = tui::Sanitize(SelectedAgentName());
  // The title is cut to the box's room: a longer one would wrap and push
  // the engine rows out of the frame.
  const std::string title = tui::truncateValue(name.empty() ? "Sessions" : "Sessions: " + name, std::max(width - 6, 1));
  std::vector<std::string> lines = {t.Text.Bold().Render(title)};
  if (const std::string hint = agentCycleHint(); !hint.empty()) lines.push_back(hint);
  lines.emplace_back();

  tui::Style accent = tui::Style().Bold();
  // Without colour the focused row is still set apart by bold.
  if (!t.NoColor) accent = accent.Foreground(t.Hex("lilac"));
  for (const auto& e : engineCatalog()) {
    std::string cursor = "  ", dot, label, state, detail;
    if (e.Available) {
      const bool focused = e.ID == types::EngineCompressor && RowFocused;
      if (focused) cursor = accent.Render("> ");
      label = (focused ? accent : t.Text).Render(padRight(e.Label, 16));
      if (isOn(e.ID)) {
        dot = t.Mint.Render("●");
        state = t.Mint.Render(padRight("on", 10));
        const auto it = weekly.find(e.ID);
        const std::int64_t calls = it != weekly.end() ? it->second.Calls : 0;
        // A count of zero, or no weekly record at all, shows "active" instead of a run count.
        detail = calls > 0 ? t.Text.Render(formatCount(calls) + " runs this week") : t.Mint.Render("active");
      } else {
        dot = t.Subtext0.Render("○");
        state = t.Subtext0.Render(padRight("off", 10));
        detail = t.Dim.Render("press space to enable");
      }
    } else {
      // Unavailable engines keep the blank cursor and are drawn dim whatever their toggle says.
      dot = t.Dim.Render("○");
      label = t.Subtext0.Faint().Render(padRight(e.Label, 16));
      state = t.Dim.Render(padRight("—", 10));
      detail = t.Dim.Render("Coming soon");
    }
    // Labels padded to 16 cells and states to 10 line the columns up across rows.
    lines.push_back(cursor + dot + "  " + label + state + detail);
  }
  return components::renderBox(lines, width, t);
}

std::string Model::renderBody(int width) const {
  // The box is 4 narrower than the area but never under 24. At width 20 it is still 24 wide, so
  // its lines exceed the area.
  std::string out = centerBlock(renderEnginesBox(std::max(width - 4, 24)), width);
  if (const std::string hint = footerHint(); !hint.empty()) {
    out += "\n\n";
    out += centerLine(hint, width);
  }
  return out;
}

std::string Model::View(int width, int height) const {
  const int w = std::max(width, 1);
  const int h = std::max(height, 1);
  std::vector<std::string> out;
  for (auto& line : tui::splitLines(renderBody(w))) {
    // Lines past h are dropped. Narrower lines are padded to w, while wider ones stay whole.
    if (int(out.size()) >= h) break;
    const int lw = tui::StringWidth(line);
    out.push_back(lw < w ? line + std::string(std::size_t(w - lw), ' ') : line);
  }
  while (int(out.size()) < h) out.emplace_back(std::size_t(w), ' ');
  return tui::joinLines(out);
}

}  // namespace brinwex::sessions
