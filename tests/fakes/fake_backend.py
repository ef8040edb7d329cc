#!/usr/bin/env python3
"""A fake of the product's backend for the sign-in tests.

Written from the backend's contract, not from brinwex's code. It serves,
on 127.0.0.1 over plain HTTP (brinwex accepts http:// only for loopback
hosts):

- GET /.well-known/brinwex-link-keys: the link-signing key set
  {"keys": [{"kid", "alg": "Ed25519", "key"}], "primary"} with an optional
  Cache-Control header; the answer can be replaced (status, body, header);
- POST /v1/cli/activations/claim: the activation claim; answers come from a
  queue (status, body) and default to a signed-in account;
- /_fake/...: control endpoints (JSON) for tests in other processes:
  POST /_fake/link-keys {"status", "body" | "raw", "cache_control"},
  POST /_fake/claim {"status", "body" | "raw"} (queued, used once),
  POST /_fake/down {"down": true} (every backend path answers by closing),
  GET /_fake/requests (every request seen: method, path, headers, body).

It also signs envelopes as the sign-in page does (sign_envelope) and posts
them to a loopback callback (post_callback). Standard library plus
python3-cryptography for Ed25519.

Command line:
  fake_backend.py serve --ready-file F [--seed HEX]
      writes {"url", "public_key"} to F once it listens; runs until killed.
  fake_backend.py open-callback --seed HEX --payload JSON [--tamper WHAT] URL
      what a browser with the sign-in page would do with URL (the page
      address with callback, state, port and version): signs the payload
      for that state, port and version and posts it; WHAT in
      state|port|version|sig|nothing re-signs for another value.
  fake_backend.py sign --seed HEX --payload JSON [--state S --port P --version V]
      prints an envelope (raw JSON).
"""
import argparse
import base64
import hashlib
import http.server
import json
import os
import sys
import threading
import urllib.error
import urllib.parse
import urllib.request

from cryptography.hazmat.primitives import serialization
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey

DEFAULT_SEED = bytes(range(1, 33))


def b64url(data):
    return base64.urlsafe_b64encode(data).rstrip(b"=").decode()


def private_key(seed=DEFAULT_SEED):
    return Ed25519PrivateKey.from_private_bytes(seed)


def public_key_bytes(key):
    return key.public_key().public_bytes(serialization.Encoding.Raw, serialization.PublicFormat.Raw)


def binding(state, port, version):
    return hashlib.sha256(f"{state}|{port}|{version}".encode()).digest()


def sign_envelope(payload, key=None, state=None, port=None, version=None, payload_bytes=None):
    """The envelope {"payload", "sig"} the sign-in page makes.

    With a state the signature covers the payload bytes and the binding of
    state, port and version (browser callback); without, the payload bytes
    alone (paste, fixture)."""
    key = key or private_key()
    body = payload_bytes if payload_bytes is not None else json.dumps(payload).encode()
    message = body + (binding(state, port, version or "") if state is not None else b"")
    return {"payload": b64url(body), "sig": b64url(key.sign(message))}


def post_callback(callback, state, envelope, origin=None, method="POST", body=None, timeout=30):
    """Posts an envelope to the loopback callback; returns (status, headers, body)."""
    url = callback + ("&" if "?" in callback else "?") + urllib.parse.urlencode({"state": state})
    data = body if body is not None else json.dumps(envelope).encode()
    req = urllib.request.Request(url, data=data if method == "POST" else None, method=method)
    req.add_header("Content-Type", "application/json")
    if origin:
        req.add_header("Origin", origin)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, dict(r.headers), r.read()
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), e.read()


def default_link_keys(key):
    return {"keys": [{"kid": "k1", "alg": "Ed25519", "key": b64url(public_key_bytes(key))}], "primary": "k1"}


class FakeBackend:
    def __init__(self, seed=DEFAULT_SEED):
        self.key = private_key(seed)
        self.lock = threading.Lock()
        self.link_keys = {"status": 200, "body": default_link_keys(self.key), "cache_control": None}
        self.claims = []
        self.default_claim = {"status": 200, "body": {
            "email": "dev@example.com", "access_token": "at-claim-secret",
            "refresh_token": "rt-claim-secret", "expires_at": "2030-01-02T03:04:05Z"}}
        self.down = False
        self.seen = []
        self.server = None
        self.thread = None

    # -- control
    def set_link_keys(self, status=200, body=None, raw=None, cache_control=None):
        with self.lock:
            self.link_keys = {"status": status, "body": body, "raw": raw, "cache_control": cache_control}

    def queue_claim(self, status=200, body=None, raw=None):
        with self.lock:
            self.claims.append({"status": status, "body": body, "raw": raw})

    def requests(self, path=None):
        with self.lock:
            return [r for r in self.seen if path is None or r["path"] == path]

    @property
    def url(self):
        return f"http://127.0.0.1:{self.server.server_address[1]}"

    @property
    def public_key(self):
        return b64url(public_key_bytes(self.key))

    # -- serving
    def start(self):
        backend = self

        class Handler(http.server.BaseHTTPRequestHandler):
            protocol_version = "HTTP/1.1"

            def log_message(self, *args):
                pass

            def _body(self):
                n = int(self.headers.get("Content-Length") or 0)
                return self.rfile.read(n) if n else b""

            def _send(self, status, body, headers=None):
                data = body if isinstance(body, bytes) else (
                    body.encode() if isinstance(body, str) else json.dumps(body).encode())
                self.send_response(status)
                for k, v in (headers or {}).items():
                    self.send_header(k, v)
                self.send_header("Content-Length", str(len(data)))
                self.send_header("Connection", "close")
                self.end_headers()
                self.wfile.write(data)
                self.close_connection = True

            def _answer(self, spec):
                headers = {"Content-Type": "application/json"}
                if spec.get("cache_control"):
                    headers["Cache-Control"] = spec["cache_control"]
                body = spec.get("raw")
                if body is None:
                    body = spec.get("body")
                    body = b"" if body is None else body
                self._send(spec.get("status", 200), body, headers)

            def _handle(self, method):
                body = self._body()
                path = urllib.parse.urlsplit(self.path).path
                if path.startswith("/_fake/"):
                    return self._control(method, path, body)
                with backend.lock:
                    backend.seen.append({"method": method, "path": self.path, "headers": dict(self.headers),
                                         "body": body.decode("utf-8", "replace")})
                    down = backend.down
                if down:
                    self.close_connection = True
                    self.connection.shutdown(2)
                    return
                if method == "GET" and path == "/.well-known/brinwex-link-keys":
                    with backend.lock:
                        spec = dict(backend.link_keys)
                    return self._answer(spec)
                if method == "POST" and path == "/v1/cli/activations/claim":
                    with backend.lock:
                        spec = backend.claims.pop(0) if backend.claims else dict(backend.default_claim)
                    return self._answer(spec)
                self._send(404, "404 page not found\n", {"Content-Type": "text/plain"})

            def _control(self, method, path, body):
                req = json.loads(body or b"{}")
                if path == "/_fake/link-keys":
                    backend.set_link_keys(req.get("status", 200), req.get("body"), req.get("raw"),
                                          req.get("cache_control"))
                elif path == "/_fake/claim":
                    backend.queue_claim(req.get("status", 200), req.get("body"), req.get("raw"))
                elif path == "/_fake/down":
                    with backend.lock:
                        backend.down = bool(req.get("down", True))
                elif path == "/_fake/requests":
                    return self._send(200, backend.requests())
                else:
                    return self._send(404, "no such control\n")
                self._send(200, {"ok": True})

            def do_GET(self):
                self._handle("GET")

            def do_POST(self):
                self._handle("POST")

        self.server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


def open_callback(seed, payload, url, tamper="nothing"):
    """Plays the sign-in page: signs for the URL's state, port and version and posts."""
    q = urllib.parse.parse_qs(urllib.parse.urlsplit(url).query)
    callback, state, port = q["callback"][0], q["state"][0], q["port"][0]
    version = q.get("version", [""])[0]
    key = private_key(seed)
    s_state, s_port, s_version = state, port, version
    if tamper == "state":
        s_state = state + "x"
    elif tamper == "port":
        s_port = str(int(port) + 1)
    elif tamper == "version":
        s_version = version + "-other"
    elif tamper == "sig":
        key = private_key(bytes(32))
    env = sign_envelope(payload, key=key, state=s_state, port=s_port, version=s_version)
    return post_callback(callback, state, env)


def main(argv):
    ap = argparse.ArgumentParser(prog="fake_backend.py")
    sub = ap.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--ready-file", required=True)
    s.add_argument("--seed", default=DEFAULT_SEED.hex())
    o = sub.add_parser("open-callback")
    o.add_argument("--seed", default=DEFAULT_SEED.hex())
    o.add_argument("--payload", required=True)
    o.add_argument("--tamper", default="nothing")
    o.add_argument("--record")
    o.add_argument("url")
    g = sub.add_parser("sign")
    g.add_argument("--seed", default=DEFAULT_SEED.hex())
    g.add_argument("--payload", required=True)
    g.add_argument("--state")
    g.add_argument("--port")
    g.add_argument("--version")
    a = ap.parse_args(argv)
    if a.cmd == "serve":
        fb = FakeBackend(bytes.fromhex(a.seed)).start()
        tmp = a.ready_file + ".tmp"
        with open(tmp, "w") as f:
            json.dump({"url": fb.url, "public_key": fb.public_key}, f)
        os.replace(tmp, a.ready_file)
        threading.Event().wait()
    elif a.cmd == "open-callback":
        status, headers, body = open_callback(bytes.fromhex(a.seed), json.loads(a.payload), a.url, a.tamper)
        if a.record:
            with open(a.record, "w") as f:
                json.dump({"status": status, "headers": headers, "body": body.decode("utf-8", "replace")}, f)
    elif a.cmd == "sign":
        env = sign_envelope(json.loads(a.payload), key=private_key(bytes.fromhex(a.seed)), state=a.state,
                            port=a.port, version=a.version)
        print(json.dumps(env))
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
