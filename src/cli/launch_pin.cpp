// The resume model pin: a resumed or continued Claude Code conversation
// whose transcript last used a one-million-token model keeps its "[1m]"
// variant, so the resumed session keeps its context size.
#include <dirent.h>
#include <fcntl.h>
#include <re2/re2.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "cli/launch.hpp"
#include "core/base/files.hpp"
#include "core/base/platform.hpp"
#include "core/base/text.hpp"
#include "core/base/unique_fd.hpp"
#include "core/config/paths.hpp"

namespace brinwex::cli {

namespace {
// The bare model ids that get the "[1m]" pin. isOneMModel also accepts any of them followed by "-"
// and more text, so a longer id built on one of these still matches.
constexpr std::string_view kOneMillionContextModels[] = {
    "claude-opus-4-7", "claude-opus-4-6", "claude-sonnet-4-6", "claude-sonnet-4-5", "claude-sonnet-4-0",
};
}  // namespace

constinit const std::span<const std::string_view> oneMillionContextModels{kOneMillionContextModels};

// Built once on first call as a function-local static, then shared by every line scan in
// lastModelInTranscript. The group captures everything up to the next quote, so a name holding an
// escaped quote is cut at that quote.
const re2::RE2& modelPattern() {
  // Bytes, not UTF-8: a name holding a byte that is not valid UTF-8 still
  // matches whole, rather than the line being passed over for an older one.
  static const re2::RE2 pattern(R"re("model"\s*:\s*"([^"]+)")re", [] {
    re2::RE2::Options o;
    o.set_encoding(re2::RE2::Options::EncodingLatin1);
    return o;
  }());
  return pattern;
}

namespace {

// Serves as both the read chunk size and the starting reserve of the line buffer. A line longer
// than a chunk grows the buffer, up to kMaxLine.
constexpr size_t kInitialLineBuffer = 1 << 20;  // 1 MiB
// lastModelInTranscript fails once the part of a line already buffered plus the piece being added
// reaches this size.
constexpr size_t kMaxLine = 32 << 20;           // 32 MiB: a line must be shorter

// A conversation id names one file: no path separators, no parent steps
// and no glob characters that would make it match other transcripts.
bool SafeConversationID(const std::string& id) {
  // This is a substring test, so an id such as "a..b" is refused too. An empty id never reaches
  // here, because resolveResumePin only calls this when the id is non-empty.
  if (id.find('/') != std::string::npos || id.find("..") != std::string::npos) return false;
  return id.find_first_of("*?[]\\") == std::string::npos;
}

// Collects every entry except "." and "..", whatever its type, sorted byte-wise so the search
// order does not depend on readdir's order. A missing or unreadable directory gives an empty list.
std::vector<std::string> SortedNames(const std::string& dir) {
  std::vector<std::string> names;
  DIR* d = ::opendir(dir.c_str());
  if (!d) return names;
  while (dirent* e = ::readdir(d)) {
    std::string n = e->d_name;
    if (n != "." && n != "..") names.push_back(std::move(n));
  }
  ::closedir(d);
  std::sort(names.begin(), names.end());
  return names;
}

// The first <root>/<project>/<id>.jsonl, projects in name order.
std::string FindTranscriptByID(const std::string& root, const std::string& id) {
  // The id is used as the file name unchanged: id "abc" looks for "<root>/<project>/abc.jsonl".
  std::string file = id + ".jsonl";
  for (const auto& project : SortedNames(root)) {
    std::string dir = base::JoinPath(root, project);
    struct stat st;
    // stat follows links, so a symlinked project folder is searched. Plain files and dangling
    // entries at this level are skipped.
    if (::stat(dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode)) continue;
    std::string candidate = dir + "/" + file;
    // lstat succeeds even for a dangling link, and such a path is returned. lastModelInTranscript
    // then fails to open it, and no pin is made.
    if (::lstat(candidate.c_str(), &st) == 0) return candidate;
  }
  return "";
}

// Length of the UTF-8 sequence at s[i], or 0 when it is not valid UTF-8.
size_t UTF8Len(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  size_t n;
  uint32_t cp;
  // Only C2..F4 start a sequence. C0, C1, F5..FF and a continuation byte (80..BF) in lead position
  // all return 0.
  if (c >= 0xC2 && c <= 0xDF) {
    n = 2;
    cp = c & 0x1F;
  } else if (c >= 0xE0 && c <= 0xEF) {
    n = 3;
    cp = c & 0x0F;
  } else if (c >= 0xF0 && c <= 0xF4) {
    n = 4;
    cp = c & 0x07;
  } else {
    return 0;
  }
  // A sequence cut short by the end of the string is invalid.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; k++) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  // Rejects overlong 3- and 4-byte forms (the C2 floor already excludes 2-byte overlongs), code
  // points past U+10FFFF and UTF-16 surrogates. Example: E0 80 80 decodes to 0, which is below
  // 0x800, so 0 is returned.
  if ((n == 3 && cp < 0x800) || (n == 4 && cp < 0x10000) || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

}  // namespace

// Any non-empty value of either variable turns the pin off.
bool resumePinDisabled(const base::Env& env) {
  return !env.Get("BRINWEX_NO_RESUME_PIN").empty() || !env.Get("ANTHROPIC_MODEL").empty();
}

std::string claudeProjectsRoot(const base::Env& env) {
  // A non-empty CLAUDE_CONFIG_DIR replaces "<home>/.claude". With neither available the root is
  // empty, and resolveResumePin then pins nothing.
  if (const std::string dir = env.Get("CLAUDE_CONFIG_DIR"); !dir.empty()) return base::JoinPath(dir, "projects");
  auto home = config::UserHomeDir(env);
  if (!home) return "";
  return base::JoinPath(*home, ".claude/projects");
}

// Every resume or continue flag sets seen. A later id overwrites an earlier one, so "-r a -r b"
// yields "b". A bare "--resume" whose next argument is missing or starts with '-' takes no id.
ResumeTarget parseResumeTarget(const std::vector<std::string>& args) {
  ResumeTarget t;
  for (size_t i = 0; i < args.size(); i++) {
    const std::string& a = args[i];
    if (a == "--resume" || a == "-r") {
      t.seen = true;
      // The id is taken but not skipped, so the next loop pass also tests it as a flag.
      if (i + 1 < args.size() && !args[i + 1].empty() && args[i + 1][0] != '-') t.id = args[i + 1];
    } else if (a.rfind("--resume=", 0) == 0 || a.rfind("-r=", 0) == 0) {
      t.seen = true;
      // "--resume=" with nothing after the '=' sets the id to empty and clears any earlier id.
      t.id = a.substr(a.find('=') + 1);
    } else if (a == "--continue" || a == "-c") {
      t.seen = true;
      t.continued = true;
    }
  }
  return t;
}

// Returns the pinned model with true, or "" with false as soon as any step finds nothing. Example:
// a last model "Claude-Opus-4-6-abc" passes isOneMModel and yields "Claude-Opus-4-6-abc[1m]".
std::pair<std::string, bool> resolveResumePin(const std::vector<std::string>& args, const std::string& projectsRoot,
                                              const std::string& cwd) {
  ResumeTarget t = parseResumeTarget(args);
  if (!t.seen || projectsRoot.empty()) return {"", false};
  std::string transcript;
  if (!t.id.empty()) {
    // An unsafe id is not an error: the launch goes on with no pin.
    if (!SafeConversationID(t.id)) return {"", false};
    transcript = FindTranscriptByID(projectsRoot, t.id);
  } else if (t.continued) {
    // Only reached when no id was given. It looks in the current directory's own project folder,
    // not across all projects.
    transcript = mostRecentTranscript(base::JoinPath(projectsRoot, slugifyCwd(cwd)));
  }
  if (transcript.empty()) return {"", false};

  auto model = lastModelInTranscript(transcript);
  if (!model || model->empty()) return {"", false};
  // The check is case-insensitive, so a model already ending in "[1m]" or "[1M]" is not pinned
  // again.
  if (base::ToLowerASCII(*model).find("[1m]") != std::string::npos) return {"", false};
  if (!isOneMModel(*model)) return {"", false};
  // The suffix is appended to the model exactly as the transcript spells it, case kept.
  return {*model + "[1m]", true};
}

// ASCII letters and digits are kept, and every other character becomes one '-'. A whole valid
// UTF-8 sequence counts as one character. Example: "/home/a.b" becomes "-home-a-b", and a two-byte
// "é" gives a single '-'.
std::string slugifyCwd(std::string_view path) {
  std::string out;
  out.reserve(path.size());
  for (size_t i = 0; i < path.size();) {
    unsigned char c = static_cast<unsigned char>(path[i]);
    if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9')) {
      out += static_cast<char>(c);
      i++;
      continue;
    }
    out += '-';
    // A byte of 0x80 or above that does not start a valid sequence returns 0 from UTF8Len and
    // advances one byte.
    size_t n = c < 0x80 ? 1 : UTF8Len(path, i);
    i += n == 0 ? 1 : n;  // an invalid byte counts as one character
  }
  return out;
}

// Picks the newest ".jsonl" entry by modification time, to the nanosecond. Only a strictly later
// time replaces the current pick, so on a tie the earlier name in sorted order wins. lstat means a
// symlink counts with its own time. Returns "" when nothing qualifies.
std::string mostRecentTranscript(const std::string& dir) {
  std::string best;
  struct timespec bestTime {};
  for (const auto& name : SortedNames(dir)) {
    if (name.size() < 6 || name.compare(name.size() - 6, 6, ".jsonl") != 0) continue;
    std::string path = base::JoinPath(dir, name);
    struct stat st;
    if (::lstat(path.c_str(), &st) != 0 || S_ISDIR(st.st_mode)) continue;
#if defined(BRINWEX_OS_MACOS)
    struct timespec mt = st.st_mtimespec;
#else
    struct timespec mt = st.st_mtim;
#endif
    bool later =
        best.empty() || mt.tv_sec > bestTime.tv_sec || (mt.tv_sec == bestTime.tv_sec && mt.tv_nsec > bestTime.tv_nsec);
    if (later) {
      best = path;
      bestTime = mt;
    }
  }
  return best;
}

// Reads the file in 1 MiB chunks and keeps the model of the last line that names one. A file with
// no such line returns an empty string, not an error; resolveResumePin treats that as no pin.
errors::Result<std::string> lastModelInTranscript(const std::string& path) {
  // Without blocking: something other than a file under the agent's
  // folder (a FIFO) must not hold the launch up.
  base::UniqueFd owned(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
  if (!owned) return errors::Error::New("open " + path + ": " + base::ErrnoText(errno));
  const int fd = owned.Get();
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errors::Error::New("stat " + path + ": " + base::ErrnoText(errno));
  // FIFOs, devices and directories are refused here, after the non-blocking open has already
  // returned.
  if (!S_ISREG(st.st_mode)) return errors::Error::New("read " + path + ": not a regular file");
  std::string model;
  std::string line;
  line.reserve(kInitialLineBuffer);
  std::string chunk(kInitialLineBuffer, '\0');
  std::string name;
  auto scan = [&](std::string_view l) {
    // For CRLF lines the '\r' is dropped before matching.
    if (!l.empty() && l.back() == '\r') l.remove_suffix(1);
    // Most lines name no model: a plain search first, the pattern after.
    if (l.find("\"model\"") == std::string_view::npos) return;
    // PartialMatch takes the first "model" on the line. "<synthetic>" entries are skipped, so the
    // model found before them stays.
    if (re2::RE2::PartialMatch(re2::StringPiece(l.data(), l.size()), modelPattern(), &name) && name != "<synthetic>") {
      model = name;
    }
  };
  for (;;) {
    ssize_t n = ::read(fd, chunk.data(), chunk.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return errors::Error::New("read " + path + ": " + base::ErrnoText(errno));
    }
    if (n == 0) break;
    std::string_view data(chunk.data(), static_cast<size_t>(n));
    while (!data.empty()) {
      auto nl = data.find('\n');
      std::string_view piece = data.substr(0, nl);
      // The check counts the buffered part plus the new piece, so a line of kMaxLine - 1 bytes
      // passes and one of kMaxLine bytes fails.
      if (line.size() + piece.size() >= kMaxLine) {
        return errors::Error::New("read " + path + ": line of 32 MiB or more");
      }
      // No newline remains in this chunk, so the piece is buffered until a later chunk completes
      // the line.
      if (nl == std::string_view::npos) {
        line.append(piece);
        break;
      }
      // A line that lies whole within one chunk is scanned in place, with no copy.
      if (line.empty()) {
        scan(piece);
      } else {
        line.append(piece);
        scan(line);
        line.clear();
      }
      data.remove_prefix(nl + 1);
    }
  }
  // Handles a final line that has no trailing newline.
  if (!line.empty()) scan(line);
  return model;
}

// Trims ASCII white space, lowercases, drops one trailing "[1m]", then matches an id exactly or as
// a prefix followed by '-'. Example: " Claude-Sonnet-4-5-X[1m] " becomes "claude-sonnet-4-5-x",
// which matches. "claude-sonnet-4-50" does not, because the character after the id is not '-'.
bool isOneMModel(std::string_view model) {
  std::string m = base::ToLowerASCII(model);
  const char* ws = " \t\n\v\f\r";
  auto first = m.find_first_not_of(ws);
  if (first == std::string::npos) return false;
  m = m.substr(first, m.find_last_not_of(ws) - first + 1);
  if (m.size() >= 4 && m.compare(m.size() - 4, 4, "[1m]") == 0) m.resize(m.size() - 4);
  for (const auto& id : oneMillionContextModels) {
    if (m == id) return true;
    if (m.size() > id.size() && m.compare(0, id.size(), id) == 0 && m[id.size()] == '-') return true;
  }
  return false;
}

}  // namespace brinwex::cli
