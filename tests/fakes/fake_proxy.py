#!/usr/bin/env python3
"""A fake HTTP proxy for the sign-in tests: answers CONNECT by opening a
tunnel and relaying bytes both ways, and records what it tunnels.

Standard library only. It listens on 127.0.0.1 and

- records every request it gets: {"method", "target", "headers"} and, for
  a tunnel, the bytes relayed each way ("up", "down");
- with `auth=(user, password)` answers 407 unless the request carries
  "Proxy-Authorization: Basic" with exactly those;
- opens tunnels to the host of the CONNECT target, or to the address that
  `hosts` maps it to ({"backend.test": "127.0.0.1"}: names that only the
  proxy can resolve, as on a network behind a mandatory proxy);
- answers CONNECT with `status` when that is set (403: a refusing proxy),
  and any other method with 405.

    from fake_proxy import FakeProxy
    with FakeProxy(auth=("user", "p@ss"), hosts={"backend.test": "127.0.0.1"}) as proxy:
        ... HTTPS_PROXY=proxy.url_with_auth() ...
        proxy.requests()

Command line: fake_proxy.py serve --ready-file F [--auth USER:PASSWORD]
[--map HOST=ADDRESS ...] [--record FILE] writes {"url"} to F once it
listens; with --record every finished request is appended to FILE as one
JSON line.
"""
import argparse
import base64
import json
import os
import select
import socket
import socketserver
import sys
import threading
import urllib.parse


class FakeProxy:
    def __init__(self, auth=None, hosts=None, status=None, record=None):
        self.auth = auth
        self.hosts = dict(hosts or {})
        self.status = status
        self.record = record
        self.lock = threading.Lock()
        self.seen = []
        self.server = None
        self.thread = None

    @property
    def port(self):
        return self.server.server_address[1]

    @property
    def url(self):
        return f"http://127.0.0.1:{self.port}"

    def url_with_auth(self, user=None, password=None):
        user = user if user is not None else self.auth[0]
        password = password if password is not None else self.auth[1]
        return (f"http://{urllib.parse.quote(user, safe='')}:{urllib.parse.quote(password, safe='')}"
                f"@127.0.0.1:{self.port}")

    def requests(self):
        with self.lock:
            return [dict(r) for r in self.seen]

    def _note(self, entry):
        with self.lock:
            self.seen.append(entry)
            if self.record:
                with open(self.record, "a") as f:
                    f.write(json.dumps(entry) + "\n")

    def start(self):
        proxy = self

        class Handler(socketserver.BaseRequestHandler):
            def handle(self):
                conn = self.request
                conn.settimeout(60)
                head = b""
                while b"\r\n\r\n" not in head:
                    chunk = conn.recv(4096)
                    if not chunk:
                        return
                    head += chunk
                    if len(head) > 65536:
                        return
                head, _, rest = head.partition(b"\r\n\r\n")
                lines = head.decode("latin-1").split("\r\n")
                parts = lines[0].split(" ")
                method, target = (parts[0], parts[1]) if len(parts) >= 2 else ("", "")
                headers = {}
                for line in lines[1:]:
                    k, _, v = line.partition(":")
                    headers[k.strip()] = v.strip()
                entry = {"method": method, "target": target, "headers": headers, "up": 0, "down": 0}
                try:
                    self._serve(conn, method, target, headers, rest, entry)
                finally:
                    proxy._note(entry)

            def _answer(self, conn, entry, status, reason, extra=""):
                entry["status"] = status
                conn.sendall(f"HTTP/1.1 {status} {reason}\r\n{extra}Content-Length: 0\r\n\r\n".encode())

            def _serve(self, conn, method, target, headers, rest, entry):
                if method != "CONNECT":
                    return self._answer(conn, entry, 405, "Method Not Allowed")
                if proxy.auth:
                    want = "Basic " + base64.b64encode(f"{proxy.auth[0]}:{proxy.auth[1]}".encode()).decode()
                    got = next((v for k, v in headers.items() if k.lower() == "proxy-authorization"), None)
                    if got != want:
                        return self._answer(conn, entry, 407, "Proxy Authentication Required",
                                            'Proxy-Authenticate: Basic realm="fake"\r\n')
                if proxy.status:
                    return self._answer(conn, entry, proxy.status, "Refused")
                host, _, port = target.rpartition(":")
                host = host.strip("[]")
                try:
                    upstream = socket.create_connection((proxy.hosts.get(host, host), int(port)), timeout=30)
                except (OSError, ValueError):
                    return self._answer(conn, entry, 502, "Bad Gateway")
                entry["status"] = 200
                conn.sendall(b"HTTP/1.1 200 Connection established\r\n\r\n")
                with upstream:
                    if rest:
                        upstream.sendall(rest)
                        entry["up"] += len(rest)
                    self._relay(conn, upstream, entry)

            def _relay(self, conn, upstream, entry):
                socks = [conn, upstream]
                while socks:
                    ready, _, _ = select.select(socks, [], [], 60)
                    if not ready:
                        return
                    for s in ready:
                        data = s.recv(65536)
                        other = upstream if s is conn else conn
                        if not data:
                            # Pass the half-close on, as a TCP relay does.
                            try:
                                other.shutdown(socket.SHUT_WR)
                            except OSError:
                                pass
                            socks.remove(s)
                            continue
                        other.sendall(data)
                        entry["up" if s is conn else "down"] += len(data)

        class Server(socketserver.ThreadingTCPServer):
            daemon_threads = True
            allow_reuse_address = True

            def handle_error(self, request, client_address):
                pass

        self.server = Server(("127.0.0.1", 0), Handler)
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


def main(argv):
    ap = argparse.ArgumentParser(prog="fake_proxy.py")
    sub = ap.add_subparsers(dest="cmd", required=True)
    s = sub.add_parser("serve")
    s.add_argument("--ready-file", required=True)
    s.add_argument("--auth")
    s.add_argument("--map", action="append", default=[])
    s.add_argument("--record")
    a = ap.parse_args(argv)
    auth = tuple(a.auth.split(":", 1)) if a.auth else None
    hosts = dict(m.split("=", 1) for m in a.map)
    proxy = FakeProxy(auth=auth, hosts=hosts, record=a.record).start()
    tmp = a.ready_file + ".tmp"
    with open(tmp, "w") as f:
        json.dump({"url": proxy.url}, f)
    os.replace(tmp, a.ready_file)
    threading.Event().wait()
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))
