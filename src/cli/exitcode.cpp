/*
 * Maps a command's error to the process exit status and tells the caller whether to print it: no
 * error gives 0, unprinted; a listed sentinel gives its own status and print flag; any other error
 * gives 1, printed.
 */
#include <utility>

#include "cli/daemon/sentinels.hpp"
#include "cli/org/sentinels.hpp"
#include "cli/run.hpp"

namespace brinwex::cli {

int exitStatus(const errors::Error& err, bool& print) {
  print = false;
  if (!err) return 0;
  struct Rule {
    const errors::Error& sentinel;
    int status;
    bool printed;
  };
  const Rule rules[] = {
      {errInactive, 1, false},
      {daemon::ErrAlreadyRunning, 2, false},
      {daemon::ErrDialWhileRunning, 2, true},
      {daemon::ErrReadyTimeout, 3, false},
      {daemon::ErrDrainTimeout, 3, true},
      {org::ErrDaemonDown, 2, true},
      {org::ErrNotMember, 3, true},
  };
  // Rules are tried in order with errors::Is, and the first match wins.
  for (const auto& r : rules) {
    if (errors::Is(err, r.sentinel)) {
      print = r.printed;
      return r.status;
    }
  }
  print = true;
  return 1;
}

}  // namespace brinwex::cli
