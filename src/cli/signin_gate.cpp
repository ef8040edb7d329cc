/*
 * Holds the signed-out gate. authPresent only checks that the credentials file exists and is not
 * empty. promptSignInGate prints either plain lines (not a terminal) or a themed screen. On a
 * terminal it then reads one answer line, and parseSignInGateChoice maps that line to a
 * GateChoice. The one-argument overload gathers live facts only when output is a terminal.
 */
#include "cli/signin_gate.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <cstdlib>

#include "cli/status.hpp"
#include "core/auth/auth.hpp"
#include "ui/brand/wordmark.hpp"
#include "ui/theme/theme.hpp"

namespace brinwex::cli {

namespace {

constexpr std::string_view kSpace = " \t\n\r\v\f";

std::string_view trim(std::string_view s) {
  size_t b = s.find_first_not_of(kSpace);
  if (b == std::string_view::npos) return {};
  size_t e = s.find_last_not_of(kSpace);
  // "  q \n" trims to "q"; all-blank input gives an empty view.
  return s.substr(b, e - b + 1);
}

// Only the first characters of an answer are ever looked at; a pasted
// command of any length is consumed up to its line feed but not kept.
constexpr size_t kAnswerKept = 256;

// One line from a descriptor, a byte at a time so that nothing after the
// line feed is taken from the terminal. eof: the input ended with no byte.
void readAnswer(base::File& in, std::string& line, bool& eof) {
  // Both outputs are reset first, so a caller reusing them never sees a previous answer.
  line.clear();
  eof = false;
  // Without a descriptor the File's own line reader is used, and the result is cut to kAnswerKept
  // afterwards.
  if (in.Fd() < 0) {
    (void)in.ReadLine(line, eof);
    if (line.size() > kAnswerKept) line.resize(kAnswerKept);
    return;
  }
  bool any = false;
  for (;;) {
    char c;
    // One byte per read so input after the line feed stays unread for whatever reads the terminal
    // next.
    ssize_t n = ::read(in.Fd(), &c, 1);
    // A signal interrupting the read is retried, not treated as end of input.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      // eof is set only when nothing at all was read; a final line without a line feed still
      // counts as an answer.
      eof = !any;
      return;
    }
    any = true;
    if (c == '\n') return;
    // Bytes past kAnswerKept are read and dropped, so a long paste is consumed but not stored.
    if (line.size() < kAnswerKept) line.push_back(c);
  }
}

}  // namespace

bool authPresent() {
  auto path = auth::AuthFile();
  if (!path) return false;
  struct stat st;
  // A zero-size file counts as absent, as does one whose status cannot be read.
  return ::stat(path->c_str(), &st) == 0 && st.st_size > 0;
}

GateChoice parseSignInGateChoice(std::string_view answer) {
  answer = trim(answer);
  if (answer.empty()) return GateChoice::kSignIn;
  // Only the first character matters: "quit" and "qq" both quit, "yes" signs in.
  switch (answer.front()) {
    case 'o':
    case 'O': return GateChoice::kTurnOff;
    case 'q':
    case 'Q': return GateChoice::kQuit;
    case 's':
    case 'S': return GateChoice::kSkip;
    default: return GateChoice::kSignIn;
  }
}

int screenWidthHint(std::string_view columns) {
  columns = trim(columns);
  int value = 0;
  auto [end, ec] = std::from_chars(columns.data(), columns.data() + columns.size(), value);
  // "120" gives 120, " 100 " gives 100, "12" or "abc" or "" gives 80.
  if (ec != std::errc() || end != columns.data() + columns.size() || columns.empty()) return 80;
  return value >= 20 ? value : 80;
}

int screenWidthHint(const base::Env& env) { return screenWidthHint(env.Get("COLUMNS")); }

GateChoice promptSignInGate(base::File& in, base::File& out, const GateFacts& facts, const base::Env& env) {
  // Off a terminal nothing is read from in; the gate quits after the plain instructions.
  if (!out.IsTerminal()) {
    (void)out.Write("brinwex: not signed in.\nActivate your account at " + std::string(kSignUpURL) +
                    "\nThen paste the wizard command, or run `brinwex login` to sign in.\n");
    return GateChoice::kQuit;
  }
  theme::Tokens t = theme::forTheme(theme::Resolve(env).Name(), env);
  std::string text;
  auto line = [&text](std::string_view s) {
    text += s;
    text += '\n';
  };
  line("");
  line("  " + brand::RenderWordmark(facts.width, t));
  line("");
  line("  " + t.Mauve.Bold().Render("Guided onboarding walkthrough"));
  line("  " + t.Subtext0.Render("You're one quick flow away from a fully wired setup."));
  line("");
  line("  " + t.Subtext0.Render("New here? Activate at " + std::string(kSignUpURL)));
  line("  " + t.Subtext0.Render("Already have a wizard command? Paste it, or press Enter to sign in via browser."));
  line("");
  line(std::string("  [1/5] Daemon health check: ") + (facts.daemonReady ? "ready" : "starting in background"));
  line("  [2/5] Activate via the website wizard, or sign in here via browser loopback");
  line("  [3/5] CA trust install/retry runs automatically on login/codex");
  line("  [4/5] Agent wrapping affects NEW sessions; running sessions stay unchanged");
  line(std::string("  [5/5] Toggle anytime: `brinwex off` / `brinwex on` (") +
       (facts.compressorOn ? "enabled for new agent sessions" : "currently off (use `brinwex on` to re-enable)") + ")");
  line("");
  line("  " + t.Subtext0.Faint().Render("Enter = sign in \xc2\xb7 s = skip \xc2\xb7 o = turn off \xc2\xb7 q = quit"));
  line("");
  (void)out.Write(text);

  std::string answer;
  bool eof = false;
  readAnswer(in, answer, eof);
  // End of input before any byte (e.g. Ctrl-D) quits, not signs in.
  if (eof) return GateChoice::kQuit;
  return parseSignInGateChoice(answer);
}

GateChoice promptSignInGate(base::File& out) {
  base::File in = base::File::FromFd(STDIN_FILENO);
  // The live probes are skipped here because the non-terminal path never shows the facts.
  if (!out.IsTerminal()) return promptSignInGate(in, out, GateFacts{});
  GateFacts facts{daemonReachable(), compressorEnabled(), screenWidthHint()};
  return promptSignInGate(in, out, facts);
}

}  // namespace brinwex::cli
