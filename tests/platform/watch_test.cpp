/*
 * Checks the file watcher against real files in a scratch directory that each test gets of its
 * own. The fixture makes the directory and a fresh watcher before each test, and drops both after
 * it. Await reads event batches until one reports the wanted operation for a path. A watchdog
 * thread closes the watcher after five seconds, so a missing event ends the blocked Read with an
 * error instead of hanging the run.
 */
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <filesystem>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "platform/watch.hpp"

namespace brinwex::platform {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

class Watch : public ::testing::Test {
 protected:
  void SetUp() override {
    // The pid and the test name keep concurrent runs and separate tests apart; remove_all clears
    // what an earlier run with the same pid left.
    dir_ = (fs::temp_directory_path() / ("watch-" + std::to_string(::getpid()) + "-" +
                                         ::testing::UnitTest::GetInstance()->current_test_info()->name()))
               .string();
    fs::remove_all(dir_);
    fs::create_directories(dir_);
    auto w = NewWatcher();
    ASSERT_TRUE(w) << w.error().Text();
    w_ = std::move(*w);
  }
  void TearDown() override {
    w_.reset();
    fs::remove_all(dir_);
  }

  std::string Path(const std::string& name) const { return dir_ + "/" + name; }

  // O_CREAT makes the first call create the file; a failed ASSERT here returns only from this
  // helper, so the calling test goes on.
  static void Append(const std::string& path, const std::string& text) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::write(fd, text.data(), text.size()), ssize_t(text.size()));
    ::close(fd);
  }

  // Reads events until one for path carries op; a watchdog closes the
  // watcher after a few seconds so a missing event fails instead of hanging.
  ::testing::AssertionResult Await(const std::string& path, std::uint32_t op) {
    std::mutex mu;
    std::condition_variable cv;
    bool done = false;
    std::thread dog([&] {
      std::unique_lock<std::mutex> lk(mu);
      // The predicate form returns false only on timeout with done still false; Close then makes
      // the pending Read fail, ending the loop below with the events seen so far.
      if (!cv.wait_for(lk, 5s, [&] { return done; })) w_->Close();
    });
    std::string seen;
    ::testing::AssertionResult result = ::testing::AssertionFailure();
    while (true) {
      auto events = w_->Read();
      if (!events) {
        result = ::testing::AssertionFailure()
                 << "no event " << op << " for " << path << "; saw:" << seen << "; error: " << events.error().Text();
        break;
      }
      bool hit = false;
      for (const WatchEvent& e : *events) {
        seen += " " + e.path + "=" + std::to_string(e.ops);
        // op may hold several bits, and any one of them matches, so WatchRename | WatchRemove
        // accepts either.
        hit = hit || (e.path == path && (e.ops & op) != 0);
      }
      if (hit) {
        result = ::testing::AssertionSuccess();
        break;
      }
    }
    {
      // done is set under the lock before notify, so the watchdog either sees it or is woken, and
      // never closes the watcher after a success.
      std::lock_guard<std::mutex> lk(mu);
      done = true;
    }
    cv.notify_all();
    dog.join();
    return result;
  }

  std::string dir_;
  std::unique_ptr<Watcher> w_;
};

TEST_F(Watch, MissingPathIsNotExist) {
  // Add returns an Error that tests true on failure; its text names the path, and a missing parent
  // directory gives the same kind.
  const errors::Error err = w_->Add(Path("absent.log"));
  ASSERT_TRUE(err);
  EXPECT_TRUE(errors::Is(err, ErrWatchNotExist)) << err.Text();
  EXPECT_NE(err.Text().find("absent.log"), std::string::npos) << err.Text();
  EXPECT_TRUE(errors::Is(w_->Add(Path("absent/inside.log")), ErrWatchNotExist));
}

TEST_F(Watch, FileWriteChmodAndRename) {
  const std::string f = Path("a.log");
  Append(f, "one\n");
  ASSERT_FALSE(w_->Add(f));
  Append(f, "two\n");
  EXPECT_TRUE(Await(f, WatchWrite));
  ASSERT_EQ(::chmod(f.c_str(), 0600), 0);
  EXPECT_TRUE(Await(f, WatchChmod));
  ASSERT_EQ(::rename(f.c_str(), Path("a.log.1").c_str()), 0);
  // The rename is reported under the old path.
  EXPECT_TRUE(Await(f, WatchRename));
}

TEST_F(Watch, FileRemoval) {
  const std::string f = Path("a.log");
  Append(f, "x\n");
  ASSERT_FALSE(w_->Add(f));
  ASSERT_EQ(::unlink(f.c_str()), 0);
  EXPECT_TRUE(Await(f, WatchRemove));
  // Nothing is left to watch: the next read fails rather than waiting forever.
  auto next = w_->Read();
  ASSERT_FALSE(next);
  // Running out of watched paths fails Read with an error other than ErrWatchClosed, keeping it
  // apart from Close.
  EXPECT_FALSE(errors::Is(next.error(), ErrWatchClosed)) << next.error().Text();
}

TEST_F(Watch, RemovalWhileAWriterHoldsTheFileOpen) {
  const std::string f = Path("a.log");
  const int fd = ::open(f.c_str(), O_WRONLY | O_CREAT, 0644);
  ASSERT_GE(fd, 0);
  ASSERT_FALSE(w_->Add(f));
  ASSERT_EQ(::unlink(f.c_str()), 0);
  EXPECT_TRUE(Await(f, WatchRemove));
  ::close(fd);
}

TEST_F(Watch, DirectoryEntries) {
  ASSERT_FALSE(w_->Add(dir_));
  const std::string f = Path("new.log");
  Append(f, "first\n");
  EXPECT_TRUE(Await(f, WatchCreate));
  Append(f, "second\n");
  EXPECT_TRUE(Await(f, WatchWrite));
  ASSERT_EQ(::rename(f.c_str(), Path("new.log.1").c_str()), 0);
  // A renamed entry of the watched directory may show up as either operation, so both are
  // accepted.
  EXPECT_TRUE(Await(f, WatchRename | WatchRemove));
  ASSERT_EQ(::unlink(Path("new.log.1").c_str()), 0);
  EXPECT_TRUE(Await(Path("new.log.1"), WatchRemove | WatchRename));
  // A file moved into the directory counts as created.
  const std::string outside = dir_ + ".outside";
  Append(outside, "x\n");
  ASSERT_EQ(::rename(outside.c_str(), f.c_str()), 0);
  EXPECT_TRUE(Await(f, WatchCreate));
}

TEST_F(Watch, CloseReleasesAPendingRead) {
  const std::string f = Path("a.log");
  Append(f, "x\n");
  ASSERT_FALSE(w_->Add(f));
  std::atomic<bool> returned{false};
  errors::Error err;
  std::thread reader([&] {
    auto r = w_->Read();
    err = r.error();
    returned = true;
  });
  std::this_thread::sleep_for(20ms);  // let the read block (it returns either way)
  // The second Close must do no harm, and every Read after Close fails with ErrWatchClosed.
  w_->Close();
  w_->Close();
  reader.join();
  EXPECT_TRUE(returned);
  EXPECT_TRUE(errors::Is(err, ErrWatchClosed)) << err.Text();
  EXPECT_TRUE(errors::Is(w_->Read().error(), ErrWatchClosed));
}

}  // namespace
}  // namespace brinwex::platform
