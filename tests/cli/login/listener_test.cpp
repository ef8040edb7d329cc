#include "cli/login/listener.hpp"
#include "core/base/stop.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <thread>
#include <vector>
#include <string>

namespace brinwex::login {
namespace {

using namespace std::chrono_literals;

int dial(uint16_t port) {
  int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  return fd;
}

// Reads until the peer closes (or 60 s pass, which fails the test).
std::string readAll(int fd) {
  std::string out;
  char buf[4096];
  for (;;) {
    pollfd p{fd, POLLIN, 0};
    if (::poll(&p, 1, 60000) <= 0) {
      ADD_FAILURE() << "the listener never closed the connection";
      return out;
    }
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return out;
    out.append(buf, static_cast<size_t>(n));
  }
}

TEST(LoopbackHTTP, ASlowRequestHeadIsCutAfterTheHeaderTimeLimit) {
  auto l = allocatePort(0, 0);
  ASSERT_TRUE(l.ok());
  std::atomic<int> handled{0};
  LoopbackHTTPOptions opts;
  opts.headerTimeout = 200ms;
  LoopbackHTTP server(
      *l, "/callback",
      [&](const HTTPRequest&) {
        handled++;
        return HTTPReply{plainError(200, "ok"), nullptr};
      },
      opts);
  int fd = dial(l->port);
  ASSERT_EQ(::write(fd, "POST /callback HTTP/1.1\r\nHost: x\r\n", 34), 34);
  EXPECT_EQ(readAll(fd), "");
  ::close(fd);
  EXPECT_EQ(handled.load(), 0);
}

TEST(LoopbackHTTP, ShutdownEndsConnectionsInProgressAndJoins) {
  auto l = allocatePort(0, 0);
  ASSERT_TRUE(l.ok());
  uint16_t port = l->port;
  LoopbackHTTPOptions opts;
  opts.headerTimeout = std::chrono::hours(1);
  opts.bodyTimeout = std::chrono::hours(1);
  auto server = std::make_unique<LoopbackHTTP>(
      *l, "/callback",
      [](const HTTPRequest& r) {
        auto body = r.readBody(1 << 20);  // waits for a body that never comes
        return HTTPReply{plainError(body ? 200 : 400, "x"), nullptr};
      },
      opts);
  int half = dial(port);
  ASSERT_EQ(::write(half, "POST /callback HTTP/1.1\r\nHost: x\r\n", 34), 34);
  int body = dial(port);
  std::string head = "POST /callback HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n\r\nabc";
  ASSERT_EQ(::write(body, head.data(), head.size()), static_cast<ssize_t>(head.size()));
  // Returns although both peers would keep their requests open for an hour.
  server->Shutdown();
  EXPECT_EQ(readAll(half), "");
  readAll(body);
  ::close(half);
  ::close(body);
  // The port is free again.
  auto again = allocatePort(port, port + 1);
  ASSERT_TRUE(again.ok());
  ::close(again->fd);
}

TEST(LoopbackHTTP, ChunkedAndExpectContinueBodiesAreRead) {
  auto l = allocatePort(0, 0);
  ASSERT_TRUE(l.ok());
  LoopbackHTTP server(*l, "/callback", [](const HTTPRequest& r) {
    auto body = r.readBody(5);
    return HTTPReply{plainError(200, body ? *body : "error"), nullptr};
  });
  int fd = dial(l->port);
  std::string req =
      "POST /callback HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n3\r\nabc\r\n4\r\ndefg\r\n0\r\n\r\n";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string answer = readAll(fd);
  ::close(fd);
  EXPECT_NE(answer.find("\r\n\r\nabcde\n"), std::string::npos) << answer;  // cut at the cap of 5
}

// A local process holds twice the connection limit open without ever
// finishing a request head, and opens a new connection for each one that
// is cut. A real request must still get in and be answered.
TEST(LoopbackHTTP, IdleConnectionsAtTheLimitNeverKeepARequestOut) {
  auto l = allocatePort(0, 0);
  ASSERT_TRUE(l.ok());
  LoopbackHTTPOptions opts;
  opts.headerTimeout = std::chrono::hours(1);  // the idle ones are never cut by time
  std::atomic<int> handled{0};
  LoopbackHTTP server(
      *l, "/callback",
      [&](const HTTPRequest& r) {
        auto body = r.readBody(100);
        handled++;
        return HTTPReply{plainError(200, body ? *body : "error"), nullptr};
      },
      opts);
  const uint16_t port = l->port;
  std::atomic<int> reopened{0};
  base::JThread flood([port, &reopened](base::StopToken stop) {
    std::vector<int> fds;
    for (int i = 0; i < 64; i++) {
      fds.push_back(dial(port));
      (void)::write(fds.back(), "GET /callback HTTP/1.1\r\n", 25);  // and never the rest
    }
    while (!stop.StopRequested()) {
      std::vector<pollfd> p;
      for (int fd : fds) p.push_back({fd, POLLIN, 0});
      if (::poll(p.data(), p.size(), 50) <= 0) continue;
      for (size_t i = 0; i < p.size(); i++) {
        if (!p[i].revents) continue;
        char buf[256];
        if (::read(fds[i], buf, sizeof buf) > 0) continue;
        ::close(fds[i]);  // cut by the server: come back at once
        fds[i] = dial(port);
        (void)::write(fds[i], "GET /callback HTTP/1.1\r\n", 25);
        reopened++;
      }
    }
    for (int fd : fds) ::close(fd);
  });
  // The flood is in place once the server has cut its first idle connections.
  while (reopened.load() < 64) std::this_thread::sleep_for(std::chrono::milliseconds(5));
  int fd = dial(port);
  std::string req = "POST /callback?state=s HTTP/1.1\r\nHost: x\r\nContent-Length: 5\r\n\r\nhello";
  ASSERT_EQ(::write(fd, req.data(), req.size()), static_cast<ssize_t>(req.size()));
  std::string answer = readAll(fd);
  ::close(fd);
  EXPECT_EQ(answer.rfind("HTTP/1.1 200 OK\r\n", 0), 0u) << answer;
  EXPECT_NE(answer.find("\r\n\r\nhello\n"), std::string::npos) << answer;
  EXPECT_EQ(handled.load(), 1);
}

}  // namespace
}  // namespace brinwex::login
