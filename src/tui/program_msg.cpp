/*
 * Builds commands: Quit and Batch run inline and yield a message, Tick becomes a timer carrying
 * its delay, and the by-hand call waits out a timer first.
 */
#include "tui/program_msg.hpp"

namespace brinwex::tui {

std::optional<Msg> Cmd::operator()(base::StopToken stop) const {
  // SleepFor returning false means stop was requested during the delay, so no message is made.
  if (kind_ == Kind::kTimer && !base::SleepFor(stop, delay_)) return std::nullopt;
  return fn_(std::move(stop));
}

Cmd Quit() {
  return Cmd::Inline([]() -> std::optional<Msg> { return Msg(QuitMsg{}); });
}

Cmd Batch(std::vector<Cmd> cmds) {
  std::vector<Cmd> kept;
  kept.reserve(cmds.size());
  for (auto& c : cmds) {
    if (c) kept.push_back(std::move(c));
  }
  if (kept.empty()) return Cmd();
  // A single surviving command is returned itself, with no BatchMsg wrapper.
  if (kept.size() == 1) return std::move(kept.front());
  return Cmd::Inline([kept = std::move(kept)]() -> std::optional<Msg> { return Msg(BatchMsg{kept}); });
}

Cmd Tick(std::chrono::steady_clock::duration d, std::function<Msg(TickTime)> fn) {
  Cmd c([fn = std::move(fn)]() -> std::optional<Msg> {
    if (!fn) return std::nullopt;
    return fn(std::chrono::system_clock::now());
  });
  // Only Tick, as a friend, can set the timer kind and delay.
  c.kind_ = Cmd::Kind::kTimer;
  c.delay_ = d;
  return c;
}

}  // namespace brinwex::tui
