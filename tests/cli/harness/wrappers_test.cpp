// The generated block runs for real under dash, bash, zsh and fish with
// recording fakes of brinwex, claude and codex on PATH. (PowerShell is not
// available on the build machines; its block is covered by its golden.)
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include "cli/harness/block.hpp"
#include "platform/process.hpp"
#include "support/temp_dir.hpp"

extern char** environ;

namespace brinwex::harness {
namespace {

using testing::readFile;
using testing::writeFile;

// Each fake appends one line: its name, then every argument in brackets,
// then (for the agents) the five variables, "-" when unset.
const char* kFakeBrinwex = R"SH(#!/bin/sh
if [ "$1" = status ]; then
  echo "brinwex status" >> "$REC"
  echo "active"
  exit "${FAKE_STATUS:-0}"
fi
line="brinwex"
for a in "$@"; do line="$line[$a]"; done
echo "$line ${ANTHROPIC_API_URL-unset} ${OPENAI_BASE_URL-unset}" >> "$REC"
)SH";

const char* kFakeAgent = R"SH(#!/bin/sh
line="$(basename "$0")"
for a in "$@"; do line="$line[$a]"; done
for v in "${ANTHROPIC_API_URL-unset}" "${ANTHROPIC_BASE_URL-unset}" "${OPENAI_BASE_URL-unset}" "${OPENAI_API_BASE-unset}" "${BRINWEX_PROXY_URL-unset}"; do
  line="$line <$v>"
done
echo "$line" >> "$REC"
)SH";

struct Shell {
  const char* name;
  std::string flavour;
  std::vector<std::string> argv;  // the script is appended
};

int run(const std::vector<std::string>& argv, const std::vector<std::string>& env) {
  std::vector<char*> a, e;
  for (const auto& s : argv) a.push_back(const_cast<char*>(s.c_str()));
  a.push_back(nullptr);
  for (const auto& s : env) e.push_back(const_cast<char*>(s.c_str()));
  e.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawn(&pid, a[0], &fa, nullptr, a.data(), e.data());
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int status = 0;
  ::waitpid(pid, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

void PrintTo(const Shell& s, std::ostream* os) { *os << s.name; }

class WrapperRun : public ::testing::TestWithParam<Shell> {
 protected:
  void SetUp() override {
    auto found = platform::LookPath(GetParam().argv[0]);
    if (!found) GTEST_SKIP() << GetParam().argv[0] << " is not installed (scripts/install-deps)";
    shellPath_ = *found;
    bin_ = dir_.join("bin");
    rec_ = dir_.join("rec");
    for (auto [name, body] : {std::pair{"brinwex", kFakeBrinwex}, {"claude", kFakeAgent}, {"codex", kFakeAgent}}) {
      writeFile(bin_ + "/" + name, body);
      ::chmod((bin_ + "/" + name).c_str(), 0755);
    }
    if (std::string(GetParam().name) == "fish") {
      // The fish fallback runs `env -u ... command claude`: env executes the
      // program "command", which macOS ships as /usr/bin/command (a sh script
      // around the builtin). Linux has none, so the test supplies the same.
      writeFile(bin_ + "/command", "#!/bin/sh\ncommand \"$@\"\n");
      ::chmod((bin_ + "/command").c_str(), 0755);
    }
    writeFile(dir_.join("block"), BuildBlock(GetParam().flavour, 9123, {"claude-code", "codex"}) + "\n");
  }

  // Sources the block, then runs `command` in the shell; returns the record.
  std::string runShell(const std::string& command, std::vector<std::string> extraEnv = {},
                       const std::string& path = "") {
    std::vector<std::string> argv = GetParam().argv;
    argv[0] = shellPath_;
    std::string source = std::string(GetParam().name) == "fish" ? "source " : ". ";
    argv.push_back(source + dir_.join("block") + "\n" + command);
    std::vector<std::string> env = {"PATH=" + (path.empty() ? bin_ + ":/usr/bin:/bin" : path), "HOME=" + dir_.path(),
                                    "REC=" + rec_, "TERM=dumb"};
    env.insert(env.end(), extraEnv.begin(), extraEnv.end());
    EXPECT_EQ(run(argv, env), 0) << command;
    return readFile(rec_);
  }

  testing::TempDir dir_;
  std::string shellPath_, bin_, rec_;
};

const std::string kArgs = R"('two words' "it's" 'say "hi"' '$HOME' '' --flag=1)";
const std::string kRecordedArgs = R"([two words][it's][say "hi"][$HOME][][--flag=1])";
const std::string kProxy = "http://127.0.0.1:9123";

TEST_P(WrapperRun, ActiveServiceStartsThroughLauncherWithArgumentsIntact) {
  std::string rec = runShell("claude " + kArgs + "\ncodex " + kArgs);
  EXPECT_EQ(rec,
            "brinwex status\n"
            "brinwex[claude-exec]" +
                kRecordedArgs + " " + kProxy + " " + kProxy +
                "/v1\n"
                "brinwex status\n"
                "brinwex[codex-exec]" +
                kRecordedArgs + " " + kProxy + " " + kProxy + "/v1\n");
}

TEST_P(WrapperRun, InactiveServiceRunsTheRealAgentWithVariablesCleared) {
  std::string rec = runShell("claude " + kArgs + "\ncodex " + kArgs, {"FAKE_STATUS=1"});
  // POSIX clears them to empty for the one command; fish removes them.
  std::string v = std::string(GetParam().name) == "fish" ? "<unset>" : "<>";
  std::string cleared = " " + v + " " + v + " " + v + " " + v + " " + v;
  EXPECT_EQ(rec, "brinwex status\nclaude" + kRecordedArgs + cleared + "\nbrinwex status\ncodex" + kRecordedArgs +
                     cleared + "\n");
}

TEST_P(WrapperRun, OptOutVariableLeavesAgentsUnwrapped) {
  std::string rec = runShell("claude x", {"BRINWEX_NO_AGENT_WRAP=1"});
  EXPECT_EQ(rec,
            "claude[x] <" + kProxy + "> <" + kProxy + "> <" + kProxy + "/v1> <" + kProxy + "/v1> <" + kProxy + ">\n");
}

TEST_P(WrapperRun, BlockIsSkippedWithoutBrinwexOnPath) {
  ::unlink((bin_ + "/brinwex").c_str());
  std::string rec = runShell("claude x");
  EXPECT_EQ(rec, "claude[x] <unset> <unset> <unset> <unset> <unset>\n");
}

INSTANTIATE_TEST_SUITE_P(Shells, WrapperRun,
                         ::testing::Values(Shell{"dash", "profile", {"dash", "-c"}},
                                           Shell{"bash", "bash", {"bash", "--norc", "--noprofile", "-c"}},
                                           Shell{"zsh", "zsh", {"zsh", "-f", "-c"}},
                                           Shell{"fish", "fish", {"fish", "--no-config", "-c"}}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace brinwex::harness
