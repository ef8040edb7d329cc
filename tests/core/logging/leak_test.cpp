// Secrets sent through the dashboard logger in every position a caller can
// put them must not reach the log file or the ring.
#include <fcntl.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "core/base/files.hpp"
#include "core/logging/dashboard.hpp"
#include "support/scratch.hpp"

namespace brinwex::logging {
namespace {

struct Secret {
  std::string text;    // what is logged
  std::string needle;  // what must not appear
};

const std::vector<Secret>& corpus() {
  static const std::vector<Secret> c = {
      {"Bearer s3cr3tBearerToken.xyz", "s3cr3tBearerToken"},
      {"bearer\tTabBearerToken99", "TabBearerToken99"},
      {"bwx_ProductKeySecret123", "ProductKeySecret123"},
      {"sk-ant-api03-AnthropicSecret_456", "AnthropicSecret_456"},
      {"sk-proj-OpenAIProjectSecret789", "OpenAIProjectSecret789"},
      {"eyJhbGciOiJIUzI1NiJ9.eyJzdWIiOiJsZWFrIn0.SigSecret", "SigSecret"},
      {"alice.leak@example.com", "alice.leak"},
      {"203.0.113.77", "203.0.113.77"},
      {"2001:db8:85a3:8d3:1319:8a2e:370:7348", "8a2e:370"},
      {"2001:db8::1", "db8::1"},
      {"fe80::1%en0", "fe80::1"},
      {"fe80::1%en0", "%en0"},
      {"2001:db8:85a3::8a2e:370:7334", "8a2e:370"},
      {"/home/leakyuser/project/file.txt", "leakyuser"},
      {"/Users/leakymac/Documents", "leakymac"},
      {"C:\\Users\\leakywin\\AppData", "leakywin"},
      {"/home/quoteuser\"x", "quoteuser"},
      // Bytes that the JSON line escapes ("\ufffd", "\u2028") right before
      // an address or an e-mail address.
      {"\xff"
       "198.51.100.23",
       "198.51.100.23"},
      {"\xe2\x80\xa8"
       "198.51.100.24",
       "198.51.100.24"},
      {"\xff"
       "2001:db8:aaaa:bbbb:cccc:dddd:eeee:1",
       "cccc:dddd"},
      {"\xff"
       "carol.leak@example.com",
       "carol.leak"},
  };
  return c;
}

TEST(DashboardLoggerLeaks, NoSecretReachesFileOrRing) {
  std::string tmpl = MakeScratchDir("bwx-leak");
  ASSERT_NE(tmpl, "");
  std::string path = base::JoinPath(tmpl, "brinwex-tui.log");
  int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0);
  auto d = NewWithEnv(base::File::FromFd(fd), 1000, Level::Debug, base::Env::Of({}));

  int sent = 0;
  for (const auto& s : corpus()) {
    Logger bound = d.logger.With({{"ctx", s.text}, {"auth_header", s.text}});
    bound.Info("event " + s.text, {{"detail", s.text}});
    d.logger.Warn(s.text);
    d.logger.Info("e", {{"g", Value::Group{{"inner", Value::Group{{"v", s.text}}}}}});
    d.logger.Info("e", {{"body", s.text}, {"messages", Value::Group{{"x", s.text}}}, {"Prompt", s.text}});
    d.logger.Info("e", {{s.text, 1}});
    d.logger.Error("e", {{"err", errors::Error::New("auth: read \"" + s.text + "\": failed")}});
    d.logger.Debug("e", {{"list", Value::Group{{"", s.text}}}});
    sent += 7;
  }
  ::close(fd);

  auto file = base::ReadFile(path);
  ASSERT_TRUE(file.ok());
  std::string ring;
  for (const auto& line : d.ring->Snapshot()) ring += line + "\n";
  EXPECT_EQ(d.ring->Size(), sent);
  EXPECT_EQ(*file, ring);
  for (const auto& line : d.ring->Snapshot()) {
    EXPECT_TRUE(nlohmann::json::accept(line)) << line;  // scrubbing never breaks a line's JSON
  }
  for (const auto& s : corpus()) {
    EXPECT_EQ(file->find(s.needle), std::string::npos) << s.needle << "\n" << *file;
  }
  ::unlink(path.c_str());
  ::rmdir(tmpl.c_str());
}

}  // namespace
}  // namespace brinwex::logging
