// What a key pressed on a tab asks of the root model: a tab's HandleKey
// returns one of these, and the root carries it out (a request to the
// service, a modal, the focus). The tab changes its own state itself; the
// intent holds everything else the root needs, so the root reads nothing
// of the tab's fields (what the service reports reaches the tab the other
// way, as components::ServiceData).
#pragma once

#include <string>
#include <variant>
#include <vector>

#include "core/types/kinds.hpp"

namespace brinwex::components {

// The key is not the tab's: the root may act on it.
struct KeyIgnored {
  bool operator==(const KeyIgnored&) const = default;
};
// The tab took the key; nothing more to do.
struct KeyTaken {
  bool operator==(const KeyTaken&) const = default;
};
// The tab's data is asked for again.
struct Refresh {
  bool operator==(const Refresh&) const = default;
};
// One switch of the toggle matrix, as the service is to set it.
struct ToggleChange {
  types::AgentID Agent;
  types::EngineID Engine;
  bool On = false;
  bool operator==(const ToggleChange&) const = default;
};
// Switches to send to the service, in order; Toast, when not empty, is
// the body of a success toast raised first.
struct SendToggles {
  std::vector<ToggleChange> Changes;
  std::string Toast;
  bool operator==(const SendToggles&) const = default;
};
// The switch-organisation modal, its row Focus highlighted.
struct OpenSwitchOrg {
  int Focus = 0;
  bool operator==(const OpenSwitchOrg&) const = default;
};
// A signed link to Destination ("/billing", "/dashboard").
struct RequestLink {
  types::LinkDest Destination;
  bool operator==(const RequestLink&) const = default;
};
// The engine-details modal with Title.
struct OpenEngineDetails {
  std::string Title;
  bool operator==(const OpenEngineDetails&) const = default;
};

using Intent = std::variant<KeyIgnored, KeyTaken, Refresh, SendToggles, OpenSwitchOrg, RequestLink, OpenEngineDetails>;

// Whether the tab took the key.
inline bool Consumed(const Intent& intent) { return !std::holds_alternative<KeyIgnored>(intent); }

}  // namespace brinwex::components
