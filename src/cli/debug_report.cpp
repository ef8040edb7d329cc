/*
 * Gathers the pieces of a debug report and colours the result. It pings the daemon with a
 * two-second limit, classifies the auth file, and reads a log's last lines from at most its final
 * 256 KiB. The finished key=value report is styled only for a coloured terminal. Each probe turns
 * its failure into text, or into LogTail's err, instead of stopping the report.
 */
#include "cli/debug_report.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "core/auth/auth.hpp"
#include "core/base/context.hpp"
#include "core/base/files.hpp"
#include "core/base/unique_fd.hpp"
#include "core/errors/envelope.hpp"
#include "core/ipc/discovery.hpp"
#include "core/ipc/records.hpp"
#include "core/types/methods.hpp"
#include "ui/ipc/client.hpp"
#include "ui/theme/theme.hpp"

namespace brinwex::cli {

namespace {

// Bounds the tail read: a log of any size costs at most this much memory and reading.
constexpr off_t kLogWindow = 256 * 1024;
constexpr auto kPingTimeout = std::chrono::seconds(2);

errors::Error sysErr(const std::string& op, const std::string& path, int e) {
  return errors::Error::New(op + " " + path + ": " + base::ErrnoText(e));
}

}  // namespace

// Never fails. A failed call becomes "error: ...", which styleDebug shows in red; success reads
// like "ok (uptime_s=42)".
std::string probeDaemon(const base::Env& env) {
  auto client = ui::ipc::NewClient();
  client.Env = env;
  auto ctx = base::Context::WithTimeout(base::Context::Background(), kPingTimeout);
  types::PingResult result;
  errors::Error err = client.Call(ctx, "ping", types::PingParams{}, &result);
  ctx.Cancel();
  if (err) return "error: " + err.Text();
  return "ok (uptime_s=" + std::to_string(result.DaemonUptimeSeconds) + ")";
}

std::string readAuthState(const base::Env& env) {
  auto path = auth::AuthFile(env);
  if (!path) return "unreadable";
  struct stat st;
  // Only a missing file is decided here; any other stat failure leaves the answer to auth::Load's
  // error codes.
  if (::stat(path->c_str(), &st) != 0 && errno == ENOENT) return "missing";
  auto file = auth::Load(*path);
  if (!file) {
    auto env = errors::AsEnvelope(file.error());
    if (env && env->Code == errors::ErrAuthMissing) return "missing";
    if (env && env->Code == errors::ErrAuthExpired) return "expired";
    return "unreadable";
  }
  return file->IsExpired(std::chrono::system_clock::now()) ? "expired" : "present";
}

LogTail readLastLogLines(const std::string& path, size_t n) {
  LogTail tail;
  // O_NONBLOCK keeps open from waiting for a writer when the name is a FIFO.
  base::UniqueFd owned(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
  if (!owned) {
    if (errno != ENOENT) tail.err = sysErr("open", path, errno);
    return tail;
  }
  const int fd = owned.Get();
  struct stat st;
  if (::fstat(fd, &st) != 0) {
    tail.err = sysErr("stat", path, errno);
    return tail;
  }
  // A FIFO or a device under the log's name holds no log lines (and a
  // device can hand out bytes for ever).
  if (!S_ISREG(st.st_mode)) {
    tail.err = errors::Error::New("read " + path + (S_ISDIR(st.st_mode) ? ": is a directory" : ": not a regular file"));
    return tail;
  }
  // For a 300 KiB file, start is 44 KiB and exactly the last 256 KiB are read; a smaller file is
  // read whole.
  off_t start = st.st_size > kLogWindow ? st.st_size - kLogWindow : 0;
  if (start > 0 && ::lseek(fd, start, SEEK_SET) < 0) {
    tail.err = sysErr("seek", path, errno);
    return tail;
  }
  std::string text;
  char buf[65536];
  for (;;) {
    ssize_t got = ::read(fd, buf, sizeof buf);
    if (got < 0) {
      if (errno == EINTR) continue;
      tail.err = sysErr("read", path, errno);
      return tail;
    }
    if (got == 0) break;
    text.append(buf, static_cast<size_t>(got));
    if (static_cast<off_t>(text.size()) >= kLogWindow) break;  // the file grew meanwhile
  }
  owned.Reset();

  while (!text.empty() && text.back() == '\n') text.pop_back();
  std::vector<std::string> lines;
  size_t pos = 0;
  for (;;) {
    size_t nl = text.find('\n', pos);
    lines.push_back(text.substr(pos, nl == std::string::npos ? std::string::npos : nl - pos));
    if (nl == std::string::npos) break;
    pos = nl + 1;
  }
  // The first piece is dropped whenever start is past zero, even if the cut fell exactly on a line
  // boundary.
  if (start > 0) lines.erase(lines.begin());  // the window may start mid-line
  // A log with no text at all has no lines to show.
  if (lines.size() == 1 && lines[0].empty() && text.empty()) lines.clear();
  // Keeps the last n: with 5 lines and n = 3 the first two go, and n = 0 leaves none.
  if (lines.size() > n) lines.erase(lines.begin(), lines.end() - static_cast<std::ptrdiff_t>(n));
  tail.lines = std::move(lines);
  return tail;
}

bool debugColored(const base::File& out, const base::Env& env) {
  return out.IsTerminal() && !theme::Resolve(env).Tokens(env).NoColor;
}

std::string styleDebug(const std::string& report, bool colour) {
  if (!colour) return report;
  theme::Tokens t = theme::Resolve().Tokens();
  std::string out;
  // titled records that the heading has been written, and logSection that a "---" line has been
  // seen; from then on every line is dimmed.
  bool titled = false, logSection = false;
  size_t pos = 0;
  while (pos < report.size()) {
    size_t nl = report.find('\n', pos);
    size_t end = nl == std::string::npos ? report.size() : nl + 1;
    std::string piece = report.substr(pos, end - pos);
    pos = end;
    std::string nlText;
    if (!piece.empty() && piece.back() == '\n') {
      piece.pop_back();
      nlText = "\n";
    }
    if (piece.empty()) {
      out += nlText;
      continue;
    }
    // The heading goes before the first non-empty line, so blank leading lines stay above it.
    if (!titled) {
      out += t.Mauve.Bold().Render("brinwex debug") + "\n";
      titled = true;
    }
    if (logSection || piece == "---") {
      out += t.Overlay1.Render(piece) + nlText;
      logSection = true;
      continue;
    }
    size_t eq = piece.find('=');
    if (eq == std::string::npos || eq == 0) {
      out += t.Text.Render(piece) + nlText;
      continue;
    }
    std::string key = piece.substr(0, eq), value = piece.substr(eq + 1);
    // A value is red when its key ends in _error, when daemon_ping starts with error:, or when
    // auth_state is expired or unreadable; "auth_state=missing" stays plain.
    bool isError = (key.size() >= 6 && key.compare(key.size() - 6, 6, "_error") == 0) ||
                   (key == "daemon_ping" && value.rfind("error:", 0) == 0) ||
                   (key == "auth_state" && (value == "expired" || value == "unreadable"));
    out += t.Sky.Render(key) + "=" + (isError ? t.Red.Bold().Render(value) : t.Text.Render(value)) + nlText;
  }
  return out;
}

}  // namespace brinwex::cli
