// Handshakes as the root model's tests give them: the link is brought to
// where a handshake is awaited the way the dashboard gets there (its start,
// the retry timer, a new connection), and the answer names the handshake
// the link numbered, so that it counts.
#pragma once

#include <algorithm>
#include <cstdint>

#include "ui/app/model.hpp"

namespace brinwex::app::testing {

// Brings m's link to await a handshake; the commands that asks for are
// dropped (the test answers it). The awaited handshake's number.
inline std::uint64_t AwaitHandshake(AppModel& m) {
  switch (m.link().Phase()) {
    case LinkPhase::Idle: (void)m.Init(); break;
    case LinkPhase::Waiting: (void)m.Update(HandshakeRetryMsg{m.link().RetryChain()}); break;
    case LinkPhase::Down:
    case LinkPhase::Up:
    case LinkPhase::Probing:
      // A new connection: the dispatcher's next.
      (void)m.Update(DispatcherConnectedMsg{std::max(m.link().LatestConnection(), m.link().AcceptedOn()) + 1, 0});
      break;
    case LinkPhase::Connecting:
    case LinkPhase::Restarting: break;
  }
  return m.link().Handshake();
}

// The awaited handshake's answer, r, on connection at frame.
inline HandshakeCompletedMsg Answer(AppModel& m, types::HandshakeResult r, bool hasToggles = false,
                                    std::uint64_t connection = 0, std::uint64_t frame = 0) {
  HandshakeCompletedMsg msg;
  msg.Handshake = AwaitHandshake(m);
  msg.Result = std::move(r);
  msg.HasToggles = hasToggles;
  msg.Connection = connection;
  msg.Frame = frame;
  return msg;
}

// The awaited handshake's failure.
inline HandshakeFailedMsg FailHandshake(AppModel& m, errors::Error err, std::uint64_t connection = 0) {
  return HandshakeFailedMsg{AwaitHandshake(m), std::move(err), connection, {}};
}

}  // namespace brinwex::app::testing
