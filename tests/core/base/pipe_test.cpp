/*
 * Tests Pipe, whose result owns a read end and a write end, and SetNonBlocking, which adds
 * O_NONBLOCK to a descriptor; checks use fcntl, read and write on the raw numbers.
 */
#include "core/base/pipe.hpp"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <cerrno>

namespace brinwex::base {
namespace {

TEST(Pipe, BothEndsOwnedAndClosedOnExec) {
  auto p = Pipe();
  ASSERT_TRUE(p.ok()) << p.error().Text();
  ASSERT_TRUE(p->read.Valid());
  ASSERT_TRUE(p->write.Valid());
  for (int fd : {p->read.Get(), p->write.Get()}) {
    // Both ends are closed on exec and start out blocking.
    EXPECT_NE(::fcntl(fd, F_GETFD) & FD_CLOEXEC, 0) << fd;
    EXPECT_EQ(::fcntl(fd, F_GETFL) & O_NONBLOCK, 0) << fd;
  }
  ASSERT_EQ(::write(p->write.Get(), "hi", 2), 2);
  char buf[2];
  ASSERT_EQ(::read(p->read.Get(), buf, 2), 2);
  EXPECT_EQ(std::string(buf, 2), "hi");
}

// Once the result is gone both numbers are closed, which fcntl reports as EBADF.
TEST(Pipe, EndsCloseWithTheirOwner) {
  int r = -1, w = -1;
  {
    auto p = Pipe();
    ASSERT_TRUE(p.ok());
    r = p->read.Get();
    w = p->write.Get();
  }
  for (int fd : {r, w}) {
    errno = 0;
    EXPECT_EQ(::fcntl(fd, F_GETFD), -1) << fd;
    EXPECT_EQ(errno, EBADF) << fd;
  }
}

TEST(SetNonBlocking, AddsTheFlagAndKeepsOthers) {
  auto p = Pipe();
  ASSERT_TRUE(p.ok());
  struct Case {
    int fd;
    bool want;
  } cases[] = {{p->read.Get(), true}, {p->write.Get(), true}, {p->write.Get(), true} /* twice is fine */, {-1, false}};
  for (const auto& c : cases) {
    EXPECT_EQ(SetNonBlocking(c.fd), c.want) << c.fd;
    if (c.want) {
      EXPECT_NE(::fcntl(c.fd, F_GETFL) & O_NONBLOCK, 0) << c.fd;
    }
  }
  // O_NONBLOCK is a file status flag, so the close-on-exec descriptor flag is left as it was.
  EXPECT_NE(::fcntl(p->read.Get(), F_GETFD) & FD_CLOEXEC, 0);
  char b;
  errno = 0;
  // The pipe is empty, so a non-blocking read fails at once with EAGAIN instead of waiting.
  EXPECT_EQ(::read(p->read.Get(), &b, 1), -1);
  EXPECT_EQ(errno, EAGAIN);
}

}  // namespace
}  // namespace brinwex::base
