// The sign-in gate: what a signed-out `brinwex` shows before the dashboard.
// On a terminal it draws the wordmark, a short introduction and a five-step
// checklist, then reads one answer line; on a pipe or file it prints three
// plain lines and reads nothing.
#pragma once

#include <string>
#include <string_view>

#include "core/base/env.hpp"
#include "core/base/file.hpp"

namespace brinwex::cli {

enum class GateChoice { kQuit, kSignIn, kSkip, kTurnOff };

// The product's sign-up page.
inline constexpr std::string_view kSignUpURL = "https://brinwex.dev/signup";

// True exactly when auth.json's path is known, its status can be read and its
// size is above zero; the content is not read (expired or corrupt counts).
bool authPresent();

// The choice for one answer line: trimmed; empty signs in; otherwise only
// the first character counts, without regard to case: o turns off, q quits,
// s skips, anything else signs in.
GateChoice parseSignInGateChoice(std::string_view answer);

// The width handed to the wordmark: COLUMNS trimmed and parsed as a decimal
// integer when that gives at least 20, else 80.
int screenWidthHint(std::string_view columns);
int screenWidthHint(const base::Env& env = base::Env::Process());

// The facts the terminal form of the gate shows.
struct GateFacts {
  bool daemonReady = false;
  bool compressorOn = true;
  int width = 80;
};

// Shows the gate on out and, on a terminal, reads one line of at most a few
// hundred bytes kept (the rest of the line is consumed, never kept or echoed)
// from in. End of input with nothing read quits. Write errors are ignored.
GateChoice promptSignInGate(base::File& in, base::File& out, const GateFacts& facts,
                            const base::Env& env = base::Env::Process());
// The same with standard input and the live facts.
GateChoice promptSignInGate(base::File& out);

}  // namespace brinwex::cli
