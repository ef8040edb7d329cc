// The log viewer's state: chips, keys, loading, merging of batches and the
// age tick. Drawing is in view.cpp.
#include "ui/logs/model.hpp"

#include <algorithm>
#include <cctype>

#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/config/paths.hpp"

namespace brinwex::logs {
namespace {

std::string_view trimAscii(std::string_view s) {
  const auto space = [](char c) { return c == ' ' || (c >= '\t' && c <= '\r'); };
  while (!s.empty() && space(s.front())) s.remove_prefix(1);
  while (!s.empty() && space(s.back())) s.remove_suffix(1);
  return s;
}

// Stable sort newest first, by position as the tie-break.
void sortNewestFirst(std::vector<Entry>& entries) {
  // Only timestamps are compared, so entries with equal times keep their incoming order; callers
  // set that order (the load returns file order among equals, appendEntries puts the new batch
  // first).
  std::stable_sort(entries.begin(), entries.end(),
                   [](const Entry& a, const Entry& b) { return a.Timestamp.Compare(b.Timestamp) > 0; });
}

}  // namespace

std::vector<ChipDef> defaultChips() {
  return {
      {"all", [](const Entry&) { return true; }},
      {"info", [](const Entry& e) { return e.Level == LevelInfo; }},
      {"warn", [](const Entry& e) { return e.Level == LevelWarn; }},
      {"err", [](const Entry& e) { return e.Level == LevelError; }},
      {"tool", [](const Entry& e) { return !e.Tool.empty() || e.Source.starts_with("tool:"); }},
      {"net",
       [](const Entry& e) {
         // A source counts as network when it has an "api." or URL prefix, or any dot outside the
         // "engine:" and "tool:" kinds: "example.com" passes, "engine:x.y" does not.
         const std::string& s = e.Source;
         if (s.empty()) return false;
         if (s.starts_with("api.") || s.starts_with("http://") || s.starts_with("https://")) return true;
         return s.find('.') != std::string::npos && !s.starts_with("engine:") && !s.starts_with("tool:");
       }},
      {"engine", [](const Entry& e) { return e.Source.starts_with("engine:"); }},
  };
}

std::string defaultLogPath(const errors::Result<std::string>& home) {
  // An error or an empty home yields "", which makes Init skip both the load and the follower.
  if (!home || home->empty()) return "";
  std::string p = *home;
  for (const char* piece : {"Library", "Application Support", "brinwex", "brinwexd.log"}) {
    p = base::JoinPath(p, piece);
  }
  return p;
}

std::string defaultLogPath() { return defaultLogPath(config::UserHomeDir()); }

Model::Model(const theme::Tokens& tokens, TailOptions tail)
    : tokens_(tokens), LogPath(defaultLogPath()), chips_(defaultChips()), tailOptions_(tail) {
  // Besides the index, this sets ChipFilter to the "all" predicate, so a new model filters
  // nothing.
  setActiveChip(0);
}

Model::~Model() { Stop(); }

Model NewModel(const theme::Tokens& tokens) { return Model(tokens); }

void Model::Stop() {
  // tail_ is null until the first Init has a LogPath.
  if (tail_) (void)tail_->Close();  // stopping never fails
}

void Model::SetEntries(std::vector<Entry> entries) {
  entries_ = std::move(entries);
  sortNewestFirst(entries_);
}

void Model::appendEntries(std::vector<Entry> batch) {
  if (batch.empty()) return;
  // The batch first, so that among equal times it comes above the entries
  // already held; the stable sort keeps that.
  batch.reserve(batch.size() + entries_.size());
  // The entries already held go after the batch, so the stable sort ranks the batch above them on
  // equal times; then the cap keeps only the newest kMaxEntries.
  for (Entry& e : entries_) batch.push_back(std::move(e));
  sortNewestFirst(batch);
  if (batch.size() > kMaxEntries) batch.resize(kMaxEntries);
  entries_ = std::move(batch);
  lastTs_ = entries_.empty() ? types::Time() : entries_.front().Timestamp;
}

tui::Cmd Model::Init() {
  std::vector<tui::Cmd> cmds;
  if (!LogPath.empty()) {
    // The whole file is read in a command: a large log never holds up the
    // loop. Only the newest load is applied.
    const std::uint64_t generation = ++loadGeneration_;
    // The command captures its own generation; Update drops any result whose generation is no
    // longer the latest, so an older, slower load never overwrites a newer one.
    cmds.push_back([path = LogPath, generation]() -> std::optional<tui::Msg> {
      errors::Error notRegular;
      std::vector<Entry> entries = readLogFile(path, kMaxEntries, &notRegular);
      return tui::Msg(EntriesLoadedMsg{generation, std::move(entries), notRegular ? notRegular.Text() : ""});
    });
    // A later Init keeps the follower; one closed by Stop is started again.
    if (!tail_ || tail_->Closed()) {
      tail_ = newTailHandle(LogPath, tailOptions_);
      // A new follower number makes any wait still out on the old follower stale, and lets the
      // check below start a fresh wait.
      ++follower_;
    }
    if (waitingOn_ != follower_) {
      cmds.push_back(tailCmd(tail_->ch, follower_));
      waitingOn_ = follower_;
    }
  }
  // tickPending_ is never cleared here: each tick's Update returns the next tick, so the one chain
  // keeps running.
  if (!tickPending_) {
    cmds.push_back(tailAgeTickCmd());
    tickPending_ = true;
  }
  return tui::Batch(std::move(cmds));
}

tui::Cmd Model::Update(const tui::Msg& msg) {
  if (const auto* loaded = msg.Get<EntriesLoadedMsg>()) {
    if (loaded->generation != loadGeneration_) return {};
    // msg is const, so the loaded entries are copied, then sorted again.
    SetEntries(loaded->entries);
    problem_ = loaded->problem;
    lastTs_ = entries_.empty() ? types::Time() : entries_.front().Timestamp;
    return {};
  }
  if (const auto* appended = msg.Get<EntriesAppendedMsg>()) {
    appendEntries(appended->entries);
    // Only the wait on the current follower goes on; one left from a
    // follower that was replaced ends here.
    if (!tail_ || appended->follower != waitingOn_) return {};
    return tailCmd(tail_->ch, follower_);
  }
  if (const auto* tick = msg.Get<TailAgeTickMsg>()) {
    // With no entries the age stays zero rather than the time since the epoch.
    TailAge = lastTs_.IsZero() ? std::chrono::nanoseconds(0) : types::Time::FromSystemClock(tick->time).Sub(lastTs_);
    return tailAgeTickCmd();
  }
  return {};
}

void Model::setActiveChip(int i) {
  const int n = static_cast<int>(chips_.size());
  if (n == 0) return;
  // Wraps in both directions: i = -1 with 7 chips gives ((-1 % 7) + 7) % 7 = 6, the last chip.
  ActiveChip = ((i % n) + n) % n;
  ChipFilter = chips_[std::size_t(ActiveChip)].Predicate;
}

bool Model::HandleKey(std::string_view key) {
  const bool oneByte = key.size() == 1;
  if (key == "/") {
    FilterActive = !FilterActive;
    LastAction = ActionToggleFilter;
    return true;
  }
  // Escape first leaves filter editing (dropping the text), then resets the chip; only when
  // neither applies does the host get the key.
  if (key == "esc") {
    if (FilterActive) {
      FilterActive = false;
      Filter.clear();
      LastAction = ActionClearFilter;
      return true;
    }
    if (ActiveChip != 0) {
      setActiveChip(0);
      LastAction = ActionClearChip;
      return true;
    }
    return false;
  }
  // While editing, "h" and "l" fall through to the filter and are typed into it.
  if ((key == "h" || key == "left") && !FilterActive) {
    setActiveChip(ActiveChip - 1);
    LastAction = ActionChipPrev;
    return true;
  }
  if ((key == "l" || key == "right") && !FilterActive) {
    setActiveChip(ActiveChip + 1);
    LastAction = ActionChipNext;
    return true;
  }
  if (key == "backspace" && FilterActive && !Filter.empty()) {
    Filter.pop_back();
    LastAction = ActionFilterBackspace;
    return true;
  }
  // Digit d jumps to chip d-1 only when d is at most the chip count; with 7 chips "8" and "9" are
  // not consumed.
  if (oneByte && key[0] >= '1' && key[0] <= '9' && !FilterActive && key[0] - '0' <= int(chips_.size())) {
    setActiveChip(key[0] - '1');
    LastAction = ActionChipJump;
    return true;
  }
  // Any single-byte key, "j" and "k" included, extends the filter while editing; named keys such
  // as "left" are not consumed.
  if (oneByte && FilterActive) {
    Filter += key;
    LastAction = ActionFilterExtend;
    return true;
  }
  return false;
}

std::vector<components::KeyHint> Model::FooterHints() const {
  return {
      {"j/k", "scroll"},
      {"/", FilterActive ? "clear" : "filter"},
      {"h/l", "chip"},
      {"live", ""},
  };
}

bool entryMatchesNeedle(const Entry& e, std::string_view needle) {
  // ASCII case folding in place: no copy of each field for every view.
  const auto fold = [](char c) { return static_cast<char>(std::tolower(static_cast<unsigned char>(c))); };
  const auto has = [&](std::string_view field) {
    // The needle must already be lower-cased: only the field's bytes are folded before comparing,
    // at each start position in turn.
    if (needle.size() > field.size()) return false;
    for (std::size_t i = 0; i + needle.size() <= field.size(); ++i) {
      std::size_t j = 0;
      while (j < needle.size() && fold(field[i + j]) == needle[j]) ++j;
      if (j == needle.size()) return true;
    }
    return false;
  };
  if (has(e.Message) || has(e.Source) || has(e.Level)) return true;
  if (!e.SessionID.empty() && has(e.SessionID)) return true;
  return !e.Tool.empty() && has(e.Tool);
}

std::vector<const Entry*> Model::filteredEntries() const {
  // Trimmed and lower-cased once per call, as entryMatchesNeedle requires; a filter of only white
  // space filters nothing.
  const std::string needle = base::ToLowerASCII(trimAscii(Filter));
  std::vector<const Entry*> out;
  for (const Entry& e : entries_) {
    if (ChipFilter && !ChipFilter(e)) continue;
    if (!needle.empty() && !entryMatchesNeedle(e, needle)) continue;
    out.push_back(&e);
  }
  return out;
}

}  // namespace brinwex::logs
