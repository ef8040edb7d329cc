// The frame: banner, status strip, tab bar, the tab's content (or the open
// modal), toast and footer, the debug panel over the right-hand side, and
// the whole forced to exactly the terminal's size; the too-small notice
// below 100 x 30.
#include <algorithm>
#include <cstdio>

#include "tui/block.hpp"
#include "tui/sanitize.hpp"
#include "tui/style_layout.hpp"
#include "tui/width.hpp"
#include "ui/app/model.hpp"
#include "ui/components/widgets.hpp"
#include "ui/debug/overlay.hpp"
#include "ui/keymap/keymap.hpp"
#include "ui/modals/modals.hpp"

namespace brinwex::app {
namespace {

using tui::joinLines;
using tui::splitLines;

// Maps toast kinds to the toast widget's integer kind: Success is 1, Error is 2, and Info or any
// other value is 0.
int toastWidgetKind(ToastKind k) {
  switch (k) {
    case ToastKind::Success: return 1;
    case ToastKind::Error: return 2;
    case ToastKind::Info: break;
  }
  return 0;
}

}  // namespace

// Returns the text unchanged when it already fits in width cells, and otherwise cuts it with
// tui::Truncate; a width of zero or less gives an empty string, so callers may pass a computed
// width such as left - 1 without checking it.
std::string trimToWidth(const std::string& text, int width) {
  if (width <= 0) return "";
  if (tui::StringWidth(text) <= width) return text;
  return tui::Truncate(text, width);
}

// Measures the text into a Block once, then pads it like a block.
std::string padFrame(const std::string& text, int width, int height) {
  return padFrame(tui::Block::Measure(text), width, height);
}

// Forces a block to exactly width by height cells: rows past the block's end become blank rows,
// wider rows are trimmed, narrower rows are padded with spaces, and lines beyond height are
// dropped. A width or height below 1 counts as 1, and the finished text goes through
// theme::FillBg. For example, at width 100 a row 95 cells wide gets 5 trailing spaces.
std::string padFrame(tui::Block frame, int width, int height) {
  const int w = std::max(width, 1);
  const int h = std::max(height, 1);
  std::vector<tui::Line>& lines = frame.Lines();
  std::size_t bytes = 0;
  for (const tui::Line& l : lines) bytes += l.text.size();
  std::string out;
  // Reserves the block's bytes plus, for each row, room for w padding cells and a newline.
  out.reserve(bytes + static_cast<std::size_t>(h) * (static_cast<std::size_t>(w) + 1));
  for (int i = 0; i < h; ++i) {
    if (i > 0) out += '\n';
    // The block has fewer lines than the frame's height, so this row is w spaces.
    if (i >= static_cast<int>(lines.size())) {
      out.append(static_cast<std::size_t>(w), ' ');
      continue;
    }
    const tui::Line& row = lines[static_cast<std::size_t>(i)];
    // Uses the width stored with the line rather than measuring its text again.
    if (row.width > w) {
      out += trimToWidth(row.text, w);
    } else {
      out += row.text;
      out.append(static_cast<std::size_t>(w - row.width), ' ');
    }
  }
  return theme::FillBg(out);
}

// Centres text in a width by height area with a top margin of (h - n) / 2 and a left margin of
// half of each line's free width, then pads or trims each row to exactly w cells. For example, 3
// lines at h 30 start on row 13, and a 20-cell line at w 100 gets 40 spaces on each side. When n
// exceeds h, top is 0 and the extra lines are dropped.
std::string centerBlock(const std::string& text, int width, int height) {
  const int w = std::max(width, 1);
  const int h = std::max(height, 1);
  const auto lines = splitLines(text);
  const int n = static_cast<int>(lines.size());
  const int top = std::max((h - n) / 2, 0);
  std::vector<std::string> rows;
  rows.reserve(h);
  for (int i = 0; i < h; ++i) {
    if (i < top || i - top >= n) {
      rows.emplace_back(w, ' ');
      continue;
    }
    const std::string& line = lines[i - top];
    // A line wider than w gets a negative free width, which clamps to 0; the line then starts at
    // column 0 and is trimmed below.
    std::string row(std::max((w - tui::StringWidth(line)) / 2, 0), ' ');
    row += line;
    const int rw = tui::StringWidth(row);
    if (rw > w) {
      row = trimToWidth(row, w);
    } else {
      row.append(w - rw, ' ');
    }
    rows.push_back(std::move(row));
  }
  return joinLines(rows);
}

// The labels shown in the tab bar differ from the enum names: Tab::Sessions reads "Engines" and
// Tab::Account reads "Settings". A value not listed falls back to "Dashboard".
std::string tabLabel(Tab tab) {
  switch (tab) {
    case Tab::Dashboard: return "Dashboard";
    case Tab::Sessions: return "Engines";
    case Tab::Account: return "Settings";
    case Tab::Engines: return "Engines (legacy)";
    case Tab::Logs: return "Logs";
  }
  return "Dashboard";
}

// Returns the theme token for each tab's accent colour; Dashboard and any unlisted value get
// "lilac".
std::string tabAccentTokenFor(Tab tab) {
  switch (tab) {
    case Tab::Sessions: return "pink";
    case Tab::Account: return "mint";
    case Tab::Engines: return "sky";
    case Tab::Logs: return "lemon";
    case Tab::Dashboard: break;
  }
  return "lilac";
}

// Banner level: 2 for an expired login or an unreachable service, 1 for a version mismatch or an
// offline or degraded backend, and 0 for any other code.
int bannerLevelForCode(const std::string& code) {
  if (code == "ErrAuthExpired" || code == "ErrDaemonUnreachable") return 2;
  if (code == "ErrVersionMismatch" || code == "BackendStatusOffline" || code == "BackendStatusDegraded") return 1;
  return 0;
}

// The modal takes 60% of the width clamped to 24..60 cells, but never more than width - 2; width
// 100 gives 60. Its height is half the area clamped to 7..16, at most height - 2; a content height
// of 26 gives 13.
int modalWidth(int width) { return std::min(std::clamp(width * 60 / 100, 24, 60), width - 2); }
int modalHeight(int height) { return std::min(std::clamp(height / 2, 7, 16), height - 2); }

// Splits each hint at its first space into key and description, so "r refresh" becomes {"r",
// "refresh"}; a hint with no space becomes a key with an empty description.
std::vector<components::KeyHint> splitFooterHints(const std::vector<std::string>& hints) {
  std::vector<components::KeyHint> out;
  for (const auto& h : hints) {
    const size_t sp = h.find(' ');
    if (sp == std::string::npos) {
      out.push_back({h, ""});
    } else {
      out.push_back({h.substr(0, sp), h.substr(sp + 1)});
    }
  }
  return out;
}

// The notice is centred only when both sizes are positive; otherwise the raw text is returned,
// since there is no area to centre in. snprintf truncates anything past the 160-byte buffer.
std::string AppModel::renderTerminalTooSmall(int width, int height) const {
  char buf[160];
  std::snprintf(buf, sizeof buf, "Terminal too small.\nbrinwex needs at least %d×%d.\nCurrent: %d×%d.", kMinFrameWidth,
                kMinFrameHeight, width, height);
  if (width > 0 && height > 0) return centerBlock(buf, width, height);
  return buf;
}

std::string AppModel::StatusStripBar(int width) const {
  return components::NewStatusStrip(theme_).Version(version_).Mode("local").Render(width);
}

// The spinner shows only once the pending state has lasted 500 ms, and its frame index is the
// elapsed time divided by kSpinnerInterval. The text is returned with its cell width so the tab
// bar can leave room for it.
std::pair<std::string, int> AppModel::pendingSpinnerSuffix() const {
  const auto since = pendingSince();
  if (!since) return {"", 0};
  const auto elapsed = now() - *since;
  if (elapsed < std::chrono::milliseconds(500)) return {"", 0};
  const int frame = static_cast<int>(elapsed / kSpinnerInterval);
  std::string s = components::NewSpinner(theme_).Color(theme_.Hex("lilac")).Frame(frame).Render();
  s += theme_.NoColor ? std::string(" loading…") : theme_.Subtext0.Render(" loading…");
  return {s, tui::StringWidth(s)};
}

// Renders the tabs in the width left after the spinner (at least 1 cell), then appends the spinner
// to the right.
std::string AppModel::TabBar(int width) const {
  std::vector<components::TabSpec> specs;
  for (const auto& t : Tabs) specs.push_back({tabLabel(t), theme_.Hex(tabAccentTokenFor(t))});
  auto [suffix, sw] = pendingSpinnerSuffix();
  std::string bar = components::NewTabBar(theme_)
                        .Tabs(std::move(specs))
                        .Active(ActiveTab)
                        .NavFocused(NavFocused)
                        .Render(std::max(1, width - sw));
  if (sw != 0) bar += suffix;
  return bar;
}

// Hints come only from an existing model of a valid active tab; an out-of-range index or a tab
// with no model yet gives nullopt.
std::optional<std::vector<components::KeyHint>> AppModel::activeTabFooterHints() const {
  if (ActiveTab < 0 || ActiveTab >= static_cast<int>(Tabs.size())) return std::nullopt;
  const Tab t = Tabs[ActiveTab];
  // Never creates a model: the content does that.
  if (!hasTabModel(t)) return std::nullopt;
  return tabRef(t).FooterHints();
}

// Falls back to the model's Footer.Hints when the tab offers no hints or an empty list.
std::string AppModel::FooterBar(int width) const {
  auto hints = activeTabFooterHints();
  std::vector<components::KeyHint> keys;
  if (hints && !hints->empty()) {
    keys = std::move(*hints);
  } else {
    keys = splitFooterHints(Footer.Hints);
  }
  return components::NewFooter(theme_).JumpRange(static_cast<int>(Tabs.size())).TabKeys(std::move(keys)).Render(width);
}

std::string AppModel::BannerBar(int width) const {
  if (!Banner.Visible) return "";
  return components::NewBanner(theme_).Level(bannerLevelForCode(Banner.Code)).Copy(Banner.Copy).Render(width);
}

// Only the oldest toast is drawn; esc removes that one.
std::string AppModel::ToastBar(int width) const {
  if (Toasts.empty()) return "";
  const Toast& t = Toasts.front();
  return components::NewToast(theme_).Kind(toastWidgetKind(t.Kind)).Copy(t.Body).Render(width);
}

std::string AppModel::renderTabContent(int width, int height) const { return tabRef(tab()).View(width, height); }

tui::Block AppModel::renderTabContentBlock(int width, int height) const {
  return tabRef(tab()).ViewBlock(width, height);
}

// Fills the body, accent and hint for each known modal kind; any other kind gets default content.
// In the organization list, the focused row's "▸ " marker takes precedence over the active
// organization's "• ".
AppModel::ModalContent AppModel::modalContent(const Modal& modal) const {
  ModalContent c;
  if (modal.Kind == ModalHelp) {
    c.body = keymap::HelpColumns();
    c.accent = modals::AccentMauve(theme_);
    c.hint = "[esc] close";
  } else if (modal.Kind == ModalVersion) {
    c.body = {"Build version"};
    c.accent = modals::AccentMauve(theme_);
    c.hint = "[esc] close";
  } else if (modal.Kind == ModalSwitchOrg) {
    const auto& acct = reportedAccount_;
    if (acct.Orgs.empty()) {
      c.body = {"  (no organizations on file)"};
      c.hint = "[esc] cancel";
    } else {
      for (size_t i = 0; i < acct.Orgs.size(); ++i) {
        const auto& org = acct.Orgs[i];
        std::string marker = "  ";
        if (static_cast<int>(i) == switchOrgFocus_) {
          marker = "▸ ";
        } else if (org.ID == acct.ActiveOrgID) {
          marker = "• ";
        }
        c.body.push_back(marker + tui::Sanitize(org.Name));
      }
      c.hint = "[↑/↓] select  [enter] confirm  [esc] cancel";
    }
    c.accent = modals::AccentGreen(theme_);
  } else if (modal.Kind == ModalEngineDetails) {
    c.body = {"Engine details", ""};
    c.accent = modals::AccentSky(theme_);
    c.hint = "[space] toggle  [esc] close";
  } else if (modal.Kind == ModalPaymentRedirect) {
    c.body = {"Open in browser:", tui::Sanitize(modal.Title)};
    c.accent = modals::AccentGreen(theme_);
    c.hint = "[enter] open  [esc] cancel";
  }
  return c;
}

std::string AppModel::renderModal(const Modal& modal, int width, int height) const {
  ModalContent c = modalContent(modal);
  int boxWidth = modalWidth(width);
  int maxWidth = 60;
  // need is the widest help line plus four cells. If it fits within width - 2, both the box and
  // its maximum width grow to it; otherwise the body becomes the single-column help text.
  if (modal.Kind == ModalHelp) {
    // The help's two columns need a wider box (the border and padding take
    // four cells); where even that does not fit, one column as text.
    int need = 0;
    for (const auto& line : c.body) need = std::max(need, tui::StringWidth(line) + 4);
    if (need <= width - 2) {
      boxWidth = maxWidth = std::max(need, boxWidth);
    } else {
      c.body = splitLines(keymap::HelpText());
    }
  }
  const std::string box = modals::Render(theme_, c.accent, tui::Sanitize(modal.Title), c.body, c.hint, boxWidth,
                                         modalHeight(height), maxWidth);
  return centerBlock(box, width, height);
}

// The panel takes 30% of the width, at least 20 cells and at most width - 1; width 100 gives a
// panel of 30 and a left part of 70. Each frame line is padded to left cells, or trimmed to left -
// 1 plus a space, then joined by "│ " to the right part. That part is the header on the first row,
// the version on the last, and the overlay's lines, shifted one row down, in between.
std::string AppModel::composeDebugOverlay(const std::string& frame, int width, int height) const {
  const int panel = std::min(std::max(width * 30 / 100, 20), width - 1);
  const int left = width - panel;
  debug::Overlay overlay{DebugView.ScrollOffset, panel};
  const auto panelLines = splitLines(overlay.Render(Ring, height - 2));
  auto lines = splitLines(frame);
  const std::string versionRow = "brinwex " + version_;
  for (size_t i = 0; i < lines.size(); ++i) {
    std::string& line = lines[i];
    const int lw = tui::StringWidth(line);
    std::string row;
    if (lw < left) {
      row = line + std::string(left - lw, ' ');
    } else {
      row = trimToWidth(line, left - 1) + " ";
    }
    std::string right;
    // The i == 0 test comes first, so i - 1 below never wraps around.
    if (i == 0) {
      right = "DEBUG (?d)";
    } else if (i + 1 == lines.size()) {
      right = versionRow;
    } else if (i - 1 < panelLines.size()) {
      right = panelLines[i - 1];
    }
    line = row + "│ " + right;
  }
  return joinLines(lines);
}

// Frames smaller than the minimum size show only the too-small notice.
std::string AppModel::Frame(int width, int height) const {
  if (width < kMinFrameWidth || height < kMinFrameHeight) return renderTerminalTooSmall(width, height);
  const std::string strip = StatusStripBar(width);
  const std::string tabs = TabBar(width);
  const std::string footer = FooterBar(width);
  const std::string banner = Banner.Visible ? BannerBar(width) : std::string();
  std::string toast;
  int toastLines = 0;
  if (!Toasts.empty()) {
    toast = ToastBar(width);
    toastLines = static_cast<int>(std::count(toast.begin(), toast.end(), '\n')) + 1;
  }
  // The content height is what remains after the banner row, the toast's lines and three rows for
  // the strip, the tab bar and the footer. For example, height 30 with a banner and a one-line
  // toast leaves 25 rows.
  const int content = std::max(1, height - (Banner.Visible ? 1 : 0) - toastLines - 3);

  // Each part's lines are measured once, where they are made or here.
  tui::Block frame;
  if (Banner.Visible) frame.PushText(banner);
  frame.PushText(strip);
  frame.PushText(tabs);
  // The tab's view is made under an open modal too (it creates the tab's
  // model and marks what it has shown).
  tui::Block body = renderTabContentBlock(width, content);
  // An open modal replaces the tab's body and is drawn in the same content area.
  if (!ModalStack.empty()) body = tui::Block::Measure(renderModal(ModalStack.front(), width, content));
  // Moves each line in together with its measured width, so it is not measured again.
  for (tui::Line& line : body.Lines()) frame.Push(std::move(line.text), line.width);
  if (!toast.empty()) frame.PushText(toast);
  frame.PushText(footer);
  // The overlay returns joined text, which is measured again; padFrame then forces the frame to
  // exactly width by height.
  if (DebugOn) frame = tui::Block::Measure(composeDebugOverlay(frame.Join(), width, height));
  return padFrame(std::move(frame), width, height);
}

}  // namespace brinwex::app
