/*
 * Holds the Dashboard tab's state and turns it into text. Service answers enter through Apply,
 * which hands each variant to its setter; the setters only store values, error texts and the
 * loading flag, and only SetAccount can return a command. Drawing is const and recomputes
 * everything from the stored state. ViewBlock pads renderBodyBlock to the requested height, and
 * the body stacks the greeting, the statistics box (with the account panel beside it when wide
 * enough), the weekly box and the status line. The clock-driven status text comes from
 * activityAge, using the last forwarded time and the injectable clock, and ClockTextChangesIn
 * reports when that text next changes.
 */
#include "ui/dashboard/model.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <utility>

#include "tui/sanitize.hpp"
#include "tui/style_layout.hpp"
#include "tui/width.hpp"
#include "ui/components/widgets.hpp"
#include "ui/dashboard/format.hpp"

namespace brinwex::dashboard {

namespace {

// Placeholder for every cell whose figures have not arrived.
constexpr std::string_view kDash = "—";
// How long after the last activity the status line still says "live".
constexpr std::int64_t kLiveSeconds = 60;

// a + b without signed overflow: sums of service counters saturate.
std::int64_t addSat(std::int64_t a, std::int64_t b) {
  std::int64_t r = 0;
  // Overflow is only possible when a and b share a sign, so the sign of b picks the limit: max + 1
  // stays max.
  if (__builtin_add_overflow(a, b, &r)) {
    return b > 0 ? std::numeric_limits<std::int64_t>::max() : std::numeric_limits<std::int64_t>::min();
  }
  return r;
}

template <class F>
std::int64_t sumAgents(const types::StatsSnapshot& s, F field) {
  std::int64_t total = 0;
  // An empty agent list sums to 0.
  for (const auto& a : s.Agents) total = addSat(total, field(a));
  return total;
}

std::string hitRateCell(const std::optional<types::GetHeroMetricsResult>& hero, bool today) {
  if (!hero) return std::string(kDash);
  const auto& rate = today ? hero->Cache.Today.HitRate : hero->Cache.Lifetime.HitRate;
  if (!rate) return std::string(kDash);
  // The rate is scaled by 100 and rounded: 0.4567 gives 45.67, so "46%".
  return std::to_string(roundHalfAway(*rate * 100)) + "%";
}

}  // namespace

std::int64_t sumCalls(const types::StatsSnapshot& s) {
  return sumAgents(s, [](const types::AgentStatsBlock& a) { return a.Calls; });
}
std::int64_t sumTokensInPost(const types::StatsSnapshot& s) {
  return sumAgents(s, [](const types::AgentStatsBlock& a) { return a.TokensInPost; });
}
std::int64_t sumTokensOut(const types::StatsSnapshot& s) {
  return sumAgents(s, [](const types::AgentStatsBlock& a) { return a.TokensOut; });
}
std::int64_t sumEngineSavings(const types::StatsSnapshot& s) {
  std::int64_t total = 0;
  for (const auto& e : s.PerEngine) {
    // Entries with an empty engine name or "none" add nothing.
    if (e.Engine.empty() || e.Engine == "none") continue;
    total = addSat(total, e.TokensSaved);
  }
  return total;
}

double engineOnlyBonusMinutes(const types::StatsSnapshot* snap, const types::CacheBlock& cache,
                              const types::RunwayBlock& runway) {
  // An absent snapshot counts as no engine savings.
  const double s = snap != nullptr ? double(sumEngineSavings(*snap)) : 0.0;
  const double e = double(cache.EffectiveSavingsTokens);
  // This guard also covers a zero, negative or NaN denominator. Example: 90 bonus minutes, E =
  // 300, S = 100 gives 90 * 100 / 400 = 22.5.
  if (!(e + s > 0)) return 0;
  return runway.BonusMinutes * s / (e + s);
}

std::vector<components::KeyHint> Model::FooterHints() const { return {{"r", "refresh"}}; }

void Model::SetData(const types::GetHeroMetricsResult& hero) {
  hero_ = hero;
  // A success clears the earlier failure, so the status line stops reporting it.
  heroErr_.clear();
  loading_ = false;
}

void Model::SetError(std::string text) {
  heroErr_ = std::move(text);
  loading_ = false;
}

void Model::SetStats(const types::Window& window, const types::StatsSnapshot& snap) {
  // A window other than today or lifetime is not stored, but it still clears the error and ends
  // loading below.
  if (window == types::WindowToday) {
    statsToday_ = snap;
  } else if (window == types::WindowLifetime) {
    statsLife_ = snap;
  }
  statsErr_.clear();
  loading_ = false;
}

void Model::SetStatsError(std::string text) {
  statsErr_ = std::move(text);
  loading_ = false;
}

void Model::SetWeeklyUsage(const types::GetWeeklyUsageResult& weekly) { weekly_ = weekly; }

void Model::SetLastForwardedAt(std::optional<types::Time> at, const std::string& sessionID) {
  lastForwardedAt_ = at;
  // An empty session id keeps the previous one on the account panel.
  if (!sessionID.empty()) daemonSessionID_ = sessionID;
}

tui::Cmd Model::SetAccount(const types::Account& account) {
  account_ = account;
  // account_ is already replaced, so signedIn tests the new account; a repeat of the same e-mail,
  // or any account after the intro has shown, reads nothing.
  if (introShown_ || !signedIn() || introReadFor_ == account.Email) return {};
  // The e-mail is recorded before the read, so the file is read once per address whatever the
  // answer.
  introReadFor_ = account.Email;
  if (welcomeIntroSeen(env_)) return {};
  introShown_ = true;
  // The flag is written as soon as the intro is chosen; introShown_ keeps the intro on screen for
  // this run.
  return markIntroSeenCmd();
}

tui::Cmd Model::Apply(const components::ServiceData& data) {
  // Only the two account variants return a command; any variant not listed falls through to an
  // empty one.
  if (const auto* hero = std::get_if<components::HeroMetricsSeen>(&data)) {
    SetData(hero->Result);
  } else if (const auto* heroErr = std::get_if<components::HeroMetricsFailed>(&data)) {
    SetError(heroErr->Err);
  } else if (const auto* stats = std::get_if<components::WindowStatsSeen>(&data)) {
    SetStats(stats->Window, stats->Snap);
  } else if (const auto* statsErr = std::get_if<components::WindowStatsFailed>(&data)) {
    SetStatsError(statsErr->Err);
  } else if (const auto* last = std::get_if<components::LastForwardedSeen>(&data)) {
    SetLastForwardedAt(last->AsOf, last->DaemonSessionID);
  } else if (const auto* weekly = std::get_if<components::WeeklyUsageSeen>(&data)) {
    SetWeeklyUsage(weekly->Result);
  } else if (const auto* account = std::get_if<components::AccountSeen>(&data)) {
    return SetAccount(account->Result.Account);
  } else if (const auto* switched = std::get_if<components::OrgSwitched>(&data)) {
    return SetAccount(switched->Account);
  } else if (const auto* link = std::get_if<components::LinkSeen>(&data)) {
    SetConnected(link->Up);
  }
  return {};
}

// Weekly usage and the account do not count, so they alone do not hide the "loading…" or "no data
// yet" status.
bool Model::hasAnyData() const { return hero_ || statsToday_ || statsLife_; }

bool Model::signedIn() const { return account_ && !account_->Email.empty(); }

tui::Cmd Model::markIntroSeenCmd() const {
  // env and the shared writer are captured by value, so the command does not refer back to this
  // Model; it writes nothing when no flag path exists and yields no message.
  return [env = env_, writer = welcomeWriter_]() -> std::optional<tui::Msg> {
    if (auto path = welcomeIntroFlagPath(env)) writer->Mark(*path);
    return std::nullopt;
  };
}

std::vector<StatRow> Model::statsRows() const {
  // Null pointers stand for windows not yet received, so cell and runway print the dash for them.
  const types::StatsSnapshot* today = statsToday_ ? &*statsToday_ : nullptr;
  const types::StatsSnapshot* life = statsLife_ ? &*statsLife_ : nullptr;
  auto cell = [](const types::StatsSnapshot* s, auto format) { return s != nullptr ? format(*s) : std::string(kDash); };
  auto runway = [&](bool forToday) {
    if (!hero_) return std::string(kDash);
    // Each window pairs its own snapshot with its own cache and runway blocks.
    if (forToday) return formatBonusRunway(engineOnlyBonusMinutes(today, hero_->Cache.Today, hero_->Runway.Today));
    return formatBonusRunway(engineOnlyBonusMinutes(life, hero_->Cache.Lifetime, hero_->Runway.Lifetime));
  };
  auto runs = [](const types::StatsSnapshot& s) { return components::formatCount(sumCalls(s)); };
  auto in = [](const types::StatsSnapshot& s) { return formatTokens(sumTokensInPost(s)); };
  auto out = [](const types::StatsSnapshot& s) { return formatTokens(sumTokensOut(s)); };
  return {
      {"Runs", cell(today, runs), cell(life, runs)},
      {"Input tokens", cell(today, in), cell(life, in)},
      {"Output tokens", cell(today, out), cell(life, out)},
      {"Cache hit rate", hitRateCell(hero_, true), hitRateCell(hero_, false)},
      {"Bonus runway", runway(true), runway(false)},
  };
}

std::string Model::renderStatsBox(int width) const {
  const theme::Tokens& t = tokens_;
  const int w = std::max(width, 32);
  const int room = std::max(w - 6, 1);
  // The value column is 14 cells once room reaches 52, else half of what the 24-cell label leaves,
  // with a floor of 8. Example: width 50 gives room 44 and v = 10.
  const int v = room >= 52 ? 14 : std::max((room - 24) / 2, 8);
  // The label column is 24 cells; where a row of 24 + (v + 4) + v cells
  // would not fit the room it gives up cells (down to 15, one more than the
  // longest label), so that each row stays on one line.
  int label = 24;
  // Continuing the example, 24 + 14 + 10 = 48 exceeds 44, so label = clamp(20, 15, 24) = 20.
  if (label + (v + 4) + v > room) label = std::clamp(room - (v + 4) - v, 15, 24);

  std::vector<std::string> lines;
  // The today column is v + 4 wide, so its extra 4 cells separate it from the lifetime column.
  lines.push_back(tui::spaces(label) + t.Subtext0.Render(tui::padRight("Today", v + 4)) +
                  t.Subtext0.Render(tui::padRight("Lifetime", v)));
  lines.emplace_back();
  const auto rows = statsRows();
  for (std::size_t i = 0; i < rows.size(); ++i) {
    // A blank line separates rows, with none before the first.
    if (i > 0) lines.emplace_back();
    lines.push_back(t.Subtext0.Render(tui::padRight(rows[i].label, label)) +
                    t.Text.Render(tui::padRight(rows[i].today, v + 4)) +
                    t.Text.Render(tui::padRight(rows[i].lifetime, v)));
  }
  return components::renderBox(lines, w, t);
}

std::string Model::renderInfoPanel(int width, int height) const {
  const theme::Tokens& t = tokens_;
  const int w = std::max(width, 12);
  const int h = std::max(height, 12);
  // Values longer than w - 20 cells are cut by truncateValue.
  const int valueWidth = std::max(w - 20, 1);

  auto orDash = [](const std::string& s) { return s.empty() ? std::string(kDash) : tui::Sanitize(s); };
  std::string org(kDash);
  if (account_) {
    // The organization shown is the entry whose ID equals ActiveOrgID; with no match it stays a
    // dash.
    for (const auto& o : account_->Orgs) {
      if (o.ID == account_->ActiveOrgID) {
        org = tui::Sanitize(o.Name);
        break;
      }
    }
  }
  const std::pair<const char*, std::string> rows[] = {
      {"Version", orDash(buildVersion_)},
      {"Session ID", orDash(daemonSessionID_)},
      {"Email", account_ ? orDash(account_->Email) : std::string(kDash)},
      {"Organization", org},
  };

  std::vector<std::string> lines = {t.Text.Bold().Render("Account"), ""};
  for (const auto& [label, value] : rows) {
    lines.push_back(t.Subtext0.Render(tui::padRight(label, 14)) + t.Text.Render(tui::truncateValue(value, valueWidth)));
    lines.emplace_back();
  }
  // Drops the blank line added after the last row.
  lines.pop_back();
  // Pads with empty lines, or cuts, to exactly h - 4 lines.
  lines.resize(std::size_t(h - 4));
  return components::renderBox(lines, w, t);
}

std::string Model::renderWelcome(const std::string& indent) const {
  if (!signedIn()) return "";
  const theme::Tokens& t = tokens_;
  const std::string& email = account_->Email;
  const auto at = email.find('@');
  // The part before '@' is used; an address without '@', or starting with it, shows whole.
  const std::string name = (at != std::string::npos && at != 0) ? email.substr(0, at) : email;
  return indent + t.Subtext0.Render("Welcome back, ") + t.Mint.Bold().Render(tui::Sanitize(name));
}

std::string Model::renderStrapline(int width) const {
  const theme::Tokens& t = tokens_;
  // A lost link takes precedence over every other status.
  if (!connected_) return tui::centerLine(t.Dim.Render("⚠ connection lost · retrying"), width);
  const std::optional<std::int64_t> age = activityAge();
  if (!age) {
    // With figures on screen but no activity time, the status line is empty.
    if (hasAnyData()) return "";
    std::string text;
    // Both requests must have failed to show an error here; one failure alone falls through to the
    // loading or empty wording.
    if (!heroErr_.empty() && !statsErr_.empty()) {
      text = "⚠ " + tui::Sanitize(heroErr_) + " · retrying";
    } else if (loading_) {
      text = "loading…";
    } else {
      text = "no data yet";
    }
    return tui::centerLine(t.Dim.Render(text), width);
  }
  if (*age < kLiveSeconds) return tui::centerLine(t.Mint.Bold().Render("live"), width);
  return tui::centerLine(t.Subtext0.Render("idle") + t.Dim.Render(" · last activity " + formatAgo(*age)), width);
}

std::optional<std::int64_t> Model::activityAge() const {
  // A zero time is treated like an absent one.
  if (!lastForwardedAt_ || lastForwardedAt_->IsZero()) return std::nullopt;
  const types::Time now = now_ ? now_() : types::Time::Now();
  // Negative ages from a time ahead of the clock read as 0.
  return std::max<std::int64_t>(std::chrono::duration_cast<std::chrono::seconds>(now.Sub(*lastForwardedAt_)).count(),
                                0);
}

std::string Model::ClockText() const {
  if (!connected_) return "";
  const std::optional<std::int64_t> age = activityAge();
  if (!age) return "";
  if (*age < kLiveSeconds) return "live";
  return "idle · last activity " + formatAgo(*age);
}

std::optional<std::chrono::milliseconds> Model::ClockTextChangesIn() const {
  using std::chrono::hours;
  using std::chrono::minutes;
  using std::chrono::nanoseconds;
  if (!connected_) return std::nullopt;
  if (!lastForwardedAt_ || lastForwardedAt_->IsZero()) return std::nullopt;
  const types::Time now = now_ ? now_() : types::Time::Now();
  const nanoseconds elapsed = now.Sub(*lastForwardedAt_);
  // An age in the future reads as none until it has passed.
  const nanoseconds next = elapsed < hours(1)
                               ? nanoseconds(std::chrono::floor<minutes>(std::max(elapsed, nanoseconds(0))) + minutes(1))
                               : nanoseconds(std::chrono::floor<hours>(elapsed) + hours(1));
  // Rounded up to whole milliseconds so a wake-up cannot land before the change. Example: 90 s
  // elapsed gives next = 2 min and 30000 ms; 2 h 10 min gives next = 3 h and 50 min.
  return std::chrono::ceil<std::chrono::milliseconds>(next - elapsed);
}

std::string Model::renderBody(int width) const { return renderBodyBlock(width).Join(); }

tui::Block Model::renderBodyBlock(int width) const {
  const int W = std::max(width, 12);
  // The content never grows past 120 cells, however wide the terminal.
  const int inner = std::min(W - 4, 120);
  // Side by side, the panel takes 50 cells plus a 2-cell gap, so at inner = 88 the statistics box
  // gets 36.
  const bool sideBySide = inner >= 88;
  const std::string stats = renderStatsBox(sideBySide ? inner - 52 : inner);
  std::string top = stats;
  if (sideBySide) {
    // The panel takes the statistics box's height so that both boxes end on the same line.
    const std::string info = renderInfoPanel(50, tui::Height(stats));
    top = tui::JoinHorizontal({stats, "  ", info}, tui::Top);
  }
  const std::string content = top + "\n\n" + renderWeeklyUsageBox(inner);
  // Indents the greeting by half the side margin plus 3 cells.
  const std::string indent = tui::spaces((W - inner) / 2 + 3);

  tui::Block lines;
  const std::string greeting = renderWelcome(indent);
  // The greeting, and any intro, appear only for a signed-in account with an e-mail.
  if (!greeting.empty()) {
    lines.PushText(greeting);
    // Once shown, the intro stays for the rest of the run; the flag file
    // written when it was decided keeps it from later runs.
    if (introShown_) lines.PushText(welcomeIntroText(indent, tokens_));
    lines.Push("", 0);
  }
  // The stacked boxes are centred in W cells below the greeting.
  tui::centerLines(tui::Block::Measure(content), W, lines);
  lines.Push("", 0);
  lines.PushText(renderStrapline(W));
  // The extra notice shows only while both the hero and the statistics requests are failing.
  if (!heroErr_.empty() && !statsErr_.empty()) {
    lines.Push("", 0);
    lines.PushText(tui::centerLine(tokens_.Subtext0.Faint().Render("⚠ connection issue · auto-retrying"), W));
  }
  return lines;
}

std::string Model::View(int width, int height) const { return ViewBlock(width, height).Join(); }

tui::Block Model::ViewBlock(int width, int height) const {
  const int w = std::max(width, 1);
  const int h = std::max(height, 1);
  tui::Block body = renderBodyBlock(w);
  tui::Block out;
  const int n = int(body.Height());
  if (n < h) {
    // Half the spare height goes above the body. Example: height 30 and 20 body lines give 5 blank
    // lines on top and 5 below.
    for (int i = 0; i < (h - n) / 2; ++i) out.Push(tui::spaces(w), w);
  }
  for (tui::Line& line : body.Lines()) {
    // Body lines beyond the height are dropped.
    if (int(out.Height()) >= h) break;
    if (line.width < w) {
      // Narrower lines are padded to w; wider ones are left as they are.
      line.text.append(std::size_t(w - line.width), ' ');
      line.width = w;
    }
    out.Push(std::move(line.text), line.width);
  }
  while (int(out.Height()) < h) out.Push(tui::spaces(w), w);
  return out;
}

}  // namespace brinwex::dashboard
