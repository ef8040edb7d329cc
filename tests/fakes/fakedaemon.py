"""A stand-in for brinwexd, written from the wire contract alone.

It listens on a unix socket, publishes the files the real service publishes
("brinwexd.sock.path", "brinwexd.lock", "brinwexd.proxy") in the
configuration directory, answers the sixteen IPC methods from a JSON
scenario (with defaults for whatever the scenario leaves out), pushes events
on request, and records every frame it receives as JSON lines. Every frame
brinwex sends is checked against the contract (newline framing, ids 1, 2, 3
per connection, member names, params shapes); a request that breaks it gets
an "ErrInvalidArgument" reply whose message starts with
"fake_brinwexd: contract violation:" and is recorded with its violations.

Standard library only. See README.md beside this file for the command line,
the scenario format and the modes; tests use the FakeDaemon helper below.
"""
import argparse
import ctypes
import datetime
import json
import os
import random
import shutil
import signal
import socket
import subprocess
import sys
import tempfile
import threading
import time

MAX_FRAME = 1 << 20

METHODS = (
    "handshake", "ping", "shutdown", "switchOrg", "refreshAccount", "bootstrapLogin", "signOut",
    "cancelStream", "setToggle", "getStats", "streamStats", "getHeroMetrics", "getWeeklyUsage",
    "getLastForwardedAt", "requestSignedLink", "getDaemonStatus",
)
EVENTS = (
    "StatsTick", "AgentsUpdated", "ConfigChanged", "EnginesUpdated", "BackendStatusChanged",
    "DaemonStateChanged", "AgentStateChanged",
)
WINDOWS = ("today", "week", "lifetime")

# Params shapes: member -> (kind, omitted_when_empty). Kinds: "str", "int",
# "bool", "int_list", "window". Members marked omitted-when-empty must not
# be present with an empty value (brinwex leaves them out then).
PARAMS = {
    "handshake": {"client": ("str", False), "version": ("str", False), "protocol": ("int_list", False)},
    "ping": {},
    "shutdown": {"reason": ("str", True), "grace_seconds": ("int", True)},
    "switchOrg": {"org_id": ("str", False)},
    "refreshAccount": {},
    "bootstrapLogin": {
        "loopback_callback_payload": ("str", False),
        "client_state_nonce": ("str", False),
        "client_version": ("str", False),
    },
    "signOut": {},
    "cancelStream": {"streamId": ("str", False)},
    "setToggle": {"agent": ("str", False), "engine": ("str", False), "on": ("bool", False)},
    "getStats": {"window": ("window", False)},
    "streamStats": {"window": ("window", False)},
    "getHeroMetrics": {},
    "getWeeklyUsage": {},
    "getLastForwardedAt": {},
    "requestSignedLink": {"destination": ("str", False), "account_id": ("str", False)},
    "getDaemonStatus": {},
}

MODES = ("serve", "never-ready", "exit-at-once", "ignore-shutdown", "ignore-sigterm")


def now_rfc3339(offset_seconds=0):
    t = datetime.datetime.now(datetime.timezone.utc) + datetime.timedelta(seconds=offset_seconds)
    return t.strftime("%Y-%m-%dT%H:%M:%SZ")


def _is_int(v):
    return isinstance(v, int) and not isinstance(v, bool)


def _kind_ok(kind, v):
    if kind == "str":
        return isinstance(v, str)
    if kind == "int":
        return _is_int(v)
    if kind == "bool":
        return isinstance(v, bool)
    if kind == "int_list":
        return v is None or (isinstance(v, list) and all(_is_int(x) for x in v))
    if kind == "window":
        return v in WINDOWS
    return False


def _empty(v):
    return v in ("", 0, False, None) or v == [] or v == {}


def check_request(raw, expected_id):
    """Returns (frame or None, list of contract violations) for one line."""
    problems = []
    if not raw.endswith(b"\n"):
        problems.append("frame does not end with a line feed")
    body = raw.rstrip(b"\n")
    if b"\r" in body:
        problems.append("frame contains a carriage return")
    if len(raw) > MAX_FRAME:
        problems.append("frame exceeds 1 MiB")
    try:
        frame = json.loads(body.decode("utf-8"))
    except (UnicodeDecodeError, ValueError) as e:
        return None, problems + ["frame is not JSON: %s" % e]
    if not isinstance(frame, dict):
        return None, problems + ["frame is not a JSON object"]
    extra = sorted(set(frame) - {"id", "method", "params"})
    if extra:
        problems.append("request carries members other than id, method and params: %s" % ", ".join(extra))
    for member in ("id", "method", "params"):
        if member not in frame:
            problems.append("request lacks %r" % member)
    fid = frame.get("id")
    if "id" in frame and (not _is_int(fid) or fid <= 0):
        problems.append("id %r is not a positive integer" % (fid,))
    elif "id" in frame and fid != expected_id:
        problems.append("id %r out of sequence, expected %d" % (fid, expected_id))
    method = frame.get("method")
    if "method" in frame and method not in METHODS:
        problems.append("unknown method %r" % (method,))
    params = frame.get("params")
    if "params" in frame and method in PARAMS:
        if not isinstance(params, dict):
            problems.append("params of %s is not an object" % method)
        else:
            shape = PARAMS[method]
            for name in sorted(set(params) - set(shape)):
                problems.append("params of %s carries unknown member %r" % (method, name))
            for name, (kind, omit) in shape.items():
                if name not in params:
                    if not omit:
                        problems.append("params of %s lacks %r" % (method, name))
                    continue
                v = params[name]
                if not _kind_ok(kind, v):
                    problems.append("params of %s: %r has the wrong type or value %r" % (method, name, v))
                elif omit and _empty(v):
                    problems.append("params of %s: %r is empty and should have been left out" % (method, name))
            if method == "handshake" and not problems:
                if params.get("client") != "brinwex":
                    problems.append("handshake client is %r, not \"brinwex\"" % params.get("client"))
                if params.get("protocol") != [1]:
                    problems.append("handshake protocol is %r, not [1]" % (params.get("protocol"),))
    return frame, problems


# --- default answers -------------------------------------------------------

ENGINES = [
    {"id": "compressor", "name": "Compressor", "description": "Trims redundant context before it reaches the model"},
    {"id": "localizer", "name": "Localizer", "description": "Keeps only the code regions the task touches"},
    {"id": "cache", "name": "Cache", "description": "Reuses answers to repeated prompts"},
]
AGENTS = [
    {"id": "claude-code", "name": "Claude Code"},
    {"id": "codex", "name": "Codex CLI"},
    {"id": "cursor", "name": "Cursor"},
]
ORGS = [
    {"id": "org_personal", "name": "Personal", "role": "owner"},
    {"id": "org_acme", "name": "Acme Robotics", "role": "member"},
]


class State:
    """What the fake remembers between calls (shared by all connections)."""

    def __init__(self, scenario):
        self.started = time.time()
        self.lock = threading.Lock()
        st = scenario.get("state", {})
        self.email = st.get("email", "dev@example.com")
        self.orgs = st.get("orgs", ORGS)
        self.active_org = st.get("active_org_id", self.orgs[0]["id"] if self.orgs else "")
        self.toggles = st.get("toggles", {"claude-code": {"compressor": True}, "codex": {"compressor": False}})
        self.plan = st.get("plan", "Pro")
        self.usage = st.get("usage", {"plan": self.plan, "tokens_this_month": 12400000, "tokens_limit": 50000000,
                                      "renewal_date": "2027-01-01"})
        self.signed_out = False
        self.next_stream = 1

    def account(self):
        return {"email": self.email, "active_org_id": self.active_org, "orgs": self.orgs}


def _stats_block(agent, scale):
    pre = 180000 * scale
    post = 112000 * scale
    return {
        "agent_id": agent, "tokens_in_pre": pre, "tokens_in_post": post, "tokens_out": 21000 * scale,
        "tokens_saved": pre - post, "calls": 140 * scale, "fail_open_count": 0,
    }


def default_snapshot(window):
    scale = {"today": 1, "week": 6, "lifetime": 40}.get(window, 1)
    return {
        "window": window, "as_of": now_rfc3339(),
        "agents": [_stats_block("claude-code", scale), _stats_block("codex", max(1, scale // 2))],
        "comparative_baseline_usd": 3.25 * scale,
        "per_engine": [{"engine": "compressor", "tokens_in_pre": 270000 * scale, "tokens_in_post": 168000 * scale,
                        "tokens_out": 31500 * scale, "tokens_saved": 102000 * scale, "calls": 210 * scale,
                        "fail_open_count": 0}],
    }


def default_result(method, params, state):
    up = int(time.time() - state.started)
    if method == "handshake":
        return {"daemon": "brinwexd-fake 0.0.0", "protocol": 1, "engines": ENGINES,
                "agents": {"known": AGENTS, "configured": AGENTS[:2], "running": AGENTS[:1], "asOf": now_rfc3339()},
                "toggles": state.toggles}
    if method == "ping":
        return {"ok": True, "daemon_uptime_seconds": up}
    if method == "shutdown":
        return {"ok": True}
    if method == "switchOrg":
        org = next((o for o in state.orgs if o["id"] == params.get("org_id")), None)
        if org is None:
            return {"__error__": {"code": "ErrInvalidArgument", "message": "org not found: %s" % params.get("org_id"),
                                  "retryable": False}}
        state.active_org = org["id"]
        return {"active_org_id": org["id"], "name": org["name"], "account": state.account()}
    if method == "refreshAccount":
        return {"account": state.account(), "plan": state.plan, "usage": expand(state.usage, state)}
    if method == "bootstrapLogin":
        state.signed_out = False
        return {"email": state.email, "active_org_id": state.active_org, "orgs": state.orgs}
    if method == "signOut":
        state.signed_out = True
        return {"ok": True}
    if method == "cancelStream":
        return {"ok": True}
    if method == "setToggle":
        state.toggles.setdefault(params.get("agent", ""), {})[params.get("engine", "")] = params.get("on", False)
        return {"ok": True}
    if method == "getStats":
        return {"snap": default_snapshot(params.get("window", "today")), "as_of": now_rfc3339()}
    if method == "streamStats":
        sid = "stream-%d" % state.next_stream
        state.next_stream += 1
        return {"streamId": sid}
    if method == "getHeroMetrics":
        def runway(scope, k):
            return {"scope": scope, "bonus_minutes": 42.5 * k, "request_count": 130 * k,
                    "tokens": {"original_input": 900000 * k, "actual_input": 560000 * k, "output": 90000 * k,
                               "cache_creation": 40000 * k, "cache_read": 310000 * k}}

        def cache(scope, k):
            return {"scope": scope, "hit_rate": 0.62, "effective_savings_tokens": 250000 * k,
                    "tokens": {"uncached_input": 200000 * k, "cache_creation": 40000 * k, "cache_read": 310000 * k}}
        return {"live": {"multiplier": 1.6, "state": "active", "last_activity_at": now_rfc3339(-20),
                         "stale_age_seconds": 20, "active_minutes_in_window": 37,
                         "tokens": {"original_input": 180000, "actual_input": 112000, "output": 21000}},
                "runway": {"today": runway("today", 1), "last_7d": runway("last_7d", 6),
                           "lifetime": runway("lifetime", 40)},
                "cache": {"today": cache("today", 1), "lifetime": cache("lifetime", 40)}}
    if method == "getWeeklyUsage":
        today = datetime.date.today()
        out = []
        for i in range(6, -1, -1):
            d = today - datetime.timedelta(days=i)
            out.append({"date": d.isoformat(), "weekday": d.strftime("%a"),
                        "input_tokens": 150000 + ((d.toordinal() * 7919) % 9) * 60000})
        return {"buckets": out}
    if method == "getLastForwardedAt":
        return {"as_of": now_rfc3339(-20), "daemon_session_id": "fake-session"}
    if method == "requestSignedLink":
        return {"url": "https://example.com/signed%s?t=fake" % params.get("destination", ""),
                "expires_at": now_rfc3339(300)}
    if method == "getDaemonStatus":
        return {"healthy": True, "version": "0.0.0-fake", "port": 7878, "uptime_seconds": up,
                "subsystems": [{"name": "proxy", "state": "running"}, {"name": "ipc", "state": "running"}],
                "backend_status": "connected"}
    return {}


_UNITS = {"s": 1, "m": 60, "h": 3600, "d": 86400}


def _offset(text):
    """"-20s" / "+5m" / "" -> seconds."""
    if not text:
        return 0
    sign = -1 if text[0] == "-" else 1
    return sign * int(text[1:-1]) * _UNITS[text[-1]]


def expand(value, state):
    """Fills the scenario's placeholders, so that demo data stays current:
    "{{now}}", "{{now-20s}}" (RFC 3339, units s m h d), "{{date-3d}}"
    (YYYY-MM-DD), "{{weekday-3d}}" ("Mon"), "{{uptime}}" (seconds, as a
    number) and "{{grow:BASE:PER_SECOND}}" (a number that grows while the
    fake runs; an integer unless BASE has a decimal point)."""
    if isinstance(value, dict):
        return {k: expand(v, state) for k, v in value.items()}
    if isinstance(value, list):
        return [expand(v, state) for v in value]
    if not (isinstance(value, str) and value.startswith("{{") and value.endswith("}}")):
        return value
    body = value[2:-2]
    up = time.time() - state.started
    if body.startswith("grow:"):
        _, base, rate = body.split(":")
        total = float(base) + float(rate) * up
        return int(total) if "." not in base else round(total, 2)
    if body == "uptime":
        return int(up)
    for name in ("now", "date", "weekday"):
        if body.startswith(name):
            seconds = _offset(body[len(name):])
            if name == "now":
                return now_rfc3339(seconds)
            day = datetime.date.today() + datetime.timedelta(seconds=seconds)
            return day.isoformat() if name == "date" else day.strftime("%a")
    return value


def _matches(match, params):
    if not match:
        return True
    if not isinstance(params, dict):
        return False
    return all(params.get(k) == v for k, v in match.items())


# --- the server ------------------------------------------------------------

class Connection:
    def __init__(self, server, sock, number):
        self.server = server
        self.sock = sock
        self.number = number
        self.wlock = threading.Lock()
        self.next_id = 1
        self.closed = False
        self.streams = {}

    def send_line(self, text):
        data = text.encode("utf-8") if isinstance(text, str) else text
        if not data.endswith(b"\n"):
            data += b"\n"
        with self.wlock:
            if self.closed:
                return False
            try:
                self.sock.sendall(data)
            except OSError:
                return False
        self.server.record({"dir": "out", "conn": self.number, "raw": data.decode("utf-8", "replace")})
        return True

    def send(self, frame):
        return self.send_line(json.dumps(frame, separators=(",", ":")))

    def push(self, event, params):
        return self.send({"event": event, "params": params})

    def close(self):
        with self.wlock:
            if self.closed:
                return
            self.closed = True
        for stop in self.streams.values():
            stop.set()
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def serve(self):
        buf = b""
        timeline = self.server.scenario.get("timeline", [])
        if timeline:
            threading.Thread(target=self.run_timeline, args=(timeline,), daemon=True).start()
        while not self.closed:
            try:
                chunk = self.sock.recv(65536)
            except OSError:
                break
            if not chunk:
                break
            buf += chunk
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                self.handle(line + b"\n")
            if len(buf) > MAX_FRAME:
                self.server.record({"dir": "in", "conn": self.number, "raw": buf[:200].decode("utf-8", "replace"),
                                    "violations": ["frame exceeds 1 MiB without a line feed"]})
                break
        if buf:
            self.server.record({"dir": "in", "conn": self.number, "raw": buf.decode("utf-8", "replace"),
                                "violations": ["unfinished frame at end of stream"]})
        self.close()

    def handle(self, raw):
        frame, problems = check_request(raw, self.next_id)
        if frame is not None and _is_int(frame.get("id")):
            self.next_id = frame["id"] + 1
        else:
            self.next_id += 1
        entry = {"dir": "in", "conn": self.number, "raw": raw.decode("utf-8", "replace"), "frame": frame}
        if problems:
            entry["violations"] = problems
            sys.stderr.write("fake_brinwexd: contract violation on connection %d: %s\n"
                             % (self.number, "; ".join(problems)))
        self.server.record(entry)
        if frame is None:
            self.close()
            return
        fid = frame.get("id") if _is_int(frame.get("id")) else 0
        if problems:
            self.send({"id": fid, "error": {"code": "ErrInvalidArgument",
                                            "message": "fake_brinwexd: contract violation: " + "; ".join(problems),
                                            "retryable": False}})
            return
        self.server.log_line("INFO", "ipc " + frame["method"], "ipc")
        spec = self.server.pick(frame["method"], frame.get("params"))
        if spec.get("delay_ms"):
            threading.Thread(target=self.answer, args=(fid, frame, spec), daemon=True).start()
        else:
            self.answer(fid, frame, spec)

    def answer(self, fid, frame, spec):
        method = frame["method"]
        params = frame.get("params") or {}
        delay = spec.get("delay_ms")
        if isinstance(delay, list):
            # [low, high]: each answer waits a time drawn between the two.
            delay = random.uniform(delay[0], delay[1])
        if delay:
            time.sleep(delay / 1000.0)
        if spec.get("disconnect"):
            self.close()
            return
        if spec.get("no_reply"):
            return
        if "raw" in spec:
            self.send_line(spec["raw"].replace("{id}", str(fid)))
        elif "error" in spec:
            self.send({"id": fid, "error": expand(spec["error"], self.server.state)})
        else:
            with self.server.state.lock:
                if "result" in spec:
                    result = expand(spec["result"], self.server.state)
                    if method == "handshake" and isinstance(result, dict) and "toggles" not in result:
                        result["toggles"] = self.server.state.toggles
                else:
                    result = default_result(method, params, self.server.state)
            if isinstance(result, dict) and "__error__" in result:
                self.send({"id": fid, "error": result["__error__"]})
            else:
                self.send({"id": fid, "result": result})
                self.after_success(method, params, result)
        for ev in spec.get("events", []):
            self.push(ev["event"], expand(ev.get("params", {}), self.server.state))
        if spec.get("disconnect_after"):
            self.close()
        if spec.get("exit"):
            self.server.request_exit("scenario")

    def after_success(self, method, params, result):
        state = self.server.state
        if method == "setToggle":
            self.push("ConfigChanged", {"toggles": state.toggles, "source": "ipc"})
        elif method == "streamStats" and isinstance(result, dict) and result.get("streamId"):
            stop = threading.Event()
            self.streams[result["streamId"]] = stop
            threading.Thread(target=self.run_stream, args=(params.get("window", "today"), stop), daemon=True).start()
        elif method == "cancelStream":
            stop = self.streams.pop(params.get("streamId", ""), None)
            if stop:
                stop.set()
        elif method == "shutdown" and isinstance(result, dict) and result.get("ok"):
            self.server.request_exit("shutdown")

    def run_stream(self, window, stop):
        """StatsTick for the window every stream_interval_ms: the scenario's
        "stats_tick" params, else the snapshot its getStats answer for the
        window holds, else the default snapshot."""
        server = self.server
        interval = server.scenario.get("stream_interval_ms", 1000) / 1000.0
        while not stop.is_set() and not self.closed:
            tick = server.scenario.get("stats_tick")
            spec = server.pick("getStats", {"window": window}, consume=False)
            if tick is not None:
                params = expand(tick, server.state)
            elif isinstance(spec.get("result"), dict) and "snap" in spec["result"]:
                params = {"window": window, "snap": expand(spec["result"]["snap"], server.state),
                          "asOf": now_rfc3339()}
            else:
                params = {"window": window, "snap": default_snapshot(window), "asOf": now_rfc3339()}
            if not self.push("StatsTick", params):
                return
            stop.wait(interval)

    def run_timeline(self, timeline):
        """Items run at "at_ms" after the connection opened, on this
        connection; an item with "every_ms" repeats while it lives."""
        start = time.time()
        for item in sorted(timeline, key=lambda i: i.get("at_ms", 0)):
            wait = start + item.get("at_ms", 0) / 1000.0 - time.time()
            if wait > 0:
                time.sleep(wait)
            if self.closed:
                return
            if item.get("every_ms"):
                threading.Thread(target=self.repeat, args=(item,), daemon=True).start()
            else:
                self.run_item(item)

    def repeat(self, item):
        while not self.closed:
            self.run_item(item)
            time.sleep(item["every_ms"] / 1000.0)

    def run_item(self, item):
        if "event" in item:
            self.push(item["event"], expand(item.get("params", {}), self.server.state))
        if "raw" in item:
            self.send_line(item["raw"])
        if item.get("disconnect"):
            self.close()
        if item.get("exit"):
            self.server.request_exit("timeline")


class Server:
    def __init__(self, config_dir, socket_path, scenario, record_path, mode, proxy):
        self.config_dir = config_dir
        self.socket_path = socket_path
        self.scenario = scenario
        self.record_path = record_path
        self.mode = mode
        self.proxy = proxy
        self.state = State(scenario)
        self.rlock = threading.Lock()
        self.conns = []
        self.clock = threading.Lock()
        self.exit_event = threading.Event()
        self.listener = None
        self.published = []

    # -- files
    def record(self, entry):
        if not self.record_path:
            return
        entry.setdefault("time", time.time())
        with self.rlock:
            with open(self.record_path, "a") as f:
                f.write(json.dumps(entry) + "\n")

    def log_line(self, level, message, source):
        line = {"ts": now_rfc3339(), "level": level, "message": message, "source": source}
        try:
            with open(os.path.join(self.config_dir, "brinwexd.log"), "a") as f:
                f.write(json.dumps(line) + "\n")
        except OSError:
            pass

    def publish(self, name, content):
        path = os.path.join(self.config_dir, name)
        tmp = path + ".tmp-%d" % os.getpid()
        with open(tmp, "w") as f:
            f.write(content)
        os.replace(tmp, path)
        self.published.append(path)

    def lock_holder(self):
        """The pid of another live process named in brinwexd.lock, or 0."""
        try:
            with open(os.path.join(self.config_dir, "brinwexd.lock")) as f:
                pid = int(f.readline().strip())
        except (OSError, ValueError):
            return 0
        if pid <= 0 or pid == os.getpid():
            return 0
        try:
            os.kill(pid, 0)
        except ProcessLookupError:
            return 0
        except PermissionError:
            return pid
        return pid

    # -- control
    def pick(self, method, params, consume=True):
        """The scenario's answer for one call: the method's object, or the
        first item of its list whose "match" fits the params (an item with
        "once" is used up); {} means the default answer."""
        spec = self.scenario.get("methods", {}).get(method)
        if spec is None:
            return {}
        if isinstance(spec, dict):
            return spec
        with self.state.lock:
            for i, item in enumerate(spec):
                if _matches(item.get("match"), params):
                    if item.get("once") and consume:
                        spec.pop(i)
                    return item
        return {}

    def connections(self):
        with self.clock:
            return [c for c in self.conns if not c.closed]

    def control(self, item):
        """Executes one control or timeline item on every live connection."""
        if "event" in item:
            params = expand(item.get("params", {}), self.state)
            for c in self.connections():
                c.push(item["event"], params)
        if "raw" in item:
            for c in self.connections():
                c.send_line(item["raw"])
        if item.get("disconnect"):
            for c in self.connections():
                c.close()
        if item.get("exit"):
            self.request_exit("control")

    def watch_control(self, path):
        offset = 0
        while not self.exit_event.is_set():
            try:
                with open(path) as f:
                    f.seek(offset)
                    data = f.read()
            except OSError:
                data = ""
            while "\n" in data:
                line, data = data.split("\n", 1)
                offset += len(line.encode("utf-8")) + 1
                if line.strip():
                    try:
                        self.control(json.loads(line))
                    except ValueError:
                        sys.stderr.write("fake_brinwexd: bad control line %r\n" % line)
            self.exit_event.wait(0.02)

    def request_exit(self, why):
        if self.mode in ("ignore-shutdown", "ignore-sigterm") and why == "shutdown":
            # Tests wait for this line rather than for a while.
            self.log_line("INFO", "shutdown ignored (mode %s)" % self.mode, "daemon")
            return
        self.exit_event.set()

    # -- life
    def start_listening(self):
        parent = os.path.dirname(self.socket_path)
        if parent:
            os.makedirs(parent, mode=0o700, exist_ok=True)
        if os.path.exists(self.socket_path):
            probe = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
            try:
                probe.connect(self.socket_path)
                probe.close()
                raise SystemExit("fake_brinwexd: something already listens on %s" % self.socket_path)
            except OSError:
                os.unlink(self.socket_path)
            finally:
                probe.close()
        # Bound under a temporary name beside it and renamed into place once
        # it listens: a client that finds the socket file can always connect.
        # A temporary name longer than the path itself might not fit a socket
        # address; then the path is bound directly.
        tmp = os.path.join(parent, ".s%d" % os.getpid())
        if len(tmp.encode()) > len(self.socket_path.encode()):
            tmp = self.socket_path
        try:
            os.unlink(tmp)
        except OSError:
            pass
        self.listener = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.listener.bind(tmp)
        os.chmod(tmp, 0o600)
        if "socket_outlives_process_ms" in self.scenario:
            # Before anyone can connect: a client that reaches the service
            # can count on the socket outliving it.
            self.hold_socket_after_exit(self.scenario["socket_outlives_process_ms"])
        self.listener.listen(64)
        if tmp != self.socket_path:
            os.rename(tmp, self.socket_path)
        threading.Thread(target=self.accept_loop, daemon=True).start()

    def hold_socket_after_exit(self, ms):
        """Forks a child that keeps the socket open until ms after this
        process has ended, however it ends (SIGKILL included):
        the socket of a killed service whose threads end one by one, which
        goes on accepting connections nobody answers until the last has
        gone. Called before any other thread starts."""
        r, w = os.pipe()
        if os.fork() == 0:
            try:
                os.close(w)
                os.read(r, 1)  # end of file: every copy of w has closed, so the service has ended
                time.sleep(ms / 1000.0)
            finally:
                os._exit(0)
        os.close(r)
        self.exit_witness = w  # open for as long as this process lives

    def accept_loop(self):
        number = 0
        while not self.exit_event.is_set():
            try:
                sock, _ = self.listener.accept()
            except OSError:
                return
            number += 1
            conn = Connection(self, sock, number)
            with self.clock:
                self.conns.append(conn)
            threading.Thread(target=conn.serve, daemon=True).start()

    def cleanup(self):
        if self.listener is not None:
            try:
                self.listener.close()
            except OSError:
                pass
        for c in self.connections():
            c.close()
        if self.scenario.get("leave_files_on_exit"):
            return
        for path in self.published + [self.socket_path]:
            try:
                if path == self.socket_path and not os.path.exists(path):
                    continue
                os.unlink(path)
            except OSError:
                pass


def default_config_dir():
    d = os.environ.get("BRINWEX_CONFIG_DIR", "")
    if d:
        return d
    return os.path.join(os.path.expanduser("~"), "Library", "Application Support", "brinwex")


def resolve_socket_path(config_dir):
    env = os.environ.get("BRINWEX_DAEMON_SOCKET", "")
    if env:
        return env
    path = os.path.join(config_dir, "brinwexd.sock")
    if len(path.encode("utf-8")) <= 103:
        return path
    return os.path.join(os.environ.get("TMPDIR", "") or "/tmp", "brinwex", "brinwexd.sock")


def _set_process_name(name):
    """Shows the fake as `name` in ps and /proc/<pid>/comm (Linux)."""
    try:
        libc = ctypes.CDLL(None)
        libc.prctl(15, ctypes.c_char_p(name.encode()), 0, 0, 0)  # PR_SET_NAME
    except (OSError, AttributeError):
        pass


def main(argv=None):
    ap = argparse.ArgumentParser(prog="fake_brinwexd", description="A fake brinwexd for tests and demos.")
    ap.add_argument("--config-dir", default=None)
    ap.add_argument("--socket", default=None)
    ap.add_argument("--scenario", default=os.environ.get("FAKE_BRINWEXD_SCENARIO") or None)
    ap.add_argument("--record", default=os.environ.get("FAKE_BRINWEXD_RECORD") or None)
    ap.add_argument("--control", default=os.environ.get("FAKE_BRINWEXD_CONTROL") or None)
    ap.add_argument("--mode", default=None, choices=MODES)
    ap.add_argument("--proxy", default=None)
    ap.add_argument("--log-level", default="info")
    args = ap.parse_args(argv)

    config_dir = args.config_dir or default_config_dir()
    os.makedirs(config_dir, mode=0o700, exist_ok=True)
    mode = args.mode or os.environ.get("FAKE_BRINWEXD_MODE", "")
    mode_file = os.path.join(config_dir, "fake_brinwexd.mode")
    if not mode and os.path.exists(mode_file):
        with open(mode_file) as f:
            mode = f.read().strip()
    mode = mode or "serve"
    if mode not in MODES:
        sys.stderr.write("fake_brinwexd: unknown mode %r\n" % mode)
        return 2
    scenario_path = args.scenario
    if not scenario_path and os.path.exists(os.path.join(config_dir, "fake_brinwexd.scenario.json")):
        scenario_path = os.path.join(config_dir, "fake_brinwexd.scenario.json")
    scenario = {}
    if scenario_path:
        with open(scenario_path) as f:
            scenario = json.load(f)
    record = args.record or os.path.join(config_dir, "fake_brinwexd.frames.jsonl")
    control = args.control or os.path.join(config_dir, "fake_brinwexd.control")
    proxy = args.proxy or scenario.get("proxy", "127.0.0.1:7878")
    socket_path = args.socket or resolve_socket_path(config_dir)

    _set_process_name("brinwexd")
    server = Server(config_dir, socket_path, scenario, record, mode, proxy)
    holder = server.lock_holder()
    if holder:
        sys.stderr.write("brinwexd: another instance is running (pid %d)\n" % holder)
        return 1
    if mode == "exit-at-once":
        sys.stderr.write("brinwexd: exiting at once (mode exit-at-once)\n")
        return 1

    def on_term(signum, frame):
        if mode == "ignore-sigterm" and signum == signal.SIGTERM:
            server.log_line("INFO", "SIGTERM ignored (mode ignore-sigterm)", "daemon")
            return
        server.exit_event.set()

    signal.signal(signal.SIGTERM, on_term)
    signal.signal(signal.SIGINT, on_term)

    server.publish("brinwexd.lock", "%d\n%s\n%s\n" % (os.getpid(), socket_path, now_rfc3339()))
    server.publish("brinwexd.proxy", proxy + "\n")
    if mode != "never-ready":
        # Every published file is in place before the socket appears, so a
        # client that sees the socket also finds the discovery file.
        server.publish("brinwexd.sock.path", socket_path)
        server.start_listening()
    server.log_line("INFO", "daemon started (fake, mode %s)" % mode, "daemon")
    threading.Thread(target=server.watch_control, args=(control,), daemon=True).start()
    try:
        while not server.exit_event.wait(0.2):
            pass
        if "exit_delay_ms" in scenario:
            time.sleep(scenario["exit_delay_ms"] / 1000.0)
    finally:
        server.log_line("INFO", "daemon stopped", "daemon")
        server.cleanup()
    return 0


# --- helpers for tests -----------------------------------------------------

HERE = os.path.dirname(os.path.abspath(__file__))
SCRIPT = os.path.join(HERE, "fake_brinwexd")


def install_as_brinwexd(bin_dir):
    """Puts a `brinwexd` program into bin_dir that runs this fake.

    The program execs a copy of the Python interpreter named "brinwexd", so
    that the process's executable (/proc/<pid>/exe) is called brinwexd like
    the real service's. Returns the program's path."""
    private = os.path.join(bin_dir, ".fake-brinwexd")
    os.makedirs(private, exist_ok=True)
    interp = os.path.join(private, "brinwexd")
    if not os.path.exists(interp):
        real = os.path.realpath(sys.executable)
        try:
            os.link(real, interp)
        except OSError:
            shutil.copy2(real, interp)
    program = os.path.join(bin_dir, "brinwexd")
    with open(program, "w") as f:
        f.write("#!/bin/sh\nPYTHONHOME='%s' exec '%s' '%s' \"$@\"\n" % (sys.base_prefix, interp, SCRIPT))
    os.chmod(program, 0o755)
    return program


class FakeDaemon:
    """Runs fake_brinwexd as a child process for one test.

    fd = FakeDaemon(config_dir, scenario={...}); fd.start(); ...; fd.stop()
    """

    def __init__(self, config_dir, scenario=None, mode=None, socket_path=None, env=None):
        self.config_dir = config_dir
        self.scenario = scenario
        self.mode = mode
        self.socket_path = socket_path
        self.env = env
        self.proc = None
        self.record_path = os.path.join(config_dir, "fake_brinwexd.frames.jsonl")
        self.control_path = os.path.join(config_dir, "fake_brinwexd.control")
        self.stderr_path = os.path.join(config_dir, "fake_brinwexd.stderr")

    def start(self, timeout=60):
        os.makedirs(self.config_dir, exist_ok=True)
        args = [sys.executable, SCRIPT, "--config-dir", self.config_dir, "--record", self.record_path,
                "--control", self.control_path]
        if self.scenario is not None:
            path = os.path.join(self.config_dir, "fake_brinwexd.test-scenario.json")
            with open(path, "w") as f:
                json.dump(self.scenario, f)
            args += ["--scenario", path]
        if self.mode:
            args += ["--mode", self.mode]
        if self.socket_path:
            args += ["--socket", self.socket_path]
        env = dict(os.environ)
        env.update(self.env or {})
        with open(self.stderr_path, "ab") as errf:
            self.proc = subprocess.Popen(args, env=env, stdin=subprocess.DEVNULL, stderr=errf)
        if self.mode == "never-ready":
            return self
        deadline = time.time() + timeout
        path = self.socket()
        while time.time() < deadline:
            if self.proc.poll() is not None:
                raise RuntimeError("fake_brinwexd exited: %s" % self.stderr())
            if os.path.exists(path):
                with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as s:
                    try:
                        s.connect(path)
                        return self
                    except OSError:
                        pass
            time.sleep(0.02)
        raise RuntimeError("fake_brinwexd did not become ready")

    def stderr(self):
        """What the fake wrote on standard error so far."""
        try:
            with open(self.stderr_path) as f:
                return f.read()
        except OSError:
            return ""

    def socket(self):
        if self.socket_path:
            return self.socket_path
        env = dict(os.environ)
        env.update(self.env or {})
        if env.get("BRINWEX_DAEMON_SOCKET"):
            return env["BRINWEX_DAEMON_SOCKET"]
        path = os.path.join(self.config_dir, "brinwexd.sock")
        if len(path.encode()) <= 103:
            return path
        return os.path.join(env.get("TMPDIR", "") or "/tmp", "brinwex", "brinwexd.sock")

    def push(self, event, params=None):
        """Pushes an event to every live connection."""
        self.control({"event": event, "params": params if params is not None else {}})

    def control(self, item):
        with open(self.control_path, "a") as f:
            f.write(json.dumps(item) + "\n")

    def frames(self, direction="in"):
        """Every recorded frame of one direction, oldest first."""
        try:
            with open(self.record_path) as f:
                entries = [json.loads(line) for line in f if line.strip()]
        except OSError:
            return []
        return [e for e in entries if e.get("dir") == direction]

    def requests(self, method=None):
        return [e["frame"] for e in self.frames() if e.get("frame") and (method is None or e["frame"].get("method") == method)]

    def violations(self):
        return [(e["raw"], e["violations"]) for e in self.frames() if e.get("violations")]

    def wait_for_request(self, method, count=1, timeout=60):
        deadline = time.time() + timeout
        while time.time() < deadline:
            if len(self.requests(method)) >= count:
                return True
            time.sleep(0.02)
        return False

    def stop(self, timeout=60):
        if self.proc is None or self.proc.poll() is not None:
            return
        self.proc.send_signal(signal.SIGTERM)
        try:
            self.proc.wait(timeout)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait()

    def kill(self):
        if self.proc is not None and self.proc.poll() is None:
            self.proc.kill()
            self.proc.wait()

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


if __name__ == "__main__":
    sys.exit(main())
