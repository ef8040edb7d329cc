// The Engines tab (tab id "sessions"): for one selected agent, the engines
// of the tab's own fixed catalogue with their state for that agent and this
// week's runs; space switches the compressor, "a" steps through the
// configured agents. The tab owns no agent or toggle data: it shares the
// root's engines::Model (the same std::shared_ptr) and reads and flips that
// model's matrix. A key returns what it asks of the root (a
// components::Intent: a refresh, a switch to send) and records its word in
// LastAction (the Action... words below).
// Nothing here fails.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/types/kinds.hpp"
#include "core/types/records.hpp"
#include "core/types/time.hpp"
#include "tui/program_msg.hpp"
#include "ui/components/intent.hpp"
#include "ui/components/records.hpp"
#include "ui/components/service.hpp"
#include "ui/engines/model.hpp"
#include "ui/theme/theme.hpp"

namespace brinwex::sessions {

// The words the keys leave in LastAction.
inline constexpr std::string_view ActionCycleAgent = "cycle-agent";
inline constexpr std::string_view ActionCycleAgentNoop = "cycle-agent-noop";
inline constexpr std::string_view ActionTogglePause = "toggle-pause";
inline constexpr std::string_view ActionRefresh = "refresh";
inline constexpr std::string_view ActionLeaveRow = "leave-row";
inline constexpr std::string_view ActionEnterRow = "enter-row";
inline constexpr std::string_view ActionToggleCompressor = "toggle-compressor";

// One engine of the tab's catalogue.
struct CatalogEntry {
  types::EngineID ID;
  std::string Label;
  bool Available = false;
};

// "compressor" (available), "localizer", "cache" (coming soon), in display
// order. The service's engine list plays no part in this tab.
const std::vector<CatalogEntry>& engineCatalog();
// "claude-code" → "Claude Code", "codex" → "Codex", "cursor" → "Cursor".
const std::map<types::AgentID, std::string>& agentDisplayNames();

class Model {
 public:
  // A copy of the tokens, window "week", agent "claude-code", no engines
  // model until Engines() links one.
  explicit Model(const theme::Tokens& tokens);

  types::Window ActiveWindow = types::WindowWeek;
  std::map<types::Window, types::StatsSnapshot> Snapshots;
  bool TickActive = false;
  bool Paused = false;
  types::Time LastUpdatedAt;
  bool RowFocused = false;
  std::string LastAction;

  // Links the root's engines model (shared, not copied).
  void Engines(std::shared_ptr<engines::Model> model) { engines_ = std::move(model); }
  const std::shared_ptr<engines::Model>& EnginesModel() const { return engines_; }

  tui::Cmd Init() const { return {}; }
  // "space" "toggle compressor", "a" "cycle agent", "r" "refresh".
  std::vector<components::KeyHint> FooterHints() const;
  // See the key table in model.cpp; returns what the key asks of the root,
  // components::KeyIgnored when it was not consumed.
  components::Intent HandleKey(std::string_view key);
  // The window the root streams for the tab: ActiveWindow.
  types::Window StreamWindow() const { return ActiveWindow; }
  // The tab bar has the focus: the compressor row loses it.
  void Blur() { RowFocused = false; }
  // Exactly max(height, 1) lines: the body at the top, lines narrower than
  // max(width, 1) filled with spaces, wider ones not cut.
  std::string View(int width, int height) const;

  // The tab's part of the service data (components::ServiceData): a
  // statistics snapshot of any window (SetSnapshot) and whether live
  // statistics flow (TickActive); the agent rows and toggles are the shared
  // engines model's. No command.
  tui::Cmd Apply(const components::ServiceData& data);

  // Stores a copy under the window (replacing the last one) and stamps
  // LastUpdatedAt with the current time.
  void SetSnapshot(const types::Window& window, const types::StatsSnapshot& snap);
  // Selects the next configured agent (wrapping; the first row when the
  // selection matches none); unchanged with fewer than two rows.
  types::AgentID CycleAgent();

  // The selected agent, "claude-code" when empty.
  types::AgentID AgentSlug() const;
  // The engines model's agent rows (none without a model).
  std::vector<engines::AgentRow> ConfiguredAgents() const;
  // The selected agent's row name, else its display name, else its id.
  std::string SelectedAgentName() const;

  // Seam: the clock that stamps LastUpdatedAt.
  void SetClock(std::function<types::Time()> now) { now_ = std::move(now); }

  // The parts of the view.
  std::string renderBody(int width) const;
  std::string renderEnginesBox(int width) const;
  std::string agentCycleHint() const;
  std::string footerHint() const;

 private:
  bool isOn(const types::EngineID& engine) const;
  const types::StatsSnapshot* weekSnapshot() const;
  // The new value.
  bool flipCompressor();

  theme::Tokens tokens_;
  std::shared_ptr<engines::Model> engines_;
  types::AgentID selectedAgent_ = types::AgentClaudeCode;
  std::function<types::Time()> now_;
};

inline Model NewModel(const theme::Tokens& tokens) { return Model(tokens); }

}  // namespace brinwex::sessions
