#!/usr/bin/env python3
"""A fake of the product's backend for the sign-in tests.

Written from the backend's contract, not from brinwex's code. It serves,
on 127.0.0.1 over plain HTTP (brinwex accepts http:// only for loopback
hosts), or over HTTPS with a certificate of a test authority of its own
(FakeBackend(tls=True): the authority's file is `ca_file`, to be named in
SSL_CERT_FILE; the certificate names localhost, 127.0.0.1 and backend.test;
like most servers it closes without a TLS close notice):

- GET /.well-known/brinwex-link-keys: the link-signing key set
  {"keys": [{"kid", "alg": "Ed25519", "key"}], "primary"} with an optional
  Cache-Control header; the answer can be replaced (status, body, header);
- POST /v1/cli/activations/claim: the activation claim; answers come from a
  queue (status, body) and default to a signed-in account;
- any other path given an answer with set_route (redirect targets);
- /_fake/...: control endpoints (JSON) for tests in other processes:
  POST /_fake/link-keys {"status", "body" | "raw", "cache_control", "headers"},
  POST /_fake/claim {"status", "body" | "raw", "headers", "framing", "interim"}
  (queued, used once),
  POST /_fake/route {"path", "status", "body" | "raw", "headers", "as"},
  POST /_fake/down {"down": true} (every backend path answers by closing),
  GET /_fake/requests (every request seen: method, path, headers, body).

It also signs envelopes as the sign-in page does (sign_envelope) and posts
them to a loopback callback (post_callback). Standard library plus
python3-cryptography for Ed25519.

An answer's "headers" are added to it (a redirect's "Location"); its
"framing" says how the body is delimited: "length" (Content-Length, the
default), "close" (no length: the body ends when the connection closes),
"cut" (a Content-Length one byte longer than what is sent before the
close), "two-lengths" (the right Content-Length, then a second one three
bytes longer), "chunked" or "chunk-cut" (a chunk cut short by the close). A
claim's "interim" lists 1xx status codes answered, each as a head of its
own, before the answer. A route's "as" answers it as that backend path would
(a redirected claim).

Command line:
  fake_backend.py serve --ready-file F [--seed HEX] [--tls]
      writes {"url", "public_key", "ca_file"} to F once it listens; runs
      until killed. With --tls the authority's files go beside F.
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
import datetime
import hashlib
import http.server
import ipaddress
import json
import os
import shutil
import ssl
import sys
import tempfile
import threading
import urllib.error
import urllib.parse
import urllib.request

from cryptography import x509
from cryptography.hazmat.primitives import hashes, serialization
from cryptography.hazmat.primitives.asymmetric import ec
from cryptography.hazmat.primitives.asymmetric.ed25519 import Ed25519PrivateKey
from cryptography.x509.oid import NameOID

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


TLS_NAMES = ("localhost", "backend.test")


def make_tls_files(folder, names=TLS_NAMES, ips=("127.0.0.1",)):
    """A test certificate authority and a server certificate it signed for
    names and ips; returns (ca_file, cert_file, key_file) in folder."""
    now = datetime.datetime.now(datetime.timezone.utc)
    ca_key = ec.generate_private_key(ec.SECP256R1())
    ca_name = x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, "brinwex test authority")])
    ca = (x509.CertificateBuilder().subject_name(ca_name).issuer_name(ca_name).public_key(ca_key.public_key())
          .serial_number(x509.random_serial_number())
          .not_valid_before(now - datetime.timedelta(hours=1)).not_valid_after(now + datetime.timedelta(days=2))
          .add_extension(x509.BasicConstraints(ca=True, path_length=None), critical=True)
          .add_extension(x509.KeyUsage(digital_signature=True, key_cert_sign=True, crl_sign=True,
                                       content_commitment=False, key_encipherment=False, data_encipherment=False,
                                       key_agreement=False, encipher_only=False, decipher_only=False), critical=True)
          .add_extension(x509.SubjectKeyIdentifier.from_public_key(ca_key.public_key()), critical=False)
          .sign(ca_key, hashes.SHA256()))
    key = ec.generate_private_key(ec.SECP256R1())
    alt = [x509.DNSName(n) for n in names] + [x509.IPAddress(ipaddress.ip_address(i)) for i in ips]
    cert = (x509.CertificateBuilder()
            .subject_name(x509.Name([x509.NameAttribute(NameOID.COMMON_NAME, names[0])]))
            .issuer_name(ca_name).public_key(key.public_key()).serial_number(x509.random_serial_number())
            .not_valid_before(now - datetime.timedelta(hours=1)).not_valid_after(now + datetime.timedelta(days=2))
            .add_extension(x509.SubjectAlternativeName(alt), critical=False)
            .add_extension(x509.BasicConstraints(ca=False, path_length=None), critical=True)
            .add_extension(x509.ExtendedKeyUsage([x509.oid.ExtendedKeyUsageOID.SERVER_AUTH]), critical=False)
            .add_extension(x509.AuthorityKeyIdentifier.from_issuer_public_key(ca_key.public_key()), critical=False)
            .sign(ca_key, hashes.SHA256()))
    paths = [os.path.join(folder, n) for n in ("ca.pem", "server.pem", "server.key")]
    with open(paths[0], "wb") as f:
        f.write(ca.public_bytes(serialization.Encoding.PEM))
    with open(paths[1], "wb") as f:
        f.write(cert.public_bytes(serialization.Encoding.PEM))
    with open(paths[2], "wb") as f:
        f.write(key.private_bytes(serialization.Encoding.PEM, serialization.PrivateFormat.PKCS8,
                                  serialization.NoEncryption()))
    return tuple(paths)


def default_link_keys(key):
    return {"keys": [{"kid": "k1", "alg": "Ed25519", "key": b64url(public_key_bytes(key))}], "primary": "k1"}


class FakeBackend:
    def __init__(self, seed=DEFAULT_SEED, tls=False, tls_dir=None):
        self.key = private_key(seed)
        self.tls = tls
        self.tls_dir = tls_dir  # given: the caller's folder, left in place
        self.own_tls_dir = False
        self.ca_file = None
        self.routes = {}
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
    def set_link_keys(self, status=200, body=None, raw=None, cache_control=None, headers=None):
        with self.lock:
            self.link_keys = {"status": status, "body": body, "raw": raw, "cache_control": cache_control,
                              "headers": headers}

    def queue_claim(self, status=200, body=None, raw=None, headers=None, framing="length", interim=None):
        with self.lock:
            self.claims.append({"status": status, "body": body, "raw": raw, "headers": headers,
                                "framing": framing, "interim": interim or []})

    def set_route(self, path, status=200, body=None, raw=None, headers=None, as_path=None):
        """Answers `path` (any method): a redirect target, or, with as_path,
        what that backend path would answer."""
        with self.lock:
            self.routes[path] = {"status": status, "body": body, "raw": raw, "headers": headers, "as": as_path}

    def requests(self, path=None):
        with self.lock:
            return [r for r in self.seen if path is None or r["path"] == path]

    @property
    def port(self):
        return self.server.server_address[1]

    @property
    def url(self):
        return f"{'https' if self.tls else 'http'}://127.0.0.1:{self.port}"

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

            def _send(self, status, body, headers=None, framing="length", interim=()):
                data = body if isinstance(body, bytes) else (
                    body.encode() if isinstance(body, str) else json.dumps(body).encode())
                for code in interim:
                    self.wfile.write(b"HTTP/1.1 %d %s\r\n\r\n" % (code, self.responses.get(code, ("",))[0].encode()))
                self.send_response(status)
                for k, v in (headers or {}).items():
                    self.send_header(k, v)
                if framing == "length":
                    self.send_header("Content-Length", str(len(data)))
                elif framing == "two-lengths":
                    self.send_header("Content-Length", str(len(data)))
                    self.send_header("Content-Length", str(len(data) + 3))
                elif framing == "cut":
                    self.send_header("Content-Length", str(len(data) + 1))
                elif framing in ("chunked", "chunk-cut"):
                    self.send_header("Transfer-Encoding", "chunked")
                self.send_header("Connection", "close")
                self.end_headers()
                if framing == "chunked":
                    data = b"%x\r\n%s\r\n0\r\n\r\n" % (len(data), data)
                elif framing == "chunk-cut":
                    data = b"%x\r\n%s" % (len(data) + 1, data)
                self.wfile.write(data)
                self.wfile.flush()
                self.close_connection = True

            def _answer(self, spec):
                headers = {"Content-Type": "application/json"}
                if spec.get("cache_control"):
                    headers["Cache-Control"] = spec["cache_control"]
                headers.update(spec.get("headers") or {})
                body = spec.get("raw")
                if body is None:
                    body = spec.get("body")
                    body = b"" if body is None else body
                self._send(spec.get("status", 200), body, headers, spec.get("framing") or "length",
                           spec.get("interim") or ())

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
                with backend.lock:
                    route = backend.routes.get(path)
                if route and route.get("as"):
                    path = route["as"]
                elif route:
                    return self._answer(route)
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
                                          req.get("cache_control"), req.get("headers"))
                elif path == "/_fake/claim":
                    backend.queue_claim(req.get("status", 200), req.get("body"), req.get("raw"), req.get("headers"),
                                        req.get("framing", "length"), req.get("interim"))
                elif path == "/_fake/route":
                    backend.set_route(req["path"], req.get("status", 200), req.get("body"), req.get("raw"),
                                      req.get("headers"), req.get("as"))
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

            def do_PUT(self):
                self._handle("PUT")

        tls_context = None
        if self.tls:
            if not self.tls_dir:
                self.tls_dir = tempfile.mkdtemp(prefix="bwx-fake-tls-")
                self.own_tls_dir = True
            self.ca_file, cert, key = make_tls_files(self.tls_dir)
            tls_context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            tls_context.load_cert_chain(cert, key)

        class Server(http.server.ThreadingHTTPServer):
            def finish_request(self, request, client_address):
                # The TLS handshake runs on the connection's own thread.
                if not tls_context:
                    return super().finish_request(request, client_address)
                try:
                    request = tls_context.wrap_socket(request, server_side=True)
                except (OSError, ssl.SSLError):
                    return
                # Closed without a TLS close notice, as most servers do.
                with request:
                    super().finish_request(request, client_address)

            def handle_error(self, request, client_address):
                pass

        self.server = Server(("127.0.0.1", 0), Handler)
        self.server.daemon_threads = True
        self.thread = threading.Thread(target=self.server.serve_forever, daemon=True)
        self.thread.start()
        return self

    def stop(self):
        if self.server:
            self.server.shutdown()
            self.server.server_close()
            self.server = None
        if self.own_tls_dir:
            shutil.rmtree(self.tls_dir, ignore_errors=True)
            self.own_tls_dir = False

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
    s.add_argument("--tls", action="store_true")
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
        fb = FakeBackend(bytes.fromhex(a.seed), tls=a.tls,
                         tls_dir=os.path.dirname(os.path.abspath(a.ready_file))).start()
        tmp = a.ready_file + ".tmp"
        with open(tmp, "w") as f:
            json.dump({"url": fb.url, "public_key": fb.public_key, "ca_file": fb.ca_file or ""}, f)
        os.replace(tmp, a.ready_file)
        try:
            threading.Event().wait()
        finally:
            fb.stop()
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
