// The clean-up step that removes the managed blocks from every shell
// start-up file in the home directory. Never stops early: each file's
// failure becomes one error text and the next file is processed.
#pragma once

#include <string>
#include <vector>

#include "cli/cleanup/options/options.hpp"
#include "cli/userfiles/userfiles.hpp"

namespace brinwex::cleanup::envinject {

struct UninjectResult {
  std::vector<std::string> Changed;  // files that changed (or would, in a dry run)
  std::vector<std::string> Errors;   // "uninject <path>: <error>"
  std::vector<std::string> Notes;    // files rewritten in place, and where their old text is
};

UninjectResult Uninject(const Options& opts, const userfiles::Resolver& resolver);

}  // namespace brinwex::cleanup::envinject
