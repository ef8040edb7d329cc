/*
 * Decides whether the first-run intro shows, writes the flag file that records it, and builds the
 * intro's text. The flag's path comes from the config directory; welcomeIntroSeen counts any entry
 * there, or a missing path, as seen, unless the reset variable is "1". WelcomeFlagWriter::Mark
 * writes each path at most once per writer and logs a failure instead of returning it.
 * welcomeIntroText indents the wordmark and three styled lines.
 */
#include "ui/dashboard/welcome.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>

#include "core/base/files.hpp"
#include "core/base/unique_fd.hpp"
#include "core/config/paths.hpp"
#include "tui/style_layout.hpp"
#include "ui/brand/wordmark.hpp"

namespace brinwex::dashboard {

std::optional<std::string> welcomeIntroFlagPath(const base::Env& env) {
  auto dir = config::ConfigDir(env);
  // An error or an empty directory yields no path.
  if (!dir.ok() || dir.value().empty()) return std::nullopt;
  return base::JoinPath(dir.value(), kWelcomeFlagFile);
}

bool welcomeIntroSeen(const base::Env& env) {
  // The reset variable forces the intro whatever the file says.
  if (env.Get(kResetWelcomeEnv) == "1") return false;
  const auto path = welcomeIntroFlagPath(env);
  // With nowhere to record the flag, the intro counts as seen and never shows.
  if (!path) return true;
  struct stat st {};
  // stat follows links, so any existing entry counts, a directory included, while a dangling link
  // counts as unseen.
  return ::stat(path->c_str(), &st) == 0;
}

errors::Error writeWelcomeFlag(const std::string& path) {
  if (auto err = base::MkdirAll(base::DirName(path), 0700)) return err;
  // Non-blocking, so that a FIFO planted under the flag's name cannot
  // stall the render that writes it; a symbolic link is refused.
  base::UniqueFd owned(base::OpenNoFollow(path, O_WRONLY | O_CREAT | O_TRUNC | O_NONBLOCK, 0600));
  struct stat st {};
  if (!owned) {
    // errno is saved before lstat can overwrite it.
    const int e = errno;
    // Say what is there rather than how the open failed on it.
    if (::lstat(path.c_str(), &st) == 0) {
      if (S_ISLNK(st.st_mode)) return errors::Error::New("write " + path + ": is a symbolic link");
      if (S_ISDIR(st.st_mode)) return errors::Error::New("write " + path + ": is a directory");
      if (!S_ISREG(st.st_mode)) return errors::Error::New("write " + path + ": not a regular file");
    }
    return errors::Error::New("open " + path + ": " + base::ErrnoText(e));
  }
  const int fd = owned.Get();
  if (::fstat(fd, &st) != 0) return errors::Error::New("stat " + path + ": " + base::ErrnoText(errno));
  // An opened non-regular file, such as a FIFO with a reader, is refused; fchmod then forces 0600
  // on a file that already existed, since O_CREAT applies the mode only to new files.
  if (!S_ISREG(st.st_mode)) return errors::Error::New("write " + path + ": not a regular file");
  (void)::fchmod(fd, 0600);
  constexpr std::string_view kContent = "seen\n";
  // O_TRUNC emptied the file, and a single write must put all five bytes, else it is an error.
  const ssize_t n = ::write(fd, kContent.data(), kContent.size());
  if (n < 0) return errors::Error::New("write " + path + ": " + base::ErrnoText(errno));
  if (static_cast<std::size_t>(n) != kContent.size()) return errors::Error::New("write " + path + ": short write");
  return {};
}

void WelcomeFlagWriter::Mark(const std::string& path) {
  {
    std::lock_guard<std::mutex> g(mu_);
    // The path is recorded before the write, so a failed write is not retried by this writer; the
    // lock covers only the set, not the file work.
    if (!marked_.insert(path).second) return;
  }
  if (auto err = writeWelcomeFlag(path)) {
    (logger_ ? *logger_ : logging::Default())
        .Warn("tui.welcome_flag_write_failed", {{"path", path}, {"err", err.Text()}});
  }
}

std::string indentBlock(std::string_view text, std::string_view indent) {
  std::vector<std::string> lines = tui::splitLines(text);
  // Every line, empty ones included, gets the indent.
  for (auto& l : lines) l.insert(0, indent);
  return tui::joinLines(lines);
}

std::string renderWelcomeIntro(std::string_view indent, const theme::Tokens& tokens, bool signedIn,
                               const base::Env& env) {
  // Reads the flag on every call, unlike Model, which reads it once per sign-in.
  if (!signedIn || welcomeIntroSeen(env)) return "";
  return welcomeIntroText(indent, tokens);
}

std::string welcomeIntroText(std::string_view indent, const theme::Tokens& tokens) {
  const std::string in(indent);
  const tui::Style& sub = tokens.Subtext0;
  const tui::Style mauveBold = tokens.Mauve.Bold();
  const std::vector<std::string> lines = {
      indentBlock(brand::RenderWordmark(46, tokens), indent),
      in + sub.Render("brinwex keeps your AI coding costs low while you keep your normal workflow."),
      // Each piece styled on its own: an inner span's reset would end an
      // outer style, and the text after it would lose Subtext0.
      in + sub.Render("run ") + mauveBold.Render("claude") + sub.Render(" / ") + mauveBold.Render("codex") +
          sub.Render(" the way you already do — we handle routing behind the scenes."),
      in + sub.Render("toggle anytime with ") + tokens.Mauve.Render("`brinwex off`") + sub.Render(" / ") +
          tokens.Mauve.Render("`brinwex on`") + sub.Render("."),
  };
  return tui::joinLines(lines);
}

}  // namespace brinwex::dashboard
