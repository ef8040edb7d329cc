// The log viewer: a tab model that shows the service's log "brinwexd.log",
// newest entry first, one entry a line, with level and source colouring, a
// row of filter chips, a free-text filter and a footer telling how fresh
// the newest entry is. Init loads the file in a command (off the UI loop)
// and starts the follower (tail.hpp); state changes only on the UI loop.
// Nothing reaches the user as an error: an unreadable file shows as empty.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "core/errors/error.hpp"
#include "tui/program_msg.hpp"
#include "ui/components/records.hpp"
#include "ui/logs/entry.hpp"
#include "ui/logs/tail.hpp"
#include "ui/theme/theme.hpp"

namespace brinwex::logs {

// The words the keys leave in LastAction.
inline constexpr std::string_view ActionToggleFilter = "toggle-filter";
inline constexpr std::string_view ActionClearFilter = "clear-filter";
inline constexpr std::string_view ActionClearChip = "clear-chip";
inline constexpr std::string_view ActionChipPrev = "chip-prev";
inline constexpr std::string_view ActionChipNext = "chip-next";
inline constexpr std::string_view ActionFilterBackspace = "filter-backspace";
inline constexpr std::string_view ActionChipJump = "chip-jump";
inline constexpr std::string_view ActionFilterExtend = "filter-extend";

// One filter chip.
struct ChipDef {
  std::string Label;
  std::function<bool(const Entry&)> Predicate;
};

// "all", "info", "warn", "err", "tool", "net", "engine" (levels compared
// exactly, letter case included).
std::vector<ChipDef> defaultChips();

// "<home>/Library/Application Support/brinwex/brinwexd.log", whatever
// BRINWEX_CONFIG_DIR says; empty when the home directory is unknown.
std::string defaultLogPath();
// The same for a given home directory result (empty: unknown).
std::string defaultLogPath(const errors::Result<std::string>& home);

// The result of Init's load command: the newest entries of the file,
// newest first, for the Init that asked for them; problem is set when the
// path holds something other than a regular file (not read, shown in the
// tab).
struct EntriesLoadedMsg {
  std::uint64_t generation = 0;
  std::vector<Entry> entries;
  std::string problem;
};

class Model {
 public:
  // Default chips with "all" selected, LogPath from defaultLogPath, no
  // entries, no follower, drawing with a copy of tokens. tail sets how the
  // follower started by Init behaves.
  explicit Model(const theme::Tokens& tokens, TailOptions tail = {});
  Model(const Model&) = delete;
  Model& operator=(const Model&) = delete;
  Model(Model&&) = default;
  Model& operator=(Model&&) = default;
  // Closes the follower.
  ~Model();

  // Loads the file in a command and starts following it (once; a later
  // Init keeps the follower unless Stop closed it): returns the load, the
  // wait for the next batch and the 1-second age tick, in that order.
  // Without a LogPath only the age tick. However often it is called (each
  // visit of the tab), one wait and one tick chain run at a time: a later
  // Init adds the wait only for a new follower and the tick only when none
  // is pending. The model is driven by one program: a tick or wait that
  // program stopped is not started again.
  tui::Cmd Init();
  // EntriesLoadedMsg (of the latest Init), EntriesAppendedMsg and
  // TailAgeTickMsg; every other message is ignored (no command).
  tui::Cmd Update(const tui::Msg& msg);
  // A key as tui names it; true when consumed. Sets LastAction (one of the
  // Action... words).
  bool HandleKey(std::string_view key);
  // Exactly height lines of width cells.
  std::string View(int width, int height) const;
  // "j/k" scroll, "/" filter (clear while editing), "h/l" chip, "live".
  std::vector<components::KeyHint> FooterHints() const;

  // Replaces the entries, sorted newest first (stable: equal times keep
  // their order). No cap here.
  void SetEntries(std::vector<Entry> entries);
  // The entries, newest first.
  const std::vector<Entry>& Entries() const { return entries_; }
  // Stops following (closes the follower's handle).
  void Stop();

  // The entries that pass the selected chip and the filter, newest first.
  std::vector<const Entry*> filteredEntries() const;
  // The newest entry's time; zero when there is none.
  const types::Time& LastTs() const { return lastTs_; }
  // The follower, or null before the first Init.
  const std::shared_ptr<TailHandle>& Tail() const { return tail_; }
  // Selects chip i modulo the number of chips.
  void setActiveChip(int i);

 private:
  theme::Tokens tokens_;
  std::vector<Entry> entries_;

 public:
  std::string Filter;         // the substring filter, kept when editing ends
  bool FilterActive = false;  // keys go into Filter
  std::string LastAction;     // the last key action, for the host
  std::string LogPath;        // empty when the home directory is unknown

 private:
  std::vector<ChipDef> chips_;

 public:
  int ActiveChip = 0;
  std::function<bool(const Entry&)> ChipFilter;  // absent: every entry passes
  std::chrono::nanoseconds TailAge{0};           // newest entry to the last age tick

 private:
  void appendEntries(std::vector<Entry> batch);
  std::string renderTailFooter(int width) const;

  types::Time lastTs_;
  std::shared_ptr<TailHandle> tail_;
  TailOptions tailOptions_;
  std::uint64_t loadGeneration_ = 0;
  std::uint64_t follower_ = 0;   // numbers the followers started
  std::uint64_t waitingOn_ = 0;  // the follower a wait is out for (0: none)
  bool tickPending_ = false;     // an age tick is out
  std::string problem_;          // what the last load found instead of a file
};

Model NewModel(const theme::Tokens& tokens);

// ---- Drawing helpers (pure; fields from the log pass through
// tui::Sanitize here).

// "ERROR" "✗ ERROR", "WARN" "⚠ WARN", "DEBUG" "· DEBUG", "SUCCESS" "✓ OK",
// anything else "ℹ INFO"; key is the semantic style key ("level.error").
struct LevelGlyph {
  std::string_view text;
  std::string_view key;
};
LevelGlyph levelGlyph(std::string_view level);

// The needle (already trimmed and lower-cased) in the lower-cased Message,
// Source or Level, or SessionID or Tool when not empty.
bool entryMatchesNeedle(const Entry& e, std::string_view needle);
// "1.5M", "12k", "999".
std::string humanTokens(std::int64_t n);
// "<session> · 1.5M tokens · $0.40", "latency 250ms", or "".
std::string contextTail(const Entry& e);
// The source, "brinwexd" when empty: mint for "engine:"/"tool:", lemon for
// "api."/".com"/".ai", else subtext0; plain under NoColor.
std::string sourceStyled(const theme::Tokens& t, const Entry& e);
// One entry as one line of width cells: "15:04:05.000 <glyph> <source>
// <message>" and the context at the right edge when it fits. Only the
// start of each field that can show in width cells is sanitised and
// measured, whatever the field's length.
std::string renderEntry(const theme::Tokens& t, const Entry& e, int width);
// The start of a raw field from the log that can show in w cells: at most
// 16 bytes a cell (wider than any sanitised character; room for combining
// marks), cut back to the start of a UTF-8 sequence. What a terminal
// would show of the field in w cells is shown of this part too.
std::string_view shownPart(std::string_view raw, int w);
// s cut to w cells (escape-aware, no marker); "" for w <= 0.
std::string trimDisplayWidth(std::string_view s, int w);
// line (width l) padded with spaces or cut to w cells.
std::string clipOrPad(std::string_view line, int l, int w);
// Exactly max(h, 1) lines of max(w, 1) cells.
std::string padBlock(std::string_view text, int w, int h);

}  // namespace brinwex::logs
