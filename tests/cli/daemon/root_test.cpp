// The `daemon` group as a command tree: its flags, its help texts and the
// status command whose failures it does not print.
#include "cli/daemon/root.hpp"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace brinwex::daemon {
namespace {

using cmdtree::Execute;
using ::testing::StartsWith;

// The status callback both writes a line and returns an error. The test checks that Execute hands
// that same error back, that nothing reaches err, and that the usage text follows the callback's
// own output on out.
TEST(DaemonTree, FlagsHelpAndStatus) {
  auto out = base::File::Buffer();
  auto err = base::File::Buffer();
  int calls = 0;
  // The counter proves the status callback runs exactly once, even though extra positional words
  // follow "status" on the command line.
  auto status = [&](base::File& o) {
    calls++;
    (void)o.Write("brinwex inactive\n");
    return errors::Error::New("brinwex inactive");
  };
  auto root = RootCmd(out, err, status);
  // The words after "status" are not rejected: calls is still 1 and the error is the callback's.
  auto e = Execute(*root, {"status", "ignored", "words"}, out, err);
  EXPECT_EQ(e.Text(), "brinwex inactive");
  EXPECT_EQ(calls, 1);
  EXPECT_EQ(err.Contents(), "");  // the status command's errors are not printed
  EXPECT_THAT(out.Contents(), StartsWith("brinwex inactive\nUsage:\n  daemon status [flags]\n"));

  auto out2 = base::File::Buffer();
  // A fresh output buffer, so the whole help text below can be compared without the first run's
  // output in front of it.
  auto root2 = RootCmd(out2, err, status);
  // Asking for help is not a failure: Execute returns an empty (falsy) error.
  EXPECT_FALSE(Execute(*root2, {"stop", "--help"}, out2, err));
  EXPECT_EQ(out2.Contents(),
            "Stop the brinwexd daemon, draining in-flight IPC + proxy requests through the lifecycle FSM. "
            "Idempotent: exits 0 if no daemon is running.\n"
            "\n"
            "Usage:\n"
            "  daemon stop [flags]\n"
            "\n"
            "Flags:\n"
            "      --force            skip graceful drain; send SIGKILL (or TerminateProcess on Windows) directly\n"
            "      --grace duration   drain window the daemon honors for in-flight work (advisory in v1) (default "
            "10s)\n"
            "  -h, --help             help for stop\n"
            "      --wait duration    max time the CLI waits for the daemon process to exit before SIGTERM fallback "
            "(default 15s)\n");
}

}  // namespace
}  // namespace brinwex::daemon
