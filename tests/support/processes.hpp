// What this test process holds right now: its threads and its children,
// read from /proc (Linux). Absent where /proc does not tell, so a test can
// skip rather than pass without looking.
#pragma once

#include "core/base/platform.hpp"

#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <unistd.h>
#if defined(BRINWEX_OS_LINUX)
#include <sys/syscall.h>
#endif

#include <cctype>
#include <chrono>
#include <thread>
#include <filesystem>
#include <fstream>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

namespace brinwex::testing {

// The number of threads of this process.
inline std::optional<size_t> threadCount() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc/self/task", ec);
  if (ec) return std::nullopt;
  size_t n = 0;
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) n++;
  return n;
}

struct ChildProcess {
  pid_t pid;
  char state;  // 'Z' for one that ended and waits to be collected
};

// The processes whose parent is this process.
inline std::optional<std::vector<ChildProcess>> children() {
  std::error_code ec;
  std::filesystem::directory_iterator it("/proc", ec);
  if (ec) return std::nullopt;
  std::vector<ChildProcess> out;
  const pid_t self = ::getpid();
  for (; it != std::filesystem::directory_iterator(); it.increment(ec)) {
    const std::string name = it->path().filename().string();
    if (name.empty() || !std::isdigit(static_cast<unsigned char>(name[0]))) continue;
    std::ifstream in(it->path() / "stat");
    std::string stat;
    if (!std::getline(in, stat)) continue;  // gone meanwhile
    // "pid (comm) state ppid ...": comm may hold spaces and parentheses.
    const auto close = stat.rfind(')');
    if (close == std::string::npos) continue;
    std::istringstream rest(stat.substr(close + 1));
    char state = 0;
    long ppid = 0;
    if (!(rest >> state >> ppid)) continue;
    if (ppid == self) out.push_back({static_cast<pid_t>(std::stol(name)), state});
  }
  return out;
}

// The state letter of pid from /proc ('Z' for a zombie), or 0 when it is
// gone or /proc does not tell.
inline char processState(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
  std::string stat;
  if (!std::getline(in, stat)) return 0;
  const auto close = stat.rfind(')');
  if (close == std::string::npos || close + 2 >= stat.size()) return 0;
  return stat[close + 2];
}

// Waits until pid (any process, not only a child) has ended, up to limit;
// true once it has. Linux wakes on the exit itself (a pidfd); elsewhere the
// process is looked at every 10 ms.
inline bool waitGone(pid_t pid, std::chrono::seconds limit) {
#if defined(BRINWEX_OS_LINUX) && defined(SYS_pidfd_open)
  const int fd = static_cast<int>(::syscall(SYS_pidfd_open, pid, 0));
  if (fd >= 0) {
    pollfd p{fd, POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(std::chrono::milliseconds(limit).count()));
    ::close(fd);
    return rc == 1;
  }
#endif
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (std::chrono::steady_clock::now() < deadline) {
    if (::kill(pid, 0) != 0 || processState(pid) == 'Z') return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return false;
}

}  // namespace brinwex::testing
