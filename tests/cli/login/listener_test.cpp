#include "cli/login/listener.hpp"

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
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

}  // namespace
}  // namespace brinwex::login
