// Plain records the dashboard's widgets draw and its tab models hand over:
// footer hints, chips, tab specs and status-strip subsystems.
#pragma once

#include <string>

namespace brinwex::components {

// One footer hint; drawn "Key: Action", or Key alone when Action is empty.
struct KeyHint {
  std::string Key;
  std::string Action;
  bool operator==(const KeyHint&) const = default;
};

struct Chip {
  std::string Label;
  bool operator==(const Chip&) const = default;
};

// A tab of the tab bar; Accent is carried but never drawn.
struct TabSpec {
  std::string Name;
  std::string Accent;
  bool operator==(const TabSpec&) const = default;
};

// One subsystem of the status strip; only State is drawn ("running",
// "degraded", "error", anything else).
struct StatusSubsystem {
  std::string Name;
  std::string State;
  bool operator==(const StatusSubsystem&) const = default;
};

}  // namespace brinwex::components
