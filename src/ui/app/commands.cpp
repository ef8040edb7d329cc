// The dashboard's IPC commands: one builder per method (each call under
// its own 5 s deadline), the handshake (its deadline growing with the tries,
// numbered as the link numbers it, and ended early when a restart
// supersedes it), the probe, the event pump and the restart followed by a
// handshake. Builders run on the loop thread; the commands
// they return run on threads of their own and capture only copies and
// shared handles (dispatcher, logger), never the model. Each request's
// builder counts it in flight; its result message, handled on the loop
// thread, counts it back (update.cpp).
#include <functional>
#include <utility>

#include "core/base/stop.hpp"
#include "ui/app/model.hpp"

namespace brinwex::types {

// Whether a reply carried a "toggles" object: missing and null leave the
// optional empty, {} fills it with an empty matrix.
struct TogglesProbe {
  std::optional<ToggleMatrix> Toggles;
};
template <>
struct JSONRecord<TogglesProbe> {
  static constexpr std::string_view kName = "togglesProbe";
  static constexpr auto Members() { return std::tuple{Field("toggles", &TogglesProbe::Toggles)}; }
};

}  // namespace brinwex::types

namespace brinwex::app {
namespace {

using Clock = std::chrono::steady_clock;

// A context with timeout that also ends when the program stops, so a call
// blocked on a silent service does not hold the program's exit, and when
// cancel is requested (a handshake that a restart superseded).
struct StoppableContext {
  base::Context ctx;
  base::StopCallback onStop;
  base::StopCallback onCancel;
  StoppableContext(const base::StopToken& stop, base::Clock::duration timeout, const base::StopToken& cancel = {})
      : ctx(base::Context::WithTimeout(base::Context::Background(), timeout)),
        onStop(stop, [c = ctx] { c.Cancel(); }),
        onCancel(cancel, [c = ctx] { c.Cancel(); }) {}
  ~StoppableContext() { ctx.Cancel(); }
};

template <class T>
errors::Error decodeInto(std::string_view json, T& out) {
  return ipc::ResultRef(&out).Decode(json);
}

std::optional<types::ToggleMatrix> probeToggles(std::string_view json) {
  types::TogglesProbe probe;
  if (decodeInto(json, probe)) return std::nullopt;
  return probe.Toggles;
}

// One handshake, number n, over d with version, waiting up to timeout for
// its answer (or until cancel); the message for the loop. restartErr: the
// failure of the restart it ends, if any.
struct Handshake {
  std::shared_ptr<IPCDispatcher> d;
  std::string version;
  std::uint64_t n = 0;
  base::StopToken cancel;
  errors::Error restartErr;

  tui::Msg Run(const base::StopToken& stop, std::chrono::milliseconds timeout) const {
    if (!d) return HandshakeFailedMsg{n, noDispatcherErr, 0, restartErr};
    std::string raw;
    ipc::ReplyStamp stamp;
    types::HandshakeParams params{"brinwex", version, {1}};
    errors::Error err;
    {
      StoppableContext call(stop, timeout, cancel);
      err = d->Call(call.ctx, types::MethodHandshake, params, ipc::ResultRef::Raw(&raw).Stamped(&stamp));
    }
    if (err) return HandshakeFailedMsg{n, err, stamp.Connection, restartErr};
    HandshakeCompletedMsg msg;
    msg.Handshake = n;
    if (auto derr = decodeInto(raw, msg.Result)) {
      return HandshakeFailedMsg{n, errors::Error::Wrap("ipc: unmarshal result", derr), stamp.Connection, restartErr};
    }
    msg.HasToggles = probeToggles(raw).has_value();
    msg.Connection = stamp.Connection;
    msg.Frame = stamp.Frame;
    msg.RestartErr = restartErr;
    return msg;
  }
};

// The event's message, or IPCEventConsumedMsg with the warning to log
// (the loop logs it) when the params did not decode.
template <class Event, class Build>
tui::Msg decodeEvent(const IPCEventEnvelope& env, const char* warning, Build build) {
  Event ev;
  if (auto err = decodeInto(env.Params, ev)) return IPCEventConsumedMsg{warning, err};
  return build(ev);
}

tui::Msg eventMessage(const IPCEventEnvelope& env) {
  const std::string& name = env.Event;
  if (name == types::EventStatsTick) {
    return decodeEvent<types::StatsTickEvent>(env, "tui.stats_tick_decode_failed", [](auto& e) {
      return tui::Msg(StatsTickMsg{e.Window, e.Snap, e.AsOf});
    });
  }
  if (name == types::EventAgentsUpdated) {
    return decodeEvent<types::AgentsUpdatedEvent>(env, "tui.agents_updated_decode_failed", [](auto& e) {
      return tui::Msg(AgentsUpdatedMsg{e.Known, e.Configured, e.Running});
    });
  }
  if (name == types::EventConfigChanged) {
    return decodeEvent<types::ConfigChangedEvent>(env, "tui.config_changed_decode_failed", [&](auto& e) {
      return tui::Msg(ConfigChangedMsg{probeToggles(env.Params), e.Source});
    });
  }
  if (name == types::EventEnginesUpdated) {
    return decodeEvent<types::EnginesUpdatedEvent>(env, "tui.engines_updated_decode_failed",
                                                   [](auto& e) { return tui::Msg(EnginesUpdatedMsg{e.Engines}); });
  }
  if (name == types::EventBackendStatusChanged) {
    return decodeEvent<types::BackendStatusChangedEvent>(env, "tui.backend_status_decode_failed", [](auto& e) {
      return tui::Msg(BackendStatusChangedMsg{e.Status});
    });
  }
  if (name == types::EventDaemonStateChanged) {
    return decodeEvent<types::DaemonStateChangedEvent>(
        env, "tui.daemon_state_changed_decode_failed", [](auto& e) {
          std::optional<std::string> code;
          if (!e.Error.empty()) code = e.Error;
          return tui::Msg(DaemonStateChangedMsg{e.Healthy, e.AuthState, code});
        });
  }
  if (name == types::EventAgentStateChanged) {
    return decodeEvent<types::AgentStateChangedEvent>(env, "tui.agent_state_changed_decode_failed",
                                                      [](auto& e) {
                                                        return tui::Msg(AgentStateChangedMsg{e.Agent, e.State, e.AsOf});
                                                      });
  }
  return IPCEventConsumedMsg{};
}

}  // namespace

template <class Params, class Result, class OnOK, class OnErr>
tui::Cmd AppModel::requestCmd(const char* method, Params params, OnOK ok, OnErr fail) {
  if (!dispatcher_) return {};
  markPending();
  return [d = dispatcher_, method = std::string(method), params = std::move(params), ok = std::move(ok),
          fail = std::move(fail)](base::StopToken stop) -> std::optional<tui::Msg> {
    Result result{};
    errors::Error err;
    {
      StoppableContext call(stop, kRequestTimeout);
      err = d->Call(call.ctx, method, params, &result);
    }
    if (stop.StopRequested()) return std::nullopt;
    if (err) return fail(err);
    return ok(result);
  };
}

tui::Cmd AppModel::handshakeCmd() {
  handshakeCancel_ = base::StopSource();
  Handshake h{dispatcher_, version_.empty() ? buildVersion() : version_, link_.Handshake(), handshakeCancel_.Token(), {}};
  return [h = std::move(h), timeout = link_.HandshakeDeadline()](base::StopToken stop) -> std::optional<tui::Msg> {
    tui::Msg m = h.Run(stop, timeout);
    if (stop.StopRequested()) return std::nullopt;
    return m;
  };
}

tui::Cmd AppModel::latestVersionCacheCmd() {
  return requestCmd<types::GetDaemonStatusParams, types::GetDaemonStatusResult>(
      types::MethodGetDaemonStatus, types::GetDaemonStatusParams{},
      [](const types::GetDaemonStatusResult& r) { return tui::Msg(LatestVersionCachedMsg{r.Version}); },
      [](const errors::Error&) { return tui::Msg(LatestVersionCachedMsg{}); });
}

tui::Cmd AppModel::refreshAccountCmd() {
  if (!accountRefresh_.Ask()) return {};
  tui::Cmd cmd = requestCmd<types::RefreshAccountParams, types::RefreshAccountResult>(
      types::MethodRefreshAccount, types::RefreshAccountParams{},
      [](const types::RefreshAccountResult& r) { return tui::Msg(AccountRefreshedMsg{r}); },
      [](const errors::Error& e) { return tui::Msg(AccountRefreshFailedMsg{e}); });
  if (cmd) accountRefresh_.Sent();
  return cmd;
}

tui::Cmd AppModel::accountReturned() {
  if (!accountRefresh_.Returned() || !linked()) return {};
  return refreshAccountCmd();
}

tui::Cmd AppModel::countDashboardData(tui::Cmd cmd) {
  if (cmd) dashboardData_.Sent();
  return cmd;
}

tui::Cmd AppModel::heroMetricsCmd() {
  return countDashboardData(requestCmd<types::GetHeroMetricsParams, types::GetHeroMetricsResult>(
      types::MethodGetHeroMetrics, types::GetHeroMetricsParams{},
      [](const types::GetHeroMetricsResult& r) { return tui::Msg(HeroMetricsLoadedMsg{r}); },
      [](const errors::Error& e) { return tui::Msg(HeroMetricsFailedMsg{e}); }));
}

tui::Cmd AppModel::dashboardStatsCmd(const types::Window& window) {
  return countDashboardData(requestCmd<types::GetStatsParams, types::GetStatsResult>(
      types::MethodGetStats, types::GetStatsParams{window},
      [window](const types::GetStatsResult& r) {
        return tui::Msg(DashboardStatsLoadedMsg{window, r});
      },
      [window](const errors::Error& e) {
        return tui::Msg(DashboardStatsFailedMsg{window, e});
      }));
}

tui::Cmd AppModel::lastForwardedAtCmd() {
  return countDashboardData(requestCmd<types::GetLastForwardedAtParams, types::GetLastForwardedAtResult>(
      types::MethodGetLastForwardedAt, types::GetLastForwardedAtParams{},
      [](const types::GetLastForwardedAtResult& r) { return tui::Msg(LastForwardedAtLoadedMsg{r}); },
      [](const errors::Error& e) { return tui::Msg(LastForwardedAtFailedMsg{e}); }));
}

tui::Cmd AppModel::weeklyUsageCmd() {
  return countDashboardData(requestCmd<types::GetWeeklyUsageParams, types::GetWeeklyUsageResult>(
      types::MethodGetWeeklyUsage, types::GetWeeklyUsageParams{},
      [](const types::GetWeeklyUsageResult& r) { return tui::Msg(WeeklyUsageLoadedMsg{r}); },
      [](const errors::Error& e) { return tui::Msg(WeeklyUsageFailedMsg{e}); }));
}

tui::Cmd AppModel::streamStatsCmd(const types::Window& window) {
  if (!dispatcher_) return {};
  const std::uint64_t seq = ++streamSeq_;
  streamOpening_ = true;
  streamWanted_ = true;
  return requestCmd<types::StreamStatsParams, types::StreamStatsResult>(
      types::MethodStreamStats, types::StreamStatsParams{window},
      [seq](const types::StreamStatsResult& r) {
        return tui::Msg(StatsStreamOpenedMsg{r.StreamID, seq});
      },
      [seq](const errors::Error& e) {
        return tui::Msg(StatsStreamFailedMsg{e, seq});
      });
}

tui::Cmd AppModel::requestSignedLinkCmd(const types::LinkDest& destination) {
  if (!dispatcher_ || !linksOut_.insert(destination).second) return {};
  const std::string email = reportedAccount_.Email;
  return requestCmd<types::RequestSignedLinkParams, types::RequestSignedLinkResult>(
      types::MethodRequestSignedLink, types::RequestSignedLinkParams{destination, email},
      [destination](const types::RequestSignedLinkResult& r) {
        return tui::Msg(SignedLinkReceivedMsg{destination, r.URL});
      },
      [destination](const errors::Error& e) {
        return tui::Msg(SignedLinkFailedMsg{destination, e});
      });
}

tui::Cmd AppModel::switchOrgCmd(const types::OrgID& org) {
  if (switchOut_) {
    switchNext_ = org;
    return {};
  }
  tui::Cmd cmd = requestCmd<types::SwitchOrgParams, types::SwitchOrgResult>(
      types::MethodSwitchOrg, types::SwitchOrgParams{org},
      [](const types::SwitchOrgResult& r) { return tui::Msg(SwitchOrgConfirmedMsg{r}); },
      [org](const errors::Error& e) {
        return tui::Msg(SwitchOrgFailedMsg{org, e});
      });
  if (cmd) switchOut_ = org;
  return cmd;
}

tui::Cmd AppModel::switchOrgReturned() {
  const std::optional<types::OrgID> sent = std::exchange(switchOut_, std::nullopt);
  const std::optional<types::OrgID> next = std::exchange(switchNext_, std::nullopt);
  if (!next || next == sent) return {};
  return switchOrgCmd(*next);
}

const errors::Error& errToggleRefused() {
  static const auto* err = new errors::Error(errors::Error::New("tui: brinwexd refused the toggle"));
  return *err;
}

tui::Cmd AppModel::setToggleCmd(const types::AgentID& agent, const types::EngineID& engine, bool on) {
  const auto cell = std::make_pair(agent, engine);
  if (const auto out = togglesOut_.find(cell); out != togglesOut_.end()) {
    out->second.next = on;
    return {};
  }
  // A reply of "ok": false is the service refusing the switch: it fails
  // like an error, so the toggle goes back and the user is told.
  tui::Cmd cmd = requestCmd<types::SetToggleParams, types::SetToggleResult>(
      types::MethodSetToggle, types::SetToggleParams{agent, engine, on},
      [agent, engine, on](const types::SetToggleResult& r) {
        if (!r.OK) return tui::Msg(SetToggleFailedMsg{agent, engine, on, errToggleRefused()});
        return tui::Msg(SetToggleAcknowledgedMsg{agent, engine, on});
      },
      [agent, engine, on](const errors::Error& e) {
        return tui::Msg(SetToggleFailedMsg{agent, engine, on, e});
      });
  if (cmd) togglesOut_[cell] = {on, std::nullopt};
  return cmd;
}

tui::Cmd AppModel::toggleReturned(const types::AgentID& agent, const types::EngineID& engine) {
  const auto out = togglesOut_.find({agent, engine});
  if (out == togglesOut_.end()) return {};
  const ToggleOut was = out->second;
  togglesOut_.erase(out);
  if (!was.next || *was.next == was.sent) return {};
  return setToggleCmd(agent, engine, *was.next);
}

tui::Cmd AppModel::cancelStreamCmd(std::string id) {
  if (!dispatcher_) return {};
  return [d = dispatcher_, id = std::move(id)](base::StopToken stop) -> std::optional<tui::Msg> {
    StoppableContext call(stop, kRequestTimeout);
    types::CancelStreamResult result;
    (void)d->Call(call.ctx, types::MethodCancelStream, types::CancelStreamParams{id}, &result);
    return std::nullopt;
  };
}

tui::Cmd AppModel::pumpEventsCmd() const {
  if (!dispatcher_) return {};
  // A wait for as long as no event comes: on a waiting thread, so it never
  // holds a command thread.
  return tui::Cmd::Waiting([d = dispatcher_](base::StopToken stop) -> std::optional<tui::Msg> {
    // One event, or nothing once the queue has ended or the program stops.
    std::optional<IPCEventEnvelope> env = d->Events().Recv(stop);
    if (!env) return std::nullopt;
    return ServiceEventMsg{env->Connection, env->Frame, eventMessage(*env)};
  });
}

tui::Cmd AppModel::noticesCmd(std::uint64_t seen) const {
  if (!dispatcher_) return {};
  return tui::Cmd::Waiting([d = dispatcher_, seen](base::StopToken stop) -> std::optional<tui::Msg> {
    // The latest notice after seen, or nothing once the dispatcher has
    // shut down or the program stops.
    const auto n = d->NextNotice(seen, stop);
    if (!n) return std::nullopt;
    if (n->Up) return DispatcherConnectedMsg{n->Connection, n->Seq};
    return DispatcherLostMsg{n->Connection, n->Seq};
  });
}

tui::Cmd AppModel::probeCmd() const {
  if (!dispatcher_) return {};
  return [d = dispatcher_, n = link_.Probe(), on = link_.AcceptedOn()](base::StopToken stop) -> std::optional<tui::Msg> {
    // What the probed connection had read before the ping went out: any
    // frame after it, the ping's answer or not, shows the service is there.
    const std::optional<std::uint64_t> before = d->FramesRead(on);
    types::PingResult result;
    ipc::ReplyStamp stamp;
    errors::Error err;
    {
      StoppableContext call(stop, Link::kProbeDeadline);
      err = d->Call(call.ctx, types::MethodPing, types::PingParams{}, ipc::ResultRef(&result).Stamped(&stamp));
    }
    if (stop.StopRequested()) return std::nullopt;
    // An error the service itself sent is an answer too.
    const bool answered = !err || fromService(err);
    bool heard = false;
    if (!answered && before) {
      const std::optional<std::uint64_t> after = d->FramesRead(on);
      heard = after && *after > *before;
    }
    return ProbeDoneMsg{n, answered, heard, stamp.Connection};
  };
}

tui::Cmd AppModel::restartAndHandshakeCmd() const {
  Handshake h{dispatcher_, version_.empty() ? buildVersion() : version_, link_.Handshake(), {}, {}};
  return [h = std::move(h), logger = logger_, restart = options_.restart, settle = options_.restartSettle,
          retry = options_.restartRetry,
          limitFor = options_.restartLimit](base::StopToken stop) mutable -> std::optional<tui::Msg> {
    StoppableContext limit(stop, limitFor);
    if (auto err = restart(limit.ctx)) {
      logger.Warn("tui.daemon_restart_failed", {{"err", err}});
      // The pause and the handshake follow all the same; the user is told
      // of the failure with the handshake's answer.
      if (!base::SleepFor(stop, settle)) return std::nullopt;
      h.restartErr = err;
      tui::Msg m = h.Run(stop, Link::kDeadlineFirst);
      if (stop.StopRequested()) return std::nullopt;
      return m;
    }
    // A service that launchd starts late is not listening yet, and the
    // dispatcher redials with a back-off: handshake until one is answered
    // or the restart's limit ends.
    (void)limit.ctx.Sleep(settle);
    tui::Msg m;
    for (;;) {
      if (stop.StopRequested()) break;
      m = h.Run(stop, Link::kDeadlineFirst);
      if (!m.Is<HandshakeFailedMsg>() || limit.ctx.Sleep(retry)) break;
    }
    if (stop.StopRequested()) return std::nullopt;
    return m;
  };
}

}  // namespace brinwex::app
