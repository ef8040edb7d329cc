// One clean-up run of `brinwex uninstall`: shell blocks, launch agent, wait
// for the service to go, user data; every step's problems are collected in
// the summary. Only an unknown home directory fails the run; a cancelled
// context ends it early, with the steps not done named in the summary.
#pragma once

#include <chrono>
#include <functional>

#include "cli/cleanup/options/options.hpp"
#include "cli/userfiles/userfiles.hpp"
#include "cli/cleanup/service/service.hpp"
#include "core/base/context.hpp"

namespace brinwex::cleanup {

// The seams of a run: how paths are resolved, how launchctl runs, how long
// the service gets to remove its lock file.
struct RunDeps {
  std::function<errors::Result<userfiles::Resolver>()> newResolver = [] { return userfiles::NewResolver(); };
  service::Runner* runner = nullptr;  // null: the real launchctl from PATH
  std::chrono::milliseconds lockWait{5000};
  std::chrono::milliseconds lockPoll{50};
};

errors::Result<Summary> Run(const base::Context& ctx, const Options& opts);
errors::Result<Summary> RunWith(const base::Context& ctx, const Options& opts, const RunDeps& deps);

}  // namespace brinwex::cleanup
