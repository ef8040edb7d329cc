"""`brinwex login` on real networks, end to end: an HTTPS backend (the fake
backend with a test authority named in SSL_CERT_FILE) behind a mandatory
proxy, redirects, answers closed without a TLS close notice, and many
sign-ins at once."""
import base64
import json
import os
import subprocess
import sys
import time
import unittest

from brinwex_e2e import BIN, FAKES_DIR
from fake_backend import FakeBackend, sign_envelope
from fake_proxy import FakeProxy
from login_case import LoginCase, PAYLOAD


class TLSLoginCase(LoginCase):
    def setUp(self):
        super().setUp()
        self.backend.stop()
        self.backend = FakeBackend(tls=True).start()
        self.addCleanup(self.backend.stop)
        self.env["BRINWEX_BACKEND_BASE_URL"] = self.backend.url
        self.env["SSL_CERT_FILE"] = self.backend.ca_file

    def activate(self, env=None):
        return self.run_brinwex("login", "--activation", "tok-net", env=env)

    def assert_signed_in(self, r):
        self.assertEqual(r.status, 0, r)
        self.assertIn("Signed in as dev@example.com\n", r.stdout.decode())
        self.assertEqual(self.auth()["cognito"]["access_token"], "at-claim-secret")


class ProxyTest(TLSLoginCase):
    """A backend whose name only the proxy can resolve, as behind a
    mandatory corporate proxy."""

    def setUp(self):
        super().setUp()
        self.proxy = FakeProxy(auth=("alice", "p@ss:word"), hosts={"backend.test": "127.0.0.1"}).start()
        self.addCleanup(self.proxy.stop)
        self.env["BRINWEX_BACKEND_BASE_URL"] = f"https://backend.test:{self.backend.port}"

    def test_activation_goes_through_the_proxy_with_its_credentials(self):
        for var in ("HTTPS_PROXY", "https_proxy"):
            with self.subTest(var=var):
                self.proxy.seen.clear()
                r = self.activate(env={var: self.proxy.url_with_auth()})
                self.assert_signed_in(r)
                tunnels = self.proxy.requests()
                self.assertEqual(len(tunnels), 1, tunnels)
                self.assertEqual(tunnels[0]["method"], "CONNECT")
                self.assertEqual(tunnels[0]["target"], f"backend.test:{self.backend.port}")
                want = "Basic " + base64.b64encode(b"alice:p@ss:word").decode()
                self.assertEqual(tunnels[0]["headers"].get("Proxy-Authorization"), want)
        # The claim itself reached the backend, inside the tunnel.
        self.assertEqual(len(self.backend.requests("/v1/cli/activations/claim")), 2)

    def test_link_keys_of_a_paste_sign_in_go_through_the_proxy(self):
        env = json.dumps(sign_envelope(PAYLOAD)).encode()
        r = self.run_signin("login", "--paste", stdin=env + b"\n", env={"HTTPS_PROXY": self.proxy.url_with_auth()})
        self.assertIn(b"Signed in as dev@example.com\n", r.stdout)
        self.assertEqual([t["target"] for t in self.proxy.requests()], [f"backend.test:{self.backend.port}"])
        self.assertEqual(len(self.backend.requests("/.well-known/brinwex-link-keys")), 1)

    def test_failures_name_the_proxy_but_never_its_password(self):
        bad = self.proxy.url_with_auth(password="wrong-SECRET")
        r = self.activate(env={"HTTPS_PROXY": bad})
        self.assertEqual(r.status, 1, r)
        err = r.stderr.decode()
        self.assertIn(f"proxy http://***@127.0.0.1:{self.proxy.port}: CONNECT backend.test:{self.backend.port}:"
                      " proxy answered 407 Proxy Authentication Required", err)
        port = self.proxy.port
        self.proxy.stop()
        r = self.activate(env={"HTTPS_PROXY": f"http://alice:wrong-SECRET@127.0.0.1:{port}"})
        self.assertEqual(r.status, 1, r)
        self.assertIn(f"proxy http://***@127.0.0.1:{port}: dial tcp 127.0.0.1:{port}: ", r.stderr.decode())
        for text in (err, r.stderr.decode(), r.stdout.decode(), self.log_text()):
            self.assertNotIn("wrong-SECRET", text)
        self.assertFalse(os.path.exists(self.auth_path))

    def test_loopback_backend_never_goes_through_the_proxy(self):
        r = self.activate(env={"HTTPS_PROXY": self.proxy.url_with_auth(), "NO_PROXY": "",
                               "BRINWEX_BACKEND_BASE_URL": self.backend.url})
        self.assert_signed_in(r)
        self.assertEqual(self.proxy.requests(), [])

    def test_an_unsupported_proxy_scheme_is_refused_naming_it(self):
        r = self.activate(env={"HTTPS_PROXY": "socks5://alice:s3cret@127.0.0.1:1080"})
        self.assertEqual(r.status, 1, r)
        self.assertIn('proxy socks5://***@127.0.0.1:1080: unsupported proxy scheme "socks5"', r.stderr.decode())
        self.assertNotIn("s3cret", r.stderr.decode())

    def test_a_malformed_proxy_address_shows_no_part_of_its_user_information(self):
        # The password holds an unescaped "/", so "12345" reads as a port.
        r = self.activate(env={"HTTPS_PROXY": "http://alice:12345/abc@proxy.test"})
        self.assertEqual(r.status, 1, r)
        err = r.stderr.decode()
        self.assertIn("proxy http://***@proxy.test: a proxy address has no path", err)
        for secret in ("alice", "12345"):
            self.assertNotIn(secret, err)
        self.assertFalse(os.path.exists(self.auth_path))

    def test_control_characters_in_the_proxys_user_name_never_reach_the_terminal(self):
        # Percent-encoded ESC (a title-setting sequence), CR and LF.
        r = self.activate(env={"HTTPS_PROXY": f"http://%1b]0;pwned%07%0d%0a:wrong@127.0.0.1:{self.proxy.port}"})
        self.assertEqual(r.status, 1, r)
        err = r.stderr.decode()
        self.assertIn(f"proxy http://***@127.0.0.1:{self.proxy.port}: CONNECT", err)
        self.assertNotIn("pwned", err)
        self.assertEqual([c for c in err if ord(c) < 0x20 and c != "\n"], [])
        self.assertEqual(err.count("\n"), 1, err)


class OpenSSLConfigurationTest(TLSLoginCase):
    def test_the_systems_openssl_configuration_is_not_read(self):
        # A configuration that would allow nothing newer than TLS 1.1, which
        # brinwex never speaks: read, it would fail every handshake.
        conf = os.path.join(self.root, "openssl.cnf")
        with open(conf, "w") as f:
            f.write("openssl_conf = init\n[init]\nssl_conf = ssl\n[ssl]\nsystem_default = sys\n"
                    "[sys]\nMaxProtocol = TLSv1.1\n")
        r = self.activate(env={"OPENSSL_CONF": conf})
        self.assert_signed_in(r)


class NameResolutionTest(TLSLoginCase):
    """The backend's name is looked up in the hosts file first (here the
    file CARES_HOSTS names), then in DNS; a name that does not resolve is
    an error naming the lookup."""

    def test_a_backend_named_only_in_the_hosts_file_is_reached_directly(self):
        hosts = os.path.join(self.root, "hosts")
        with open(hosts, "w") as f:
            f.write("# test hosts\n127.0.0.1 backend.test\n")
        r = self.activate(env={"CARES_HOSTS": hosts, "BRINWEX_BACKEND_BASE_URL": f"https://backend.test:{self.backend.port}"})
        self.assert_signed_in(r)
        self.assertEqual(len(self.backend.requests("/v1/cli/activations/claim")), 1)

    def test_a_backend_named_localhost_is_reached(self):
        r = self.activate(env={"BRINWEX_BACKEND_BASE_URL": f"https://localhost:{self.backend.port}"})
        self.assert_signed_in(r)

    def test_a_name_that_does_not_resolve_fails_naming_the_lookup(self):
        # An .onion name is never asked of DNS (RFC 7686): nothing leaves the
        # machine.
        r = self.activate(env={"BRINWEX_BACKEND_BASE_URL": f"https://backend.onion:{self.backend.port}"})
        self.assertEqual(r.status, 1, r)
        self.assertIn("dial tcp: lookup backend.onion: Name or service not known", r.stderr.decode())
        self.assertFalse(os.path.exists(self.auth_path))


class RedirectTest(TLSLoginCase):
    def test_a_redirected_claim_is_followed_with_its_body(self):
        self.backend.set_route("/v1/cli/activations/claim", 307, raw="", headers={"Location": "/v2/claim"})
        self.backend.set_route("/v2/claim", as_path="/v1/cli/activations/claim")
        r = self.activate()
        self.assert_signed_in(r)
        seen = self.backend.requests()
        self.assertEqual([(q["method"], q["path"]) for q in seen],
                         [("POST", "/v1/cli/activations/claim"), ("POST", "/v2/claim")])
        self.assertEqual(json.loads(seen[1]["body"])["activation_token"], "tok-net")

    def test_redirected_link_keys_are_followed(self):
        self.backend.set_route("/.well-known/brinwex-link-keys", 302, raw="",
                               headers={"Location": f"https://localhost:{self.backend.port}/keys/v2"})
        self.backend.set_route("/keys/v2", as_path="/.well-known/brinwex-link-keys")
        env = json.dumps(sign_envelope(PAYLOAD)).encode()
        r = self.run_signin("login", "--paste", stdin=env + b"\n")
        self.assertIn(b"Signed in as dev@example.com\n", r.stdout)
        self.assertEqual([q["path"] for q in self.backend.requests()], ["/.well-known/brinwex-link-keys", "/keys/v2"])

    def test_a_redirect_to_plain_http_is_refused_naming_it(self):
        self.backend.set_route("/v1/cli/activations/claim", 302, raw="",
                               headers={"Location": "http://api.example.com/claim"})
        r = self.activate()
        self.assertEqual(r.status, 1, r)
        err = r.stderr.decode()
        self.assertIn('redirect to "http://api.example.com/claim" refused: only https:// is allowed', err)
        self.assertFalse(os.path.exists(self.auth_path))

    def test_a_location_with_a_control_character_is_refused_and_shown_sanitized(self):
        for location in ("http://api.example.com/\x1b[2Jclaim", "/v2/claim\nInjected-Header: yes"):
            with self.subTest(location=location):
                self.backend.seen.clear()
                self.backend.set_route("/v1/cli/activations/claim", 307, raw="", headers={"Location": location})
                r = self.activate()
                self.assertEqual(r.status, 1, r)
                err = r.stderr.decode()
                shown = location.replace("\x1b", "\u241b").replace("\n", "\u240a")
                self.assertIn(f'failed to parse Location header "{shown}": invalid control character in URL', err)
                self.assertNotIn("\x1b", err)
                self.assertEqual(err.count("\n"), 1, err)
                self.assertEqual([q["path"] for q in self.backend.requests()], ["/v1/cli/activations/claim"])
                self.assertFalse(os.path.exists(self.auth_path))

    def test_a_claim_redirected_to_another_origin_is_refused_and_its_token_stays(self):
        for status in (307, 308):
            with self.subTest(status=status):
                self.backend.seen.clear()
                other = f"https://localhost:{self.backend.port}/v2/claim"
                self.backend.set_route("/v1/cli/activations/claim", status, raw="", headers={"Location": other})
                self.backend.set_route("/v2/claim", as_path="/v1/cli/activations/claim")
                r = self.activate()
                self.assertEqual(r.status, 1, r)
                self.assertIn(f'redirect to "{other}" refused: the request\'s body is not sent again to another '
                              "scheme, host or port", r.stderr.decode())
                self.assertEqual([q["path"] for q in self.backend.requests()], ["/v1/cli/activations/claim"])
                self.assertFalse(os.path.exists(self.auth_path))

    def test_a_backend_address_with_a_control_character_or_a_space_is_never_sent_as_is(self):
        r = self.activate(env={"BRINWEX_BACKEND_BASE_URL": self.backend.url + "/a\r\nInjected-Header: yes\r\nX: /b"})
        self.assertEqual(r.status, 1, r)
        self.assertIn("backend base URL: invalid address: invalid control character in URL", r.stderr.decode())
        self.assertEqual(self.backend.requests(), [])
        self.backend.set_route("/base%20dir/v1/cli/activations/claim", as_path="/v1/cli/activations/claim")
        r = self.activate(env={"BRINWEX_BACKEND_BASE_URL": self.backend.url + "/base dir"})
        self.assert_signed_in(r)
        self.assertEqual([q["path"] for q in self.backend.requests()], ["/base%20dir/v1/cli/activations/claim"])


class TLSCloseTest(TLSLoginCase):
    def test_a_claim_answer_delimited_by_the_close_signs_in(self):
        self.backend.queue_claim(200, {"email": "dev@example.com", "access_token": "at-claim-secret",
                                       "expires_at": "2030-01-02T03:04:05Z"}, framing="close")
        self.assert_signed_in(self.activate())

    def test_a_claim_answer_cut_short_fails_and_writes_nothing(self):
        for framing in ("cut", "chunk-cut"):
            with self.subTest(framing=framing):
                self.backend.queue_claim(200, {"email": "dev@example.com", "access_token": "at-claim-secret"},
                                         framing=framing)
                r = self.activate()
                self.assertEqual(r.status, 1, r)
                self.assertIn("unexpected EOF", r.stderr.decode())
                self.assertFalse(os.path.exists(self.auth_path))


class IdleConnectionFloodTest(LoginCase):
    """Another local process holds 64 idle connections to the sign-in's
    loopback listener (twice its limit), re-opening each one it loses;
    the browser's signed POST must still get in."""

    def test_the_browsers_post_is_answered_and_the_sign_in_succeeds(self):
        answer = os.path.join(self.root, "open.answer")
        script = f"""#!{sys.executable}
import json, os, socket, sys, threading, time, urllib.parse
sys.path.insert(0, {FAKES_DIR!r})
args = sys.argv[1:]
if args and args[0] == "-Ra":
    sys.exit(1)
import fake_backend
port = int(urllib.parse.parse_qs(urllib.parse.urlsplit(args[-1]).query)["port"][0])
stop = threading.Event()
reopened = [0]

def idle():
    s = socket.create_connection(("127.0.0.1", port))
    s.sendall(b"GET /callback HTTP/1.1\\r\\n")  # and never the rest
    return s

def flood():
    import select
    conns = [idle() for _ in range(64)]
    while not stop.is_set():
        ready, _, _ = select.select(conns, [], [], 0.05)
        for s in ready:
            if s.recv(256):
                continue
            s.close()
            conns[conns.index(s)] = idle()
            reopened[0] += 1
    for s in conns:
        s.close()

t = threading.Thread(target=flood)
t.start()
while reopened[0] < 64:  # the listener is cutting idle connections: it is full
    time.sleep(0.01)
payload = json.loads({json.dumps(json.dumps(PAYLOAD))})
status, headers, body = fake_backend.open_callback(fake_backend.DEFAULT_SEED, payload, args[-1])
with open({answer!r} + ".tmp", "w") as f:
    json.dump({{"status": status, "reopened": reopened[0]}}, f)
os.replace({answer!r} + ".tmp", {answer!r})
stop.set()
t.join()
"""
        self.add_fake("open", script)
        self.env["BRINWEX_LOGIN_BROWSER"] = "Firefox"
        r = self.run_signin("login", "--timeout", "60s")
        self.assertIn(b"Signed in as dev@example.com\n", r.stdout)
        self.assertEqual(self.auth()["loopback_state"]["last_login_method"], "loopback")
        # The fake browser notes the answer it got right after it came.
        deadline = time.time() + 60
        while not os.path.exists(answer) and time.time() < deadline:
            time.sleep(0.05)
        with open(answer) as f:
            self.assertEqual(json.load(f)["status"], 200)


class ConcurrentActivationTest(LoginCase):
    def test_many_sign_ins_at_once_all_succeed_and_leave_one_whole_auth_file(self):
        n = 12
        procs = [subprocess.Popen([BIN, "login", "--activation", f"tok-{i}"], stdin=subprocess.DEVNULL,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=self.env) for i in range(n)]
        results = [(p.wait(timeout=300), p.stdout.read(), p.stderr.read()) for p in procs]
        for p in procs:
            p.stdout.close()
            p.stderr.close()
        for status, out, err in results:
            self.assertEqual(status, 0, (out, err))
            self.assertNotIn(b"rename", err)
        self.assertEqual(self.auth()["cognito"]["access_token"], "at-claim-secret")
        left = [f for f in os.listdir(self.config_dir) if f.startswith("auth.json.")]
        self.assertEqual(left, [])
        self.assertEqual(len(self.backend.requests("/v1/cli/activations/claim")), n)


if __name__ == "__main__":
    unittest.main()
