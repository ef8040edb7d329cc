// The first-run intro of the Dashboard tab: the compact wordmark and three
// lines on how brinwex works, shown once per configuration directory. The
// flag file "welcome_seen_v2" there records that it was shown;
// BRINWEX_RESET_WELCOME=1 shows it again. Writing the flag is best effort:
// a failure changes nothing on screen and is only logged.
#pragma once

#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <string_view>

#include "core/base/env.hpp"
#include "core/errors/error.hpp"
#include "core/logging/logger.hpp"
#include "ui/theme/theme.hpp"

namespace brinwex::dashboard {

inline constexpr char kWelcomeFlagFile[] = "welcome_seen_v2";
inline constexpr char kResetWelcomeEnv[] = "BRINWEX_RESET_WELCOME";

// The configuration directory joined with "welcome_seen_v2"; nothing when
// the directory cannot be resolved or is empty.
std::optional<std::string> welcomeIntroFlagPath(const base::Env& env = base::Env::Process());

// True when the intro counts as seen: never while BRINWEX_RESET_WELCOME is
// exactly "1"; always without a configuration directory; otherwise exactly
// when the flag path exists (a directory of that name counts).
bool welcomeIntroSeen(const base::Env& env = base::Env::Process());

// The guard around writing the flag file, once per path: each dashboard
// model has its own. Safe to call from any thread.
class WelcomeFlagWriter {
 public:
  // Logs a failed write through logger; without one, through the
  // process-wide logger of the moment.
  WelcomeFlagWriter() = default;
  explicit WelcomeFlagWriter(logging::Logger logger) : logger_(std::move(logger)) {}

  // Only the first call for a path does anything: creates the directory
  // (0700, with parents) and writes "seen\n" to path (0600), never through
  // a symbolic link. A failed first attempt is not repeated; it is logged
  // as the warning "tui.welcome_flag_write_failed" with the path and what
  // was found there: without the flag the intro may show again in later
  // runs.
  void Mark(const std::string& path);

 private:
  std::mutex mu_;
  std::set<std::string> marked_;
  std::optional<logging::Logger> logger_;
};

// Mark's write without the guard: "seen\n" to path (0600). Never
// waits (a FIFO), never writes through a symbolic link or into anything
// but a regular file. Errors say what is at the path: "write <path>: is a
// symbolic link", "write <path>: is a directory", "write <path>: not a
// regular file", or the failed step and its cause.
errors::Error writeWelcomeFlag(const std::string& path);


// The intro with indent before every line, or "" when not signed in or
// when the intro counts as seen in env.
std::string renderWelcomeIntro(std::string_view indent, const theme::Tokens& tokens, bool signedIn,
                               const base::Env& env = base::Env::Process());

// The intro itself, whatever the flag says.
std::string welcomeIntroText(std::string_view indent, const theme::Tokens& tokens);

// text with indent put before every line, empty lines included.
std::string indentBlock(std::string_view text, std::string_view indent);

}  // namespace brinwex::dashboard
