#include "core/logging/scrub.hpp"

#include <re2/re2.h>
#include <re2/set.h>

#include <array>
#include <cstdint>
#include <memory>
#include <vector>

namespace brinwex::logging {

namespace {

// The prefix brinwex's backend gives the API keys it issues.
constexpr std::string_view kProductKeyPrefix = "bwx_";

bool isDigit(char c) { return c >= '0' && c <= '9'; }
bool isHex(char c) { return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }

bool has(std::string_view s, std::string_view lit) { return s.find(lit) != std::string_view::npos; }

// lit is lower-case ASCII.
bool hasFold(std::string_view s, std::string_view lit) {
  if (s.size() < lit.size()) return false;
  for (size_t i = 0; i + lit.size() <= s.size(); i++) {
    size_t k = 0;
    while (k < lit.size() && (s[i + k] | 0x20) == lit[k]) k++;
    if (k == lit.size()) return true;
  }
  return false;
}

// c between two bytes that pass `side`.
template <bool (*Side)(char)>
bool hasBetween(std::string_view s, char c) {
  for (size_t i = s.find(c, 1); i != std::string_view::npos && i + 1 < s.size(); i = s.find(c, i + 1)) {
    if (Side(s[i - 1]) && Side(s[i + 1])) return true;
  }
  return false;
}

// IPv6 addresses. First the compressed forms ("2001:db8::1", "fe80::1",
// "2001:db8::"), which need at least one group before the "::" (a lone
// "::1" is only loopback, and "std::x" must stay); then up to eight groups
// written out, which also takes clock times ("12:34:56") but never the time
// of a timestamp (it follows the letter T, so no word boundary). A zone
// ("%en0", "%25eth0") goes with its address.
constexpr const char* kIPv6Pattern =
    R"(\b[0-9a-fA-F]{1,4}(?::[0-9a-fA-F]{1,4}){0,6}::(?:[0-9a-fA-F]{1,4}(?::[0-9a-fA-F]{1,4}){0,6}\b)?)"
    R"((?:%[0-9A-Za-z_.\-]+)?)"
    R"(|\b[0-9a-fA-F]{1,4}(?::[0-9a-fA-F]{1,4}){2,7}\b(?:%[0-9A-Za-z_.\-]+)?)";

struct PatternSpec {
  std::string pattern;
  std::string_view replacement;
  // A cheap test that every match of the pattern passes: when it fails on
  // a text, the pattern cannot match there.
  bool (*mayMatch)(std::string_view);
};

// In the order they are applied: secrets, IP addresses, home directories,
// e-mail addresses. Each pass replaces every match, left to right.
std::vector<PatternSpec> patternSpecs() {
  constexpr std::string_view kSecret = "***";
  constexpr std::string_view kIP = "<ip-redacted>";
  constexpr std::string_view kHome = "~";
  constexpr std::string_view kEmail = "<email-redacted>";
  return {
      // A repeated scheme word ("Bearer Bearer <token>") goes with the token.
      {R"((?i)(?:Bearer\s+)+[A-Za-z0-9._\-+/=]+)", kSecret, [](std::string_view s) { return hasFold(s, "bearer"); }},
      {std::string(kProductKeyPrefix) + R"([A-Za-z0-9._\-]+)", kSecret,
       [](std::string_view s) { return has(s, kProductKeyPrefix); }},
      {R"(sk-ant-[A-Za-z0-9._\-]+)", kSecret, [](std::string_view s) { return has(s, "sk-ant-"); }},
      {R"(sk-proj-[A-Za-z0-9._\-]+)", kSecret, [](std::string_view s) { return has(s, "sk-proj-"); }},
      {R"(eyJ[A-Za-z0-9_\-.]+)", kSecret, [](std::string_view s) { return has(s, "eyJ"); }},
      {R"((?i)claudeAiOauth)", kSecret, [](std::string_view s) { return hasFold(s, "claudeaioauth"); }},
      {R"(oauth-2025-04-20)", kSecret, [](std::string_view s) { return has(s, "oauth-2025-04-20"); }},
      {R"(\b(?:[0-9]{1,3}\.){3}[0-9]{1,3}\b)", kIP, [](std::string_view s) { return hasBetween<isDigit>(s, '.'); }},
      {kIPv6Pattern, kIP, [](std::string_view s) { return has(s, "::") || hasBetween<isHex>(s, ':'); }},
      // A user name never starts with "~": what these passes wrote
      // ("/Users//Users/a" gives "/Users/~") is not taken again, so
      // scrubbing scrubbed text changes nothing.
      {R"(/home/[^/\s"~][^/\s"]*)", kHome, [](std::string_view s) { return has(s, "/home/"); }},
      {R"(/Users/[^/\s"~][^/\s"]*)", kHome, [](std::string_view s) { return has(s, "/Users/"); }},
      {R"([A-Za-z]:\\\\Users\\\\[^\\\s"~][^\\\s"]*)", kHome,
       [](std::string_view s) { return has(s, R"(:\\Users\\)"); }},
      {R"([A-Za-z]:\\Users\\[^\\\s"~][^\\\s"]*)", kHome, [](std::string_view s) { return has(s, R"(:\Users\)"); }},
      {R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})", kEmail,
       [](std::string_view s) { return s.find('@') != std::string_view::npos; }},
  };
}

RE2::Options patternOptions() {
  // Bytes, not code points: log text need not be valid UTF-8, and every
  // pattern is ASCII, so a negated class takes any other byte as it is.
  RE2::Options o;
  o.set_encoding(RE2::Options::EncodingLatin1);
  o.set_log_errors(false);
  return o;
}

class Scrubber {
 public:
  Scrubber() : set_(patternOptions(), RE2::UNANCHORED) {
    RE2::Options opts = patternOptions();
    for (auto& spec : patternSpecs()) {
      stages_.push_back(Stage{std::make_unique<RE2>(spec.pattern, opts), spec.replacement, spec.mayMatch});
      set_ok_ = set_.Add(spec.pattern, nullptr) >= 0 && set_ok_;
    }
    set_ok_ = set_ok_ && set_.Compile();
  }

  size_t size() const { return stages_.size(); }
  bool mayMatch(size_t i, std::string_view s) const { return stages_[i].mayMatch(s); }

  // Replaces every match of stage i in s; true when something changed.
  bool apply(size_t i, std::string& s) const {
    return RE2::GlobalReplace(&s, *stages_[i].re,
                              re2::StringPiece(stages_[i].replacement.data(), stages_[i].replacement.size())) > 0;
  }

  // Bit i set: stage i has a match somewhere in s. One pass over s for all
  // patterns at once; when that pass cannot answer, every bit is set.
  uint32_t candidates(const std::string& s) const {
    const uint32_t all = (uint32_t{1} << stages_.size()) - 1;
    if (!set_ok_) return all;
    hits_.clear();
    RE2::Set::ErrorInfo info{RE2::Set::kNoError};
    if (!set_.Match(s, &hits_, &info)) return info.kind == RE2::Set::kNoError ? 0 : all;
    uint32_t mask = 0;
    for (int i : hits_) mask |= uint32_t{1} << i;
    return mask;
  }

 private:
  struct Stage {
    std::unique_ptr<RE2> re;
    std::string_view replacement;
    bool (*mayMatch)(std::string_view);
  };
  std::vector<Stage> stages_;
  RE2::Set set_;
  bool set_ok_ = true;
  static thread_local std::vector<int> hits_;
};

thread_local std::vector<int> Scrubber::hits_;

const Scrubber& scrubber() {
  static const Scrubber s;
  return s;
}

// A replacement can end a word where none ended before ("a@b.dev8::1"
// becomes "<email-redacted>8::1", and "8::1" now starts a word), so that
// an earlier pass matches what it could not match the first time. The
// passes are run again until nothing changes, so that scrubbing scrubbed
// text changes nothing. Every new round needs such a fresh word edge next
// to a replacement; the bound is only a guard.
constexpr int kMaxRounds = 8;

// One round of every pass over s; true when something was replaced. A pass
// is skipped only when its pattern cannot match the text as it stands at
// that pass, so the result is that of the plain sequence. While nothing
// has been replaced, one multi-pattern pass over the text says exactly
// which patterns match; after a replacement, each later pass first asks
// its cheap literal test.
bool scrubRound(const Scrubber& sc, std::string& s) {
  const uint32_t mask = sc.candidates(s);
  if (mask == 0) return false;
  size_t i = 0;
  bool changed = false;
  for (; i < sc.size() && !changed; i++) {
    if (mask & (uint32_t{1} << i)) changed = sc.apply(i, s);
  }
  for (; i < sc.size(); i++) {
    if (sc.mayMatch(i, s)) sc.apply(i, s);
  }
  return changed;
}

}  // namespace

std::string ScrubString(std::string_view text) {
  const Scrubber& sc = scrubber();
  std::string s(text);
  for (int round = 0; round < kMaxRounds && scrubRound(sc, s); round++) {
  }
  return s;
}

std::string ScrubBytes(std::string_view text) { return ScrubString(text); }

std::string ScrubStringSequential(std::string_view text) {
  const Scrubber& sc = scrubber();
  std::string s(text);
  for (int round = 0; round < kMaxRounds; round++) {
    bool changed = false;
    for (size_t i = 0; i < sc.size(); i++) changed = sc.apply(i, s) || changed;
    if (!changed) break;
  }
  return s;
}

}  // namespace brinwex::logging
