#include "ui/account/model.hpp"

#include <algorithm>
#include <cstdio>

#include "tui/sanitize.hpp"
#include "tui/style.hpp"
#include "tui/style_layout.hpp"
#include "tui/width.hpp"
#include "ui/components/widgets.hpp"

namespace brinwex::account {

namespace {

constexpr std::string_view kDash = "—";
constexpr int kButtons = 3;

}  // namespace

std::string_view ButtonText(Button b) {
  switch (b) {
    case Button::SwitchOrg: return "Switch org";
    case Button::ManageBilling: return "Manage billing";
    case Button::OpenDashboard: return "Open dashboard";
  }
  return "?";
}

tui::Cmd Model::Apply(const components::ServiceData& data) {
  if (const auto* seen = std::get_if<components::AccountSeen>(&data)) {
    Account = seen->Result.Account;
    Plan = seen->Result.Plan;
    Usage = seen->Result.Usage;
  } else if (const auto* switched = std::get_if<components::OrgSwitched>(&data)) {
    Account = switched->Account;
  }
  return {};
}

void Model::NextButton() {
  Focus = Button((int(Focus) + 1) % kButtons);
  LastAction = ActionNextButton;
}

void Model::PrevButton() {
  Focus = Button((int(Focus) + 2) % kButtons);
  LastAction = ActionPrevButton;
}

void Model::Activate() {
  switch (Focus) {
    case Button::SwitchOrg: LastAction = ActionSwitchOrg; break;
    case Button::ManageBilling: LastAction = ActionManageBilling; break;
    case Button::OpenDashboard: LastAction = ActionOpenDashboard; break;
  }
}

void Model::enterButtons() {
  ButtonRowFocused = true;
  Focus = Button::SwitchOrg;
  LastAction = ActionEnterButtons;
}

components::Intent Model::focusAndAct(Button b) {
  ButtonRowFocused = true;
  Focus = b;
  Activate();
  return intentFor(b);
}

components::Intent Model::intentFor(Button b) const {
  switch (b) {
    case Button::SwitchOrg: {
      // The modal opens on the active organisation (the first row when
      // none is).
      int focus = 0;
      for (std::size_t i = 0; i < Account.Orgs.size(); ++i) {
        if (Account.Orgs[i].ID == Account.ActiveOrgID) {
          focus = int(i);
          break;
        }
      }
      return components::OpenSwitchOrg{focus};
    }
    case Button::ManageBilling: return components::RequestLink{types::LinkBilling};
    case Button::OpenDashboard: return components::RequestLink{types::LinkDashboard};
  }
  return components::KeyTaken{};
}

// Keys, outside the stack | inside it (all consumed unless "no"):
//   "down", "j"   enter the stack          | next, but none past the last
//   "up", "k"     no                       | leave on the first, else previous
//   "tab", "right"        no               | next (wrapping)
//   "shift+tab"   no                       | previous (wrapping)
//   "l", "]"      enter the stack          | next
//   "h"           no                       | previous
//   "["           enter the stack          | previous
//   "enter"       no                       | activate the focused button
//   "s", "b", "o" focus that button and act on it, inside or outside
// Acting on a button asks the root for the switch-organisation modal or a
// signed link. Leaving the stack ("up" or "k" on the first button) is
// consumed: the tab bar takes the focus only with the next "up".
components::Intent Model::HandleKey(std::string_view key) {
  if (key == "s") return focusAndAct(Button::SwitchOrg);
  if (key == "b") return focusAndAct(Button::ManageBilling);
  if (key == "o") return focusAndAct(Button::OpenDashboard);
  if (!ButtonRowFocused) {
    if (key == "down" || key == "j" || key == "l" || key == "]" || key == "[") {
      enterButtons();
      return components::KeyTaken{};
    }
    return components::KeyIgnored{};
  }
  if (key == "down" || key == "j") {
    if (Focus == Button::SwitchOrg || Focus == Button::ManageBilling) NextButton();
    return components::KeyTaken{};
  }
  if (key == "up" || key == "k") {
    if (Focus == Button::SwitchOrg) {
      ButtonRowFocused = false;
      LastAction = ActionLeaveButtons;
      return components::KeyTaken{};
    }
    PrevButton();
    return components::KeyTaken{};
  }
  if (key == "tab" || key == "right" || key == "l" || key == "]") {
    NextButton();
    return components::KeyTaken{};
  }
  if (key == "shift+tab" || key == "h" || key == "[") {
    PrevButton();
    return components::KeyTaken{};
  }
  if (key == "enter") {
    Activate();
    return intentFor(Focus);
  }
  return components::KeyIgnored{};
}

components::Intent Model::TabKey(std::string_view key) {
  if (!ButtonRowFocused || key == "left") return components::KeyIgnored{};
  return HandleKey(key);
}

std::vector<components::KeyHint> Model::FooterHints() const {
  if (ButtonRowFocused) return {{"tab/→", "next button"}, {"enter", "activate"}, {"↑", "leave"}};
  return {{"↓", "buttons"}, {"s/b/o", "shortcut"}};
}

int Model::UsagePercent() const {
  const std::int64_t used = Usage.TokensThisMonth;
  const std::int64_t limit = Usage.TokensLimit;
  if (limit < 1 || used <= 0) return 0;
  if (used >= limit) return 100;
  // 0 < used < limit: the product in 128 bits, so that no count overflows.
  __extension__ typedef __int128 Int128;
  return int(Int128(used) * 100 / Int128(limit));
}

std::string Model::activeOrgName() const {
  for (const auto& o : Account.Orgs) {
    if (o.ID == Account.ActiveOrgID) return tui::Sanitize(o.Name);
  }
  return std::string(kDash);
}

std::string Model::View(int width, int height) const {
  const theme::Tokens& t = tokens_;
  const int W = width;
  const int cardWidth = W - 4 >= 20 ? W - 4 : W;
  const std::string mint = t.Hex("mint");

  const std::string email = Account.Email.empty() ? std::string(kDash) : tui::Sanitize(Account.Email);
  const std::string signedIn = components::NewCard(t)
                                   .Title("Signed in")
                                   .Value(email)
                                   .Subtitle("Email   " + email + "\nOrg     " + activeOrgName())
                                   .Border(mint)
                                   .Render(cardWidth);

  char usage[96];
  std::snprintf(usage, sizeof usage, "%lld / %lld (%d%%)", static_cast<long long>(Usage.TokensThisMonth),
                static_cast<long long>(Usage.TokensLimit), UsagePercent());
  const std::string plan = components::NewCard(t)
                               .Title("Plan & Usage")
                               .Value(Plan.empty() ? std::string(kDash) : tui::Sanitize(Plan))
                               .Subtitle(usage)
                               .Border(mint)
                               .Render(cardWidth);

  tui::Style focused = tui::Style().Bold();
  if (!t.NoColor) focused = focused.Foreground(t.Hex("lilac"));
  std::vector<std::string> buttons;
  for (int i = 0; i < kButtons; ++i) {
    const std::string text(ButtonText(Button(i)));
    std::string line =
        ButtonRowFocused && int(Focus) == i ? focused.Render("> " + text) : "  " + t.Subtext0.Render(text);
    const int lw = tui::StringWidth(line);
    if (lw < W) line += std::string(std::size_t(W - lw), ' ');
    buttons.push_back(std::move(line));
  }

  const std::string hint = "  " + t.Subtext0.Render("Sign out: run ") + t.Yellow.Render("`brinwex logout`") +
                           t.Subtext0.Render(" in your terminal");
  const std::string body = tui::joinLines({signedIn, "", plan, "", tui::joinLines(buttons), "", hint});
  const std::string section = components::NewSection(t).Name("Account").Accent(mint).Children({body}).Render(W);
  return tui::fitBlock(section, width, height);
}

}  // namespace brinwex::account
