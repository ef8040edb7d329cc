// The Settings tab (tab id "account"): who is signed in and in which
// organisation, the plan and this month's usage, three buttons ("Switch
// org", "Manage billing", "Open dashboard") and how to sign out. It does no
// IPC: a key returns what it asks of the root (a components::Intent), which
// the root turns into commands or modals, and records its word in
// LastAction (the Action... words below); Account, Plan and Usage come
// from the service through Apply. Nothing here fails.
//
// Texts from the service (e-mail, organisation and plan names) pass through
// tui::Sanitize before they are drawn.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "core/types/records.hpp"
#include "tui/program_msg.hpp"
#include "ui/components/intent.hpp"
#include "ui/components/records.hpp"
#include "ui/components/service.hpp"
#include "ui/theme/theme.hpp"

namespace brinwex::account {

// The words the keys leave in LastAction.
inline constexpr std::string_view ActionSwitchOrg = "switch-org";
inline constexpr std::string_view ActionManageBilling = "manage-billing";
inline constexpr std::string_view ActionOpenDashboard = "open-dashboard";
inline constexpr std::string_view ActionNextButton = "next-button";
inline constexpr std::string_view ActionPrevButton = "prev-button";
inline constexpr std::string_view ActionEnterButtons = "enter-buttons";
inline constexpr std::string_view ActionLeaveButtons = "leave-buttons";

// The buttons, top to bottom.
enum class Button : int { SwitchOrg = 0, ManageBilling = 1, OpenDashboard = 2 };
// "Switch org", "Manage billing", "Open dashboard"; "?" for any other value.
std::string_view ButtonText(Button b);

class Model {
 public:
  // Nothing filled, focus outside the buttons, drawing with a copy of
  // tokens.
  explicit Model(const theme::Tokens& tokens = theme::Default()) : tokens_(tokens) {}

  types::Account Account;
  std::string Plan;
  types::BillingUsage Usage;
  // Held for the root; nothing fills or shows it.
  std::vector<types::AgentStatsBlock> Agents;
  Button Focus = Button::SwitchOrg;
  bool ButtonRowFocused = false;
  std::string LastAction;

  const theme::Tokens& tokens() const { return tokens_; }

  tui::Cmd Init() const { return {}; }

  // The tab's part of the service data (components::ServiceData): the
  // account, plan and usage of an account refresh, and the account after an
  // organisation switch (plan and usage kept). No command.
  tui::Cmd Apply(const components::ServiceData& data);

  // Handles one key (see the table in model.cpp); returns what it asks of
  // the root, components::KeyIgnored when it was not consumed.
  components::Intent HandleKey(std::string_view key);
  // A tab-switching key: inside the button stack "tab", "shift+tab" and
  // "right" move between the buttons ("tab/→: next button"); "left", and
  // every one from outside the stack, switch tabs (KeyIgnored).
  components::Intent TabKey(std::string_view key);
  // The tab bar has the focus: the button stack loses it.
  void Blur() { ButtonRowFocused = false; }
  // Exactly max(height, 1) rows of exactly max(width, 1) cells.
  std::string View(int width, int height) const;
  // Inside the button stack: "tab/→" "next button", "enter" "activate",
  // "↑" "leave"; outside: "↓" "buttons", "s/b/o" "shortcut".
  std::vector<components::KeyHint> FooterHints() const;

  // Focus (Focus + 1) mod 3: ActionNextButton.
  void NextButton();
  // Focus (Focus + 2) mod 3: ActionPrevButton.
  void PrevButton();
  // ActionSwitchOrg, ActionManageBilling or ActionOpenDashboard by Focus;
  // nothing for another value.
  void Activate();
  // Used × 100 / limit (integer division), clamped to 0..100; 0 when the
  // limit is below 1.
  int UsagePercent() const;

  // The active organisation's name, "—" when none matches.
  std::string activeOrgName() const;

 private:
  void enterButtons();
  components::Intent focusAndAct(Button b);
  // What activating button b asks of the root.
  components::Intent intentFor(Button b) const;

  theme::Tokens tokens_;
};

inline Model NewModel(const theme::Tokens& tokens = theme::Default()) { return Model(tokens); }

}  // namespace brinwex::account
