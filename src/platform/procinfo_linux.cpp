#include <unistd.h>

#include <cerrno>
#include <climits>
#include <string>

#include "core/base/files.hpp"
#include "platform/procinfo.hpp"
#include "platform/process.hpp"

namespace brinwex::platform {

errors::Result<std::string> ExecutablePath(pid_t pid) {
  if (pid <= 0) return errors::Error::New("executable path: invalid pid " + std::to_string(pid));
  std::string link = "/proc/" + std::to_string(pid) + "/exe";
  char buf[PATH_MAX + 1];
  ssize_t n = ::readlink(link.c_str(), buf, PATH_MAX);
  if (n < 0) return errors::Error::New("readlink " + link + ": " + base::ErrnoText(errno));
  std::string path(buf, static_cast<size_t>(n));
  // The kernel marks an executable replaced or removed since it started.
  const std::string deleted = " (deleted)";
  if (path.size() > deleted.size() && path.compare(path.size() - deleted.size(), deleted.size(), deleted) == 0) {
    path.resize(path.size() - deleted.size());
  }
  return path;
}

errors::Result<std::vector<std::string>> CommandLine(pid_t pid) {
  if (pid <= 0) return errors::Error::New("command line: invalid pid " + std::to_string(pid));
  auto data = base::ReadFile("/proc/" + std::to_string(pid) + "/cmdline", {.max_bytes = 16u << 20});
  if (!data) return data.error();
  // NUL-separated, with a final NUL; a zombie's is empty.
  std::vector<std::string> argv;
  std::string cur;
  for (char c : *data) {
    if (c == '\0') {
      argv.push_back(cur);
      cur.clear();
    } else {
      cur.push_back(c);
    }
  }
  if (!cur.empty()) argv.push_back(cur);
  if (argv.empty()) return errors::Error::New("command line of pid " + std::to_string(pid) + ": empty");
  return argv;
}

bool IsZombie(pid_t pid) {
  if (pid <= 0) return false;
  auto stat = base::ReadFile("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return false;
  // "pid (comm) S ...": the command name may hold spaces and parentheses,
  // so the state is the first field after the last ")".
  size_t close = stat->rfind(')');
  if (close == std::string::npos || close + 2 >= stat->size()) return false;
  char state = (*stat)[close + 2];
  return state == 'Z' || state == 'X';
}

}  // namespace brinwex::platform
