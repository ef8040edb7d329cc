// `brinwex setup`: detect the coding agents, let the user choose which to
// wrap, and write the managed block into the shell start-up file. Also run
// after an activation-token sign-in (runActivationSetup), where it wraps
// nothing unless a person answers the prompt. Only a failed write of the
// start-up file is an error.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <utility>
#include <vector>

#include "cli/userfiles/userfiles.hpp"
#include "cli/harness/detect.hpp"
#include "core/base/file.hpp"
#include "core/errors/error.hpp"

namespace brinwex::cli {

// Runs setup after a successful activation-token sign-in; failures print a
// line and a hint and never reach the caller.
void runActivationSetup(base::File& out, base::File& err);

// What the setup flow reads from the host; tests replace any part.
struct SetupHost {
  base::File in;
  base::File out;
  harness::Env env;
  std::function<errors::Result<userfiles::Resolver>()> newResolver = [] { return userfiles::NewResolver(); };
};
SetupHost realSetupHost(base::File out);

// runActivationSetup over the given host.
void activationSetup(SetupHost& host, base::File& err, int64_t port);

// The default proxy port written into the managed block.
inline constexpr int64_t kDefaultSetupPort = 7878;

struct SetupOptions {
  bool wrapAll = false;    // --yes: wrap every detected agent without asking
  bool dryRun = false;     // report the changes, write nothing
  bool printOnly = false;  // detect and print only
  int64_t port = kDefaultSetupPort;
  // Without a terminal to ask on: wrap every detected agent (the setup
  // command) or none (after an activation sign-in).
  bool nonInteractiveWrapsAll = false;
};

errors::Error setupCore(SetupHost& host, const SetupOptions& opts);
void printDetections(base::File& out, const std::vector<harness::Detection>& detections);
// The kinds the answer names among the wrappable detections, and whether it is a skip.
std::pair<std::vector<harness::Kind>, bool> parseWrapSelection(const std::string& answer,
                                                               const std::vector<harness::Detection>& wrappable);
errors::Error applyWrapping(SetupHost& host, const std::vector<harness::Kind>& kinds, int64_t port, bool dryRun);
errors::Error setupManualFallback(base::File& out, const std::vector<harness::Kind>& kinds, const std::string& reason);
std::string joinKinds(const std::vector<harness::Kind>& kinds);

}  // namespace brinwex::cli
