// Secrets logged through the dashboard logger (in every position a caller
// can put them) and through the unredacted process-wide text logger never
// show in the `debug` report.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "cli/handlers.hpp"
#include "core/base/files.hpp"
#include "core/logging/dashboard.hpp"
#include "core/logging/text_handler.hpp"
#include "support/scratch.hpp"

namespace brinwex::cli {
namespace {

namespace fs = std::filesystem;

struct Secret {
  std::string text;
  std::string needle;
};

const std::vector<Secret> kCorpus = {
    {"Bearer s3cr3tBearerToken.xyz", "s3cr3tBearerToken"},
    {"bwx_ProductKeySecret123", "ProductKeySecret123"},
    {"sk-ant-api03-AnthropicSecret_456", "AnthropicSecret_456"},
    {"sk-proj-OpenAIProjectSecret789", "OpenAIProjectSecret789"},
    {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJsZWFrIn0.SigSecret", "SigSecret"},
    {"alice.leak@example.com", "alice.leak"},
    {"203.0.113.77", "203.0.113.77"},
    {"2001:db8:85a3:8d3:1319:8a2e:370:7348", "8a2e:370"},
    {"/home/leakyuser/project", "leakyuser"},
    {"/Users/leakymac/Documents", "leakymac"},
};

TEST(DebugReportLeaks, NoSecretFromEitherLogger) {
  std::string dir = MakeScratchDir("bwx-debug-leak");
  ASSERT_NE(dir, "");
  const base::Env env = base::Env::Of({{"BRINWEX_CONFIG_DIR", dir}, {"BRINWEX_DAEMON_SOCKET", dir + "/none.sock"}});
  std::string logPath = base::JoinPath(dir, "brinwex-tui.log");

  int fd = ::open(logPath.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  auto dash = logging::NewWithEnv(base::File::FromFd(fd), 200, logging::Level::Debug, base::Env::Of({}));
  logging::Logger text(logging::NewTextHandler(base::File::FromFd(fd)));
  for (const auto& s : kCorpus) {
    dash.logger.With({{"ctx", s.text}}).Warn("tui.e " + s.text, {{"v", s.text}});
    dash.logger.Info("e", {{"g", logging::Value::Group{{"inner", logging::Value::Group{{"v", s.text}}}}}});
    dash.logger.Info("e", {{"body", s.text}, {"request_body", s.text}});
    text.Info("login.e", {{"detail", s.text}});
  }
  ::close(fd);

  File out = File::Buffer();
  ASSERT_FALSE(runDebug({}, out, env));
  std::string report = out.Contents();
  ASSERT_NE(report.find("recent_log_lines=20\n---\n"), std::string::npos) << report;
  for (const auto& s : kCorpus) EXPECT_EQ(report.find(s.needle), std::string::npos) << s.needle << "\n" << report;
  fs::remove_all(dir);
}

}  // namespace
}  // namespace brinwex::cli
