#include "core/base/file.hpp"

#include <gtest/gtest.h>
#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <string>
#include <thread>

#include "core/base/pipe.hpp"
#include "core/base/unique_fd.hpp"
#include "support/scratch.hpp"

namespace brinwex::base {
namespace {

// Both ends of a fresh pipe, or none (with a failed expectation).
struct TestPipe {
  UniqueFd r, w;
  TestPipe() {
    auto p = Pipe();
    EXPECT_TRUE(p.ok()) << p.error().Text();
    if (!p.ok()) return;
    r = std::move(p->read);
    w = std::move(p->write);
  }
};

std::string ReadAll(int fd) {
  std::string got;
  char buf[8192];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n <= 0) return got;
    got.append(buf, static_cast<size_t>(n));
  }
}

// A parent sharing the terminal may leave the descriptor non-blocking; a
// frame larger than the pipe's buffer must still arrive whole.
TEST(FileWrite, WaitsOnANonBlockingDescriptorUntilEverythingIsWritten) {
  TestPipe p;
  ASSERT_TRUE(SetNonBlocking(p.w.Get()));
  const std::string frame(1 << 20, 'f');  // beyond any pipe buffer
  std::string got;
  std::thread reader([&] { got = ReadAll(p.r.Get()); });
  errors::Error err = File::FromFd(p.w.Get()).Write(frame);
  p.w.Close();
  reader.join();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(got.size(), frame.size());
}

TEST(FileReadLine, WaitsOnANonBlockingDescriptorForTheLine) {
  TestPipe p;
  ASSERT_TRUE(SetNonBlocking(p.r.Get()));
  std::thread writer([&] {
    // The reader is already waiting or about to: either way the line arrives.
    (void)::write(p.w.Get(), "late\n", 5);
  });
  std::string line;
  bool eof = true;
  errors::Error err = File::FromFd(p.r.Get()).ReadLine(line, eof);
  writer.join();
  EXPECT_FALSE(err) << err.Text();
  EXPECT_EQ(line, "late");
  EXPECT_FALSE(eof);
}

TEST(FileReadLine, RefusesALineLongerThanTheBound) {
  struct Case {
    std::string input;
    size_t max;
    std::string want_line;  // when no error
    bool too_long;
  } cases[] = {
      {"yes\n", 3, "yes", false},
      {"yes", 3, "yes", false},
      {"yess\n", 3, "", true},
      {std::string(10000, 'z') + "\nnext\n", 4096, "", true},
      {std::string(4096, 'z') + "\n", 4096, std::string(4096, 'z'), false},
  };
  for (const auto& tc : cases) {
    SCOPED_TRACE(tc.input.substr(0, 8) + " max " + std::to_string(tc.max));
    for (bool buffer : {false, true}) {
      TestPipe p;
      std::thread writer([&] {
        (void)::write(p.w.Get(), tc.input.data(), tc.input.size());
        p.w.Close();
      });
      File in = buffer ? File::Buffer(false, tc.input) : File::FromFd(p.r.Get());
      std::string line;
      bool eof = false;
      errors::Error err = in.ReadLine(line, eof, tc.max);
      writer.join();
      (void)TakeReadAhead(p.r.Get());
      if (tc.too_long) {
        ASSERT_TRUE(err);
        EXPECT_EQ(err.Text(), "line longer than " + std::to_string(tc.max) + " bytes");
        EXPECT_TRUE(errors::Is(err, ErrLineTooLong));
      } else {
        EXPECT_FALSE(err) << err.Text();
        EXPECT_EQ(line, tc.want_line);
      }
    }
  }
}

TEST(FileReadLine, EndlessInputEndsAtTheBound) {
  UniqueFd zero(::open("/dev/zero", O_RDONLY | O_CLOEXEC));
  ASSERT_TRUE(zero);
  std::string line;
  bool eof = false;
  errors::Error err = File::FromFd(zero.Get()).ReadLine(line, eof, 1 << 20);
  ASSERT_TRUE(err);
  EXPECT_EQ(err.Text(), "line longer than 1048576 bytes");
  (void)TakeReadAhead(zero.Get());
}

// Reading in blocks must not take what follows the line from the next
// reader: a pipe keeps it for the next ReadLine or TakeReadAhead, a file
// is left positioned right after the line.
TEST(FileReadLine, WhatFollowsTheLineStaysForTheNextReader) {
  TestPipe p;
  ASSERT_EQ(::write(p.w.Get(), "first\nsecond\nq", 14), 14);
  p.w.Close();
  File in = File::FromFd(p.r.Get());
  std::string line;
  bool eof = false;
  ASSERT_FALSE(in.ReadLine(line, eof));
  EXPECT_EQ(line, "first");
  ASSERT_FALSE(File::FromFd(p.r.Get()).ReadLine(line, eof));
  EXPECT_EQ(line, "second");
  EXPECT_EQ(TakeReadAhead(p.r.Get()) + ReadAll(p.r.Get()), "q");
  EXPECT_EQ(TakeReadAhead(p.r.Get()), "");

  std::string tmpl = ScratchPath("bwx-readline-XXXXXX");
  UniqueFd f(::mkstemp(tmpl.data()));
  ASSERT_TRUE(f);
  ::unlink(tmpl.c_str());
  ASSERT_EQ(::write(f.Get(), "one\ntwo\n", 8), 8);
  ASSERT_EQ(::lseek(f.Get(), 0, SEEK_SET), 0);
  ASSERT_FALSE(File::FromFd(f.Get()).ReadLine(line, eof));
  EXPECT_EQ(line, "one");
  EXPECT_EQ(::lseek(f.Get(), 0, SEEK_CUR), 4);
  EXPECT_EQ(TakeReadAhead(f.Get()), "");
}

}  // namespace
}  // namespace brinwex::base
