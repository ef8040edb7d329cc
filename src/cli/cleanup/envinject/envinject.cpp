/*
 * Passes each start-up file from the resolver through rcedit::Remove and sorts every outcome into
 * changed paths, error texts or write notes; one failing file never ends the loop.
 */
#include "cli/cleanup/envinject/envinject.hpp"

#include "cli/cleanup/rcedit/rcedit.hpp"

namespace brinwex::cleanup::envinject {

UninjectResult Uninject(const Options& opts, const userfiles::Resolver& resolver) {
  UninjectResult out;
  for (const auto& rc : resolver.RcFiles()) {
    harness::StartupWrite how;
    auto changed = rcedit::Remove(rc.Path, rc.Shell, opts.DryRun, &how);
    if (!changed) {
      out.Errors.push_back("uninject " + rc.Path + ": " + changed.error().Text());
      continue;
    }
    // In a dry run, true means the file would change; nothing was written.
    if (*changed) out.Changed.push_back(rc.Path);
    if (auto note = how.Note(); !note.empty()) out.Notes.push_back(note);
  }
  return out;
}

}  // namespace brinwex::cleanup::envinject
