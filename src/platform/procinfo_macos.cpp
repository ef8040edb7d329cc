/*
 * Reads facts about a process on macOS. The executable path comes from proc_pidpath, the argument
 * vector from parsing the KERN_PROCARGS2 record, and zombie state from the kinfo_proc that
 * KERN_PROC_PID returns. Each function first rejects a pid of zero or less and needs no earlier
 * call.
 */
#include <libproc.h>
#include <sys/proc.h>
#include <sys/sysctl.h>
#include <sys/types.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "core/base/files.hpp"
#include "platform/procinfo.hpp"
#include "platform/process.hpp"

namespace brinwex::platform {

errors::Result<std::string> ExecutablePath(pid_t pid) {
  if (pid <= 0) return errors::Error::New("executable path: invalid pid " + std::to_string(pid));
  char buf[PROC_PIDPATHINFO_MAXSIZE];
  // proc_pidpath returns the path's length, and zero or less on failure.
  int n = ::proc_pidpath(pid, buf, sizeof buf);
  if (n <= 0) return errors::Error::New("proc_pidpath " + std::to_string(pid) + ": " + base::ErrnoText(errno));
  return std::string(buf, static_cast<size_t>(n));
}

errors::Result<std::vector<std::string>> CommandLine(pid_t pid) {
  if (pid <= 0) return errors::Error::New("command line: invalid pid " + std::to_string(pid));
  int argmax = 0;
  size_t size = sizeof argmax;
  int mib_argmax[2] = {CTL_KERN, KERN_ARGMAX};
  if (::sysctl(mib_argmax, 2, &argmax, &size, nullptr, 0) != 0 || argmax <= 0) {
    return errors::Error::New("sysctl kern.argmax: " + base::ErrnoText(errno));
  }
  // kern.argmax bounds the arguments block, so one buffer of that size holds the whole record.
  std::vector<char> buf(static_cast<size_t>(argmax));
  // size goes in as the buffer's capacity and comes back as the bytes written; all parsing below
  // stays within it.
  size = buf.size();
  int mib[3] = {CTL_KERN, KERN_PROCARGS2, static_cast<int>(pid)};
  if (::sysctl(mib, 3, buf.data(), &size, nullptr, 0) != 0) {
    return errors::Error::New("sysctl kern.procargs2 " + std::to_string(pid) + ": " + base::ErrnoText(errno));
  }
  // Layout: int argc, the executable path, NUL padding, then argc
  // NUL-terminated arguments (the environment follows).
  if (size < sizeof(int)) return errors::Error::New("command line of pid " + std::to_string(pid) + ": short");
  int argc = 0;
  // memcpy because the char buffer gives no alignment for an int.
  std::memcpy(&argc, buf.data(), sizeof argc);
  size_t pos = sizeof argc;
  while (pos < size && buf[pos] != '\0') pos++;  // executable path
  while (pos < size && buf[pos] == '\0') pos++;  // padding
  std::vector<std::string> argv;
  // Stopping at argc entries keeps the environment strings that follow out of argv; a record cut
  // short yields fewer entries.
  while (pos < size && static_cast<int>(argv.size()) < argc) {
    size_t start = pos;
    while (pos < size && buf[pos] != '\0') pos++;
    argv.emplace_back(buf.data() + start, pos - start);
    // Step over the terminating NUL.
    pos++;
  }
  if (argv.empty()) return errors::Error::New("command line of pid " + std::to_string(pid) + ": empty");
  return argv;
}

bool IsZombie(pid_t pid) {
  if (pid <= 0) return false;
  struct kinfo_proc info;
  size_t size = sizeof info;
  int mib[4] = {CTL_KERN, KERN_PROC, KERN_PROC_PID, static_cast<int>(pid)};
  // A size of zero means no process matched the pid, which is treated like a read failure.
  if (::sysctl(mib, 4, &info, &size, nullptr, 0) != 0 || size == 0) return false;
  return info.kp_proc.p_stat == SZOMB;
}

}  // namespace brinwex::platform
