#include "cli/web/http.hpp"

#include <fcntl.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <functional>
#include <memory>

#include "cli/web/proxy.hpp"
#include "cli/web/resolve.hpp"
#include "cli/web/response.hpp"
#include "cli/web/url.hpp"
#include "core/base/files.hpp"
#include "core/base/text.hpp"
#include "core/base/unique_fd.hpp"
#include "tui/sanitize.hpp"

namespace brinwex::web {

using errors::Error;
using Clock = std::chrono::steady_clock;

namespace {

// SIGPIPE is blocked on this thread while a request runs (TLS writes go
// through write(2)); one it raised is taken off the pending set again.
class SigPipeGuard {
 public:
  SigPipeGuard() {
    sigemptyset(&set_);
    sigaddset(&set_, SIGPIPE);
    sigset_t pending;
    sigpending(&pending);
    wasPending_ = sigismember(&pending, SIGPIPE) == 1;
    pthread_sigmask(SIG_BLOCK, &set_, &old_);
  }
  ~SigPipeGuard() {
    if (!wasPending_) {
      sigset_t pending;
      sigpending(&pending);
      if (sigismember(&pending, SIGPIPE) == 1) {
        int sig = 0;
        sigwait(&set_, &sig);
      }
    }
    pthread_sigmask(SIG_SETMASK, &old_, nullptr);
  }
  SigPipeGuard(const SigPipeGuard&) = delete;
  SigPipeGuard& operator=(const SigPipeGuard&) = delete;

 private:
  sigset_t set_, old_;
  bool wasPending_ = false;
};

struct SslCtxFree {
  void operator()(SSL_CTX* c) const { SSL_CTX_free(c); }
};
struct SslFree {
  void operator()(SSL* s) const { SSL_free(s); }
};

// One connection: a socket and, for https, its TLS session. Every wait
// polls in short steps so that the end of the context is seen promptly.
class Conn {
 public:
  explicit Conn(const base::Context& ctx) : ctx_(ctx) {}
  // The TLS session goes before the socket it runs on.
  ~Conn() { ssl_.reset(); }
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Connects to host:port, trying its addresses in turn. Errors read
  // "dial tcp <host:port>: <cause>" or "lookup <host>: <cause>".
  Error Dial(const std::string& host, int port, Clock::time_point deadline) {
    std::string hostPort = (host.find(':') != std::string::npos ? "[" + host + "]" : host) + ":" + std::to_string(port);
    auto addrs = Resolve(ctx_, host, port, deadline);
    if (!addrs) return Error::Wrapping("dial tcp: " + addrs.error().Text(), addrs.error());
    Error last = Error::New("dial tcp " + hostPort + ": no address");
    for (const Address& a : *addrs) {
      base::UniqueFd sock(::socket(a.family, SOCK_STREAM | SOCK_CLOEXEC_FLAG, 0));
      const int fd = sock.Get();
      if (!sock) {
        last = Error::New("dial tcp " + hostPort + ": socket: " + base::ErrnoText(errno));
        continue;
      }
      prepare(fd);
      if (::connect(fd, reinterpret_cast<const sockaddr*>(&a.addr), a.len) != 0 && errno != EINPROGRESS) {
        last = Error::New("dial tcp " + hostPort + ": connect: " + base::ErrnoText(errno));
        continue;
      }
      fd_ = std::move(sock);
      if (Error err = waitFd(POLLOUT, deadline)) {
        fd_.Reset();
        return Error::Wrapping("dial tcp " + hostPort + ": " + err.Text(), err);
      }
      int soErr = 0;
      socklen_t len = sizeof soErr;
      ::getsockopt(fd_.Get(), SOL_SOCKET, SO_ERROR, &soErr, &len);
      if (soErr != 0) {
        last = Error::New("dial tcp " + hostPort + ": connect: " + base::ErrnoText(soErr));
        fd_.Reset();
        continue;
      }
      return {};
    }
    return last;
  }

  Error StartTLS(const URL& u, Clock::time_point deadline) {
    // OpenSSL's built-in defaults, not the system's openssl.cnf (nor the
    // file OPENSSL_CONF names): that file belongs to the system's OpenSSL,
    // perhaps of another version than the one linked in here, and may name
    // engines or providers, shared objects a static brinwex cannot load.
    // OpenSSL keeps what its first initialisation chose, and TLS starts
    // nowhere else in brinwex.
    OPENSSL_init_ssl(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    SSL_CTX* raw = SSL_CTX_new(TLS_client_method());
    if (!raw) return Error::New("tls: " + sslError());
    ctx_ssl_.reset(raw);
    SSL_CTX_set_min_proto_version(raw, TLS1_2_VERSION);
    SSL_CTX_set_default_verify_paths(raw);
    SSL_CTX_set_verify(raw, SSL_VERIFY_PEER, nullptr);
    SSL* s = SSL_new(raw);
    if (!s) return Error::New("tls: " + sslError());
    ssl_.reset(s);
    SSL_set_fd(s, fd_.Get());
    X509_VERIFY_PARAM* param = SSL_get0_param(s);
    if (isIPLiteral(u.host)) {
      X509_VERIFY_PARAM_set1_ip_asc(param, u.host.c_str());
    } else {
      SSL_set_tlsext_host_name(s, u.host.c_str());
      X509_VERIFY_PARAM_set_hostflags(param, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);
      SSL_set1_host(s, u.host.c_str());
    }
    for (;;) {
      ERR_clear_error();
      int rc = SSL_connect(s);
      if (rc == 1) return {};
      int e = SSL_get_error(s, rc);
      if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
        if (Error err = waitFd(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline))
          return Error::Wrapping("tls: handshake: " + err.Text(), err);
        continue;
      }
      long verify = SSL_get_verify_result(s);
      if (verify != X509_V_OK)
        return Error::New(std::string("tls: failed to verify certificate: ") + X509_verify_cert_error_string(verify));
      return Error::New("tls: handshake: " + sslError());
    }
  }

  Error WriteAll(std::string_view data, Clock::time_point deadline) {
    while (!data.empty()) {
      ssize_t n;
      if (ssl_) {
        ERR_clear_error();
        int rc = SSL_write(ssl_.get(), data.data(), static_cast<int>(std::min<size_t>(data.size(), 1 << 20)));
        if (rc <= 0) {
          int e = SSL_get_error(ssl_.get(), rc);
          if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
            if (Error err = waitFd(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) return err;
            continue;
          }
          return Error::New("write: " + sslError());
        }
        n = rc;
      } else {
#ifdef MSG_NOSIGNAL
        n = ::send(fd_.Get(), data.data(), data.size(), MSG_NOSIGNAL);
#else
        n = ::send(fd_.Get(), data.data(), data.size(), 0);
#endif
        if (n < 0) {
          if (errno == EINTR) continue;
          if (errno == EAGAIN || errno == EWOULDBLOCK) {
            if (Error err = waitFd(POLLOUT, deadline)) return err;
            continue;
          }
          return Error::New("write: " + base::ErrnoText(errno));
        }
      }
      data.remove_prefix(static_cast<size_t>(n));
    }
    return {};
  }

  // Reads some bytes; 0 at the end of the stream.
  errors::Result<size_t> Read(char* buf, size_t cap, Clock::time_point deadline) {
    for (;;) {
      if (ssl_) {
        ERR_clear_error();
        int rc = SSL_read(ssl_.get(), buf, static_cast<int>(std::min<size_t>(cap, 1 << 20)));
        if (rc > 0) return static_cast<size_t>(rc);
        int e = SSL_get_error(ssl_.get(), rc);
        if (e == SSL_ERROR_ZERO_RETURN) return size_t{0};
        if (e == SSL_ERROR_WANT_READ || e == SSL_ERROR_WANT_WRITE) {
          if (Error err = waitFd(e == SSL_ERROR_WANT_READ ? POLLIN : POLLOUT, deadline)) return err;
          continue;
        }
        // The peer closed the connection without a TLS close notice. That
        // is the end of the stream; a body that is delimited by the close
        // ends here, while the callers refuse a head, a Content-Length or
        // a chunk cut short by it.
        if (e == SSL_ERROR_SYSCALL && ERR_peek_error() == 0) return size_t{0};  // OpenSSL 1.1
#ifdef SSL_R_UNEXPECTED_EOF_WHILE_READING
        if (e == SSL_ERROR_SSL && ERR_GET_REASON(ERR_peek_error()) == SSL_R_UNEXPECTED_EOF_WHILE_READING) {
          ERR_clear_error();
          return size_t{0};  // OpenSSL 3
        }
#endif
        return Error::New("read: " + sslError());
      }
      ssize_t n = ::recv(fd_.Get(), buf, cap, 0);
      if (n >= 0) return static_cast<size_t>(n);
      if (errno == EINTR) continue;
      if (errno == EAGAIN || errno == EWOULDBLOCK) {
        if (Error err = waitFd(POLLIN, deadline)) return err;
        continue;
      }
      return Error::New("read: " + base::ErrnoText(errno));
    }
  }

 private:
#ifdef SOCK_CLOEXEC
  static constexpr int SOCK_CLOEXEC_FLAG = SOCK_CLOEXEC;
#else
  static constexpr int SOCK_CLOEXEC_FLAG = 0;
#endif

  static void prepare(int fd) {
    ::fcntl(fd, F_SETFD, FD_CLOEXEC);
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    int one = 1;
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
#ifdef SO_NOSIGPIPE
    ::setsockopt(fd, SOL_SOCKET, SO_NOSIGPIPE, &one, sizeof one);
#endif
  }

  static bool isIPLiteral(const std::string& h) {
    unsigned char buf[sizeof(in6_addr)];
    return inet_pton(AF_INET, h.c_str(), buf) == 1 || inet_pton(AF_INET6, h.c_str(), buf) == 1;
  }

  static std::string sslError() {
    unsigned long e = ERR_get_error();
    if (e == 0) return "connection closed";
    char buf[256];
    ERR_error_string_n(e, buf, sizeof buf);
    return buf;
  }

  // Waits until fd is ready, the deadline passes ("i/o timeout") or the
  // context ends (its error).
  Error waitFd(short events, Clock::time_point deadline) {
    for (;;) {
      if (Error err = ctx_.Err()) return err;
      auto now = Clock::now();
      if (now >= deadline) return Error::New("i/o timeout");
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - now).count();
      pollfd p{fd_.Get(), events, 0};
      int rc = ::poll(&p, 1, static_cast<int>(std::min<long long>(left + 1, 100)));
      if (rc > 0) return {};
      if (rc < 0 && errno != EINTR) return Error::New("poll: " + base::ErrnoText(errno));
    }
  }

  base::Context ctx_;
  base::UniqueFd fd_;
  std::unique_ptr<SSL_CTX, SslCtxFree> ctx_ssl_;
  std::unique_ptr<SSL, SslFree> ssl_;
};

std::string methodTitle(const std::string& m) {
  if (m.empty()) return m;
  std::string out = base::ToLowerASCII(m);
  out[0] = static_cast<char>(std::toupper(static_cast<unsigned char>(out[0])));
  return out;
}

}  // namespace

std::string HeaderValue(const Headers& h, std::string_view name) {
  std::string want = base::ToLowerASCII(name);
  for (const auto& [k, v] : h)
    if (base::ToLowerASCII(k) == want) return v;
  return "";
}

std::string_view StatusReason(int code) {
  switch (code) {
    case 200: return "OK";
    case 201: return "Created";
    case 202: return "Accepted";
    case 204: return "No Content";
    case 301: return "Moved Permanently";
    case 302: return "Found";
    case 303: return "See Other";
    case 304: return "Not Modified";
    case 307: return "Temporary Redirect";
    case 308: return "Permanent Redirect";
    case 400: return "Bad Request";
    case 401: return "Unauthorized";
    case 403: return "Forbidden";
    case 404: return "Not Found";
    case 405: return "Method Not Allowed";
    case 407: return "Proxy Authentication Required";
    case 409: return "Conflict";
    case 410: return "Gone";
    case 411: return "Length Required";
    case 413: return "Request Entity Too Large";
    case 429: return "Too Many Requests";
    case 500: return "Internal Server Error";
    case 502: return "Bad Gateway";
    case 503: return "Service Unavailable";
    case 504: return "Gateway Timeout";
    default: return "";
  }
}

namespace {

bool isRedirect(int status) {
  return status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
}

// host:port with the scheme's port filled in, lower case: the identity
// that decides whether credentials may follow a redirect.
std::string origin(const URL& u) { return base::ToLowerASCII(u.host) + ":" + std::to_string(u.PortNumber()); }

// An address in an error, quoted as Go quotes it there.
std::string quoted(std::string_view address) { return "\"" + ShownAddress(address) + "\""; }

// Opens a tunnel to target through the proxy: CONNECT, with the proxy's
// credentials when its address carries them; any 2xx answer opens it.
Error openTunnel(Conn& conn, const Proxy& proxy, const URL& target, Clock::time_point deadline) {
  if (Error err = conn.Dial(proxy.host, proxy.port, deadline)) return err;
  std::string authority = target.HostPort();
  if (target.port.empty()) authority += ":" + std::to_string(target.PortNumber());
  std::string head = "CONNECT " + authority + " HTTP/1.1\r\nHost: " + authority + "\r\nUser-Agent: brinwex\r\n";
  if (std::string auth = proxy.Authorization(); !auth.empty()) head += "Proxy-Authorization: " + auth + "\r\n";
  head += "\r\n";
  if (Error err = conn.WriteAll(head, deadline)) return err;
  Response resp;
  std::string rest;
  auto fromProxy = [&](char* buf, size_t cap) { return conn.Read(buf, cap, deadline); };
  if (Error err = ReadResponseHead(fromProxy, resp, rest)) return Error::Wrapping("CONNECT: " + err.Text(), err);
  if (resp.status / 100 != 2) {
    // The proxy's own reason phrase is not shown; ours is.
    std::string_view reason = StatusReason(resp.status);
    return Error::New("CONNECT " + authority + ": proxy answered " + std::to_string(resp.status) +
                      (reason.empty() ? "" : " " + std::string(reason)));
  }
  if (!rest.empty()) return Error::New("CONNECT " + authority + ": proxy sent data before the TLS handshake");
  return {};
}

// One request on a connection of its own; the answer as it came.
errors::Result<Response> roundTrip(const base::Context& ctx, const Request& req, const URL& u,
                                   const std::optional<Proxy>& proxy, const ClientOptions& opts,
                                   const std::function<Clock::time_point(Clock::time_point)>& capAt) {
  auto connStart = Clock::now();
  Conn conn(ctx);
  auto handshakeDeadline = capAt(connStart + opts.handshake);
  if (proxy) {
    if (Error err = openTunnel(conn, *proxy, u, handshakeDeadline))
      return Error::Wrapping("proxy " + proxy->Redacted() + ": " + err.Text(), err);
  } else if (Error err = conn.Dial(u.host, u.PortNumber(), handshakeDeadline)) {
    return err;
  }
  // Through a tunnel too, the backend's own certificate is verified for
  // its own name: the proxy sees only encrypted bytes.
  if (u.scheme == "https")
    if (Error err = conn.StartTLS(u, handshakeDeadline)) return err;

  // Parse refused control characters; what else could split the request
  // line is escaped.
  std::string target = u.path.empty() ? "/" : EscapeForRequest(u.path);
  if (u.hasQuery) target += "?" + EscapeForRequest(u.rawQuery);
  std::string head = req.method + " " + target + " HTTP/1.1\r\nHost: " + u.HostPort() +
                     "\r\nUser-Agent: brinwex\r\nConnection: close\r\n";
  for (const auto& [k, v] : req.headers) head += k + ": " + v + "\r\n";
  if (!req.body.empty() || req.method == "POST" || req.method == "PUT")
    head += "Content-Length: " + std::to_string(req.body.size()) + "\r\n";
  head += "\r\n";
  auto headerDeadline = capAt(connStart + opts.responseHeaders);
  if (Error err = conn.WriteAll(head, headerDeadline)) return err;
  if (Error err = conn.WriteAll(req.body, headerDeadline)) return err;

  Response resp;
  std::string rest;
  auto headBytes = [&](char* buf, size_t cap) { return conn.Read(buf, cap, headerDeadline); };
  if (Error err = ReadResponseHead(headBytes, resp, rest)) return err;
  // A 101 is the only 1xx answer that comes here (the others are interim
  // and were skipped); what follows it is another protocol, not a body.
  if (req.method == "HEAD" || resp.status == 204 || resp.status == 304 || resp.status == 101) return resp;
  // A redirect's body is not read: it is followed, or its head is enough.
  if (isRedirect(resp.status) && !resp.Header("Location").empty()) return resp;
  auto bodyDeadline = capAt(Clock::time_point::max());
  auto bodyBytes = [&](char* buf, size_t cap) { return conn.Read(buf, cap, bodyDeadline); };
  if (Error err = ReadResponseBody(bodyBytes, rest, resp, opts.maxBody)) return err;
  return resp;
}

}  // namespace

errors::Result<Request> RedirectRequest(const Request& initial, const Request& current, int status,
                                        std::string_view location) {
  auto from = Parse(current.url);
  if (!from) return from.error();
  auto to = ResolveReference(*from, location);
  if (!to) return Error::New("failed to parse Location header " + quoted(location) + ": " + to.error().Text());
  // Only an absolute Location can leave https://; it is named as written.
  if (to->scheme != "https" || to->host.empty())
    return Error::New("redirect to " + quoted(location) + " refused: only https:// is allowed");
  // 307 and 308 send the body again, and a body may hold a secret (the
  // activation claim's token): it goes to the origin it was meant for only.
  if ((status == 307 || status == 308) && !current.body.empty() &&
      (from->scheme != to->scheme || origin(*from) != origin(*to)))
    return Error::New("redirect to " + quoted(location) +
                      " refused: the request's body is not sent again to another scheme, host or port");
  Request next = current;
  next.url = to->String();
  if (status == 301 || status == 302 || status == 303) {
    if (current.method != "GET" && current.method != "HEAD") next.method = "GET";
    next.body.clear();
    std::erase_if(next.headers, [](const auto& h) {
      std::string k = base::ToLowerASCII(h.first);
      return k == "content-type" || k == "content-length";
    });
  }
  // Credentials go to the host they were meant for, and no other; back
  // on that host after a detour, they go again.
  auto sensitive = [](const auto& h) {
    std::string k = base::ToLowerASCII(h.first);
    return k == "authorization" || k == "www-authenticate" || k == "cookie" || k == "cookie2";
  };
  std::erase_if(next.headers, sensitive);
  auto first = Parse(initial.url);
  if (first && origin(*first) == origin(*to))
    for (const auto& h : initial.headers)
      if (sensitive(h)) next.headers.push_back(h);
  return next;
}

errors::Result<Response> Do(const base::Context& ctx, const Request& req, const ClientOptions& opts) {
  SigPipeGuard sigpipe;
  const auto start = Clock::now();
  auto capAt = [&](Clock::time_point t) {
    if (opts.total.count() > 0) t = std::min(t, start + opts.total);
    return t;
  };
  const ProxySettings proxies = opts.proxy ? *opts.proxy : ProxySettings::FromEnv(base::Env::Process());
  Request cur = req;
  for (int redirects = 0;; redirects++) {
    // Go's wording: Get "https://host/path": <cause>. The address is ours
    // or the backend's redirect, shown without user information; it and the
    // cause (which may name its host) go through the sanitizer. The body
    // and headers are never quoted.
    std::string prefix = methodTitle(cur.method) + " " + quoted(cur.url);
    auto fail = [&](const Error& cause) { return Error::Wrapping(prefix + ": " + tui::Sanitize(cause.Text()), cause); };
    if (Error err = ctx.Err()) return fail(err);
    auto u = Parse(cur.url);
    if (!u) return fail(u.error());
    if (u->scheme != "http" && u->scheme != "https")
      return fail(Error::New("unsupported protocol scheme " + base::Quote(u->scheme)));
    if (u->host.empty()) return fail(Error::New("no Host in request URL"));
    auto proxy = ProxyFor(proxies, *u);
    if (!proxy) return fail(proxy.error());
    auto resp = roundTrip(ctx, cur, *u, *proxy, opts, capAt);
    if (!resp) return fail(resp.error());
    std::string location = resp->Header("Location");
    if (!isRedirect(resp->status) || location.empty()) return resp;
    if (redirects == kMaxRedirects)
      return fail(Error::New("stopped after " + std::to_string(kMaxRedirects) + " redirects"));
    auto next = RedirectRequest(req, cur, resp->status, location);
    if (!next) return fail(next.error());
    cur = std::move(*next);
  }
}

}  // namespace brinwex::web
