#include "tui/program_msg.hpp"

#include <thread>

namespace brinwex::tui {

Cmd Quit() {
  return []() -> std::optional<Msg> { return Msg(QuitMsg{}); };
}

Cmd Batch(std::vector<Cmd> cmds) {
  std::vector<Cmd> kept;
  kept.reserve(cmds.size());
  for (auto& c : cmds) {
    if (c) kept.push_back(std::move(c));
  }
  if (kept.empty()) return Cmd();
  if (kept.size() == 1) return std::move(kept.front());
  return [kept = std::move(kept)]() -> std::optional<Msg> { return Msg(BatchMsg{kept}); };
}

Cmd Tick(std::chrono::steady_clock::duration d, std::function<Msg(TickTime)> fn) {
  return [d, fn = std::move(fn)]() -> std::optional<Msg> {
    std::this_thread::sleep_for(d);
    if (!fn) return std::nullopt;
    return fn(std::chrono::system_clock::now());
  };
}

}  // namespace brinwex::tui
