"""Tests of the fake service itself: contract checks, scenarios, events,
published files and the start/stop modes that `brinwex daemon` relies on."""
import json
import os
import shutil
import signal
import socket
import subprocess
import sys
import time
import unittest

import fakedaemon
from brinwex_e2e import scratch_dir
from fakedaemon import FakeDaemon

DEMO = os.path.join(os.path.dirname(os.path.abspath(__file__)), "scenarios", "demo.json")


class Link:
    """A minimal newline-JSON client for talking to the fake."""

    def __init__(self, path):
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_STREAM)
        self.sock.connect(path)
        self.sock.settimeout(60)
        self.buf = b""
        self.next_id = 1
        self.events = []

    def send_raw(self, data):
        self.sock.sendall(data)

    def request(self, method, params=None):
        fid = self.next_id
        self.next_id += 1
        self.send_raw(json.dumps({"id": fid, "method": method, "params": params if params is not None else {}},
                                 separators=(",", ":")).encode() + b"\n")
        return fid

    def read(self):
        """The next frame; None at the end of the stream. Lines of only
        carriage returns are skipped, as brinwex's reader does."""
        while True:
            while b"\n" not in self.buf:
                chunk = self.sock.recv(65536)
                if not chunk:
                    return None
                self.buf += chunk
            line, self.buf = self.buf.split(b"\n", 1)
            line = line.rstrip(b"\r")
            if line:
                return json.loads(line)

    def reply(self, fid):
        """The reply to fid; events that arrive first are kept."""
        while True:
            frame = self.read()
            if frame is None:
                return None
            if frame.get("event"):
                self.events.append(frame)
                continue
            if frame.get("id") == fid:
                return frame

    def call(self, method, params=None):
        return self.reply(self.request(method, params))

    def event(self, timeout=60):
        if self.events:
            return self.events.pop(0)
        self.sock.settimeout(timeout)
        frame = self.read()
        return frame

    def close(self):
        self.sock.close()


class FakeTestCase(unittest.TestCase):
    def setUp(self):
        self.root = scratch_dir("bwx-fake-", os.path.join("cfg", "brinwexd.sock"))
        self.cfg = os.path.join(self.root, "cfg")
        self.daemons = []
        self.links = []

    def tearDown(self):
        for link in self.links:
            link.close()
        for d in self.daemons:
            d.kill()
        shutil.rmtree(self.root, ignore_errors=True)

    def link(self, path):
        link = Link(path)
        self.links.append(link)
        return link

    def daemon(self, **kw):
        d = FakeDaemon(self.cfg, **kw)
        self.daemons.append(d)
        return d


class ServeTest(FakeTestCase):
    def test_publishes_its_files_and_answers_ping(self):
        d = self.daemon().start()
        sock = os.path.join(self.cfg, "brinwexd.sock")
        with open(os.path.join(self.cfg, "brinwexd.sock.path")) as f:
            self.assertEqual(f.read(), sock)  # bare, no line feed
        with open(os.path.join(self.cfg, "brinwexd.lock")) as f:
            lines = f.read().splitlines()
        self.assertGreaterEqual(len(lines), 3)
        self.assertEqual(int(lines[0]), d.proc.pid)
        with open(os.path.join(self.cfg, "brinwexd.proxy")) as f:
            self.assertEqual(f.read().strip(), "127.0.0.1:7878")
        link = self.link(sock)
        r = link.call("ping")
        self.assertTrue(r["result"]["ok"])
        self.assertIsInstance(r["result"]["daemon_uptime_seconds"], int)
        r = link.call("handshake", {"client": "brinwex", "version": "1.0.0", "protocol": [1]})
        self.assertEqual(r["result"]["protocol"], 1)
        self.assertTrue(r["result"]["daemon"])
        self.assertEqual(d.violations(), [])
        self.assertEqual([f["method"] for f in d.requests()], ["ping", "handshake"])

    def test_socket_path_appears_only_once_it_listens(self):
        # Clients (and `brinwex status`) take an existing socket file for a
        # ready service, so the path must not exist before listen().
        os.makedirs(self.cfg)
        path = os.path.join(self.cfg, "brinwexd.sock")
        server = fakedaemon.Server(self.cfg, path, {}, None, "serve", "127.0.0.1:7878")
        seen = []
        real_listen = socket.socket.listen

        def listen(sock, *args):
            seen.append(os.path.exists(path))
            return real_listen(sock, *args)

        socket.socket.listen = listen
        try:
            server.start_listening()
        finally:
            socket.socket.listen = real_listen
        try:
            self.assertEqual(seen, [False])
            self.assertEqual(os.stat(path).st_mode & 0o777, 0o600)
            self.assertEqual(sorted(os.listdir(self.cfg)), ["brinwexd.sock"])
            link = self.link(path)
            self.assertTrue(link.call("ping")["result"]["ok"])
        finally:
            server.exit_event.set()
            server.cleanup()

    def test_every_method_has_a_default_answer(self):
        d = self.daemon().start()
        link = self.link(d.socket())
        params = {
            "handshake": {"client": "brinwex", "version": "v", "protocol": [1]},
            "shutdown": {"reason": "brinwex daemon stop"},
            "switchOrg": {"org_id": "org_acme"},
            "bootstrapLogin": {"loopback_callback_payload": "p", "client_state_nonce": "n", "client_version": "v"},
            "cancelStream": {"streamId": "stream-1"},
            "setToggle": {"agent": "claude-code", "engine": "compressor", "on": False},
            "getStats": {"window": "today"},
            "streamStats": {"window": "today"},
            "requestSignedLink": {"destination": "/billing", "account_id": "acc"},
        }
        for method in fakedaemon.METHODS:
            if method == "shutdown":
                continue
            r = link.call(method, params.get(method, {}))
            self.assertIn("result", r, method)
        self.assertEqual(link.call("switchOrg", {"org_id": "org_nope"})["error"]["code"], "ErrInvalidArgument")
        self.assertEqual(d.violations(), [])

    def test_contract_violations_are_answered_and_recorded(self):
        d = self.daemon().start()
        cases = [
            (b'{"id":1,"method":"ping","params":{},"trace_id":"x"}\n', "members other than"),
            (b'{"id":7,"method":"ping","params":{}}\n', "out of sequence"),
            (b'{"id":3,"method":"setToggle","params":{"agent":"codex","engine":"compressor","on":"yes"}}\n',
             "wrong type"),
            (b'{"id":4,"method":"shutdown","params":{"reason":"","grace_seconds":0}}\n', "should have been left out"),
            (b'{"id":5,"method":"getStats","params":{"window":"today","extra":1}}\n', "unknown member"),
            (b'{"id":6,"method":"ping"}\r\n', "carriage return"),
            (b'{"id":7,"method":"nosuch","params":{}}\n', "unknown method"),
            (b'{"id":8,"method":"handshake","params":{"client":"x","version":"v","protocol":[1]}}\n',
             "handshake client"),
            (b'{"id":9,"method":"handshake","params":{"client":"brinwex","version":"v","protocol":[1,2]}}\n',
             "handshake protocol"),
        ]
        link = self.link(d.socket())
        for raw, want in cases:
            link.send_raw(raw)
            reply = link.read()
            self.assertEqual(reply["error"]["code"], "ErrInvalidArgument", raw)
            self.assertIn("fake_brinwexd: contract violation", reply["error"]["message"])
            self.assertIn(want, reply["error"]["message"], raw)
        found = d.violations()
        self.assertEqual(len(found), len(cases))
        # Not JSON: recorded and the connection is dropped.
        link.send_raw(b"{oops\n")
        self.assertIsNone(link.read())
        self.assertTrue(any("not JSON" in v[0] for _, v in d.violations()))


class ScenarioTest(FakeTestCase):
    def test_results_errors_sequences_and_misbehaviour(self):
        scenario = {"methods": {
            "getStats": {"result": {"snap": {"window": "today"}, "as_of": "2026-01-01T00:00:00Z"}},
            "refreshAccount": {"error": {"code": "ErrAuthExpired", "message": "sign in again", "retryable": True}},
            "switchOrg": [
                {"match": {"org_id": "org_b"}, "result": {"active_org_id": "org_b", "name": "B"}},
                {"once": True, "error": {"code": "ErrUpstreamUnavailable", "message": "later", "retryable": True}},
                {"result": {"active_org_id": "org_a", "name": "A"}},
            ],
            "getWeeklyUsage": {"delay_ms": 300, "result": {"buckets": []}},
            "getLastForwardedAt": {"delay_ms": [150, 250], "result": {}},
            "getHeroMetrics": {"no_reply": True},
            "ping": {"raw": '{"id":{id},"result":{"ok":true}}\r\n\r\n'},
            "getDaemonStatus": {"disconnect": True},
        }}
        d = self.daemon(scenario=scenario).start()
        link = self.link(d.socket())
        self.assertEqual(link.call("getStats", {"window": "today"})["result"]["as_of"], "2026-01-01T00:00:00Z")
        self.assertEqual(link.call("refreshAccount")["error"]["code"], "ErrAuthExpired")
        self.assertEqual(link.call("switchOrg", {"org_id": "org_b"})["result"]["name"], "B")
        self.assertEqual(link.call("switchOrg", {"org_id": "org_a"})["error"]["code"], "ErrUpstreamUnavailable")
        self.assertEqual(link.call("switchOrg", {"org_id": "org_a"})["result"]["name"], "A")
        # A delayed answer does not hold up the next one.
        slow = link.request("getWeeklyUsage")
        fast = link.request("getStats", {"window": "week"})
        first = link.read()
        self.assertEqual(first["id"], fast)
        self.assertEqual(link.reply(slow)["result"], {"buckets": []})
        # A delay drawn from a range, for each answer anew.
        for _ in range(3):
            start = time.monotonic()
            link.call("getLastForwardedAt")
            self.assertGreaterEqual(time.monotonic() - start, 0.15)
        hero = link.request("getHeroMetrics")
        self.assertTrue(link.call("ping")["result"]["ok"])  # raw reply, CRLF and all
        link.request("getDaemonStatus")
        self.assertIsNone(link.read())  # dropped without a reply to getHeroMetrics
        self.assertNotEqual(hero, None)
        self.assertEqual(d.violations(), [])

    def test_events_on_request_and_from_streams(self):
        scenario = {"stream_interval_ms": 50,
                    "timeline": [{"at_ms": 0, "event": "BackendStatusChanged", "params": {"status": "degraded"}}]}
        d = self.daemon(scenario=scenario).start()
        link = self.link(d.socket())
        ev = link.event()
        self.assertEqual(ev, {"event": "BackendStatusChanged", "params": {"status": "degraded"}})
        self.assertNotIn("id", ev)
        d.push("AgentsUpdated", {"known": [], "configured": [], "running": []})
        self.assertEqual(link.event()["event"], "AgentsUpdated")
        sid = link.call("streamStats", {"window": "today"})["result"]["streamId"]
        ticks = [link.event() for _ in range(2)]
        self.assertTrue(all(t["event"] == "StatsTick" for t in ticks))
        self.assertEqual(ticks[0]["params"]["window"], "today")
        link.call("cancelStream", {"streamId": sid})
        link.call("setToggle", {"agent": "codex", "engine": "compressor", "on": True})
        ev = link.event()
        while ev["event"] == "StatsTick":
            ev = link.event()
        self.assertEqual(ev["event"], "ConfigChanged")
        self.assertTrue(ev["params"]["toggles"]["codex"]["compressor"])
        d.control({"disconnect": True})
        while True:
            frame = link.read()
            if frame is None:
                break
        self.assertEqual(d.violations(), [])

    def test_demo_scenario_answers_every_dashboard_call(self):
        with open(DEMO) as f:
            demo = json.load(f)
        d = self.daemon(scenario=demo).start()
        link = self.link(d.socket())
        calls = [
            ("handshake", {"client": "brinwex", "version": "v", "protocol": [1]}),
            ("getStats", {"window": "today"}), ("getStats", {"window": "lifetime"}),
            ("streamStats", {"window": "today"}), ("getHeroMetrics", {}), ("getWeeklyUsage", {}),
            ("getLastForwardedAt", {}), ("refreshAccount", {}), ("getDaemonStatus", {}),
            ("requestSignedLink", {"destination": "/billing", "account_id": "acc_demo"}),
            ("setToggle", {"agent": "codex", "engine": "compressor", "on": True}),
            ("switchOrg", {"org_id": "org_studio"}),
        ]
        for method, params in calls:
            r = link.call(method, params)
            self.assertIn("result", r, (method, r))
        self.assertEqual(len(link.call("getWeeklyUsage")["result"]["buckets"]), 7)
        self.assertEqual(d.violations(), [])


class LifecycleTest(FakeTestCase):
    def run_fake(self, *args, env=None, timeout=120):
        e = dict(os.environ)
        e.update(env or {})
        return subprocess.run([sys.executable, fakedaemon.SCRIPT, "--config-dir", self.cfg, *args], env=e,
                              capture_output=True, timeout=timeout)

    def test_shutdown_ends_the_process_and_removes_its_files(self):
        d = self.daemon().start()
        link = self.link(d.socket())
        r = link.call("shutdown", {"reason": "brinwex daemon stop", "grace_seconds": 10})
        self.assertTrue(r["result"]["ok"])
        self.assertEqual(d.proc.wait(60), 0)
        for name in ("brinwexd.lock", "brinwexd.sock", "brinwexd.sock.path"):
            self.assertFalse(os.path.exists(os.path.join(self.cfg, name)), name)

    def test_second_instance_exits_at_once_while_the_lock_holder_lives(self):
        d = self.daemon().start()
        second = self.run_fake("--socket", os.path.join(self.root, "other.sock"))
        self.assertEqual(second.returncode, 1)
        self.assertIn(b"another instance is running (pid %d)" % d.proc.pid, second.stderr)
        # A lock naming a dead process is stale and taken over.
        d.kill()
        with open(os.path.join(self.cfg, "brinwexd.lock"), "w") as f:
            f.write("%d\nx\ny\n" % d.proc.pid)
        again = self.daemon().start()
        self.assertIsNone(again.proc.poll())

    def await_log(self, message):
        """Waits until brinwexd.log holds a line with this message."""
        path = os.path.join(self.cfg, "brinwexd.log")
        deadline = time.time() + 60
        while time.time() < deadline:
            try:
                with open(path) as f:
                    if any(json.loads(line).get("message") == message for line in f if line.strip()):
                        return
            except (OSError, ValueError):
                pass
            time.sleep(0.02)
        self.fail(f"no log line {message!r}")

    def test_modes(self):
        never = self.daemon(mode="never-ready").start()
        # The start is logged after the point where the other modes listen.
        self.await_log("daemon started (fake, mode never-ready)")
        self.assertTrue(os.path.exists(os.path.join(self.cfg, "brinwexd.lock")))
        self.assertFalse(os.path.exists(os.path.join(self.cfg, "brinwexd.sock")))
        never.stop()
        self.assertEqual(never.proc.returncode, 0)

        self.assertEqual(self.run_fake(env={"FAKE_BRINWEXD_MODE": "exit-at-once"}).returncode, 1)
        with open(os.path.join(self.cfg, "fake_brinwexd.mode"), "w") as f:
            f.write("exit-at-once\n")
        self.assertEqual(self.run_fake().returncode, 1)
        os.unlink(os.path.join(self.cfg, "fake_brinwexd.mode"))

        stubborn = self.daemon(mode="ignore-sigterm").start()
        link = self.link(stubborn.socket())
        self.assertTrue(link.call("shutdown", {"reason": "r"})["result"]["ok"])
        self.await_log("shutdown ignored (mode ignore-sigterm)")
        stubborn.proc.send_signal(signal.SIGTERM)
        self.await_log("SIGTERM ignored (mode ignore-sigterm)")
        self.assertIsNone(stubborn.proc.poll())
        stubborn.kill()
        self.assertEqual(stubborn.proc.returncode, -signal.SIGKILL)

        os.unlink(os.path.join(self.cfg, "brinwexd.lock"))
        deaf = self.daemon(mode="ignore-shutdown").start()
        link = self.link(deaf.socket())
        self.assertTrue(link.call("shutdown", {"reason": "r"})["result"]["ok"])
        self.await_log("shutdown ignored (mode ignore-shutdown)")
        self.assertIsNone(deaf.proc.poll())
        deaf.stop()
        self.assertEqual(deaf.proc.returncode, 0)

    def test_installed_on_path_as_brinwexd(self):
        bin_dir = os.path.join(self.root, "bin")
        os.makedirs(bin_dir)
        fakedaemon.install_as_brinwexd(bin_dir)
        env = dict(os.environ, BRINWEX_CONFIG_DIR=self.cfg, PATH=bin_dir + ":/usr/bin:/bin")
        proc = subprocess.Popen(["brinwexd", "--log-level=debug"], env=env, stdin=subprocess.DEVNULL,
                                stderr=subprocess.DEVNULL)
        try:
            sock = os.path.join(self.cfg, "brinwexd.sock")
            deadline = time.time() + 60
            while not os.path.exists(sock) and time.time() < deadline:
                time.sleep(0.02)
            link = self.link(sock)
            self.assertTrue(link.call("ping")["result"]["ok"])
            if os.path.exists("/proc/%d/exe" % proc.pid):
                self.assertEqual(os.path.basename(os.readlink("/proc/%d/exe" % proc.pid)), "brinwexd")
                with open("/proc/%d/comm" % proc.pid) as f:
                    self.assertEqual(f.read().strip(), "brinwexd")
            proc.send_signal(signal.SIGTERM)
            self.assertEqual(proc.wait(60), 0)
        finally:
            if proc.poll() is None:
                proc.kill()
                proc.wait()


if __name__ == "__main__":
    unittest.main()
