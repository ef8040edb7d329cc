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

struct PatternSpec {
  std::string pattern;
  std::string_view replacement;
};

// In the order they are applied: secrets, IP addresses, home directories,
// e-mail addresses. Each pass replaces every match, left to right.
std::vector<PatternSpec> patternSpecs() {
  constexpr std::string_view kSecret = "***";
  constexpr std::string_view kIP = "<ip-redacted>";
  constexpr std::string_view kHome = "~";
  constexpr std::string_view kEmail = "<email-redacted>";
  return {
      {R"((?i)Bearer\s+[A-Za-z0-9._\-+/=]+)", kSecret},
      {std::string(kProductKeyPrefix) + R"([A-Za-z0-9._\-]+)", kSecret},
      {R"(sk-ant-[A-Za-z0-9._\-]+)", kSecret},
      {R"(sk-proj-[A-Za-z0-9._\-]+)", kSecret},
      {R"(eyJ[A-Za-z0-9_\-.]+)", kSecret},
      {R"((?i)claudeAiOauth)", kSecret},
      {R"(oauth-2025-04-20)", kSecret},
      {R"(\b(?:[0-9]{1,3}\.){3}[0-9]{1,3}\b)", kIP},
      {R"(\b[0-9a-fA-F]{1,4}(?::[0-9a-fA-F]{1,4}){2,7}\b)", kIP},
      {R"(/home/[^/\s"]+)", kHome},
      {R"(/Users/[^/\s"]+)", kHome},
      {R"([A-Za-z]:\\\\Users\\\\[^\\\s"]+)", kHome},
      {R"([A-Za-z]:\\Users\\[^\\\s"]+)", kHome},
      {R"([A-Za-z0-9._%+\-]+@[A-Za-z0-9.\-]+\.[A-Za-z]{2,})", kEmail},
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
      stages_.push_back(Stage{std::make_unique<RE2>(spec.pattern, opts), spec.replacement});
      set_ok_ = set_.Add(spec.pattern, nullptr) >= 0 && set_ok_;
    }
    set_ok_ = set_ok_ && set_.Compile();
  }

  size_t size() const { return stages_.size(); }

  // Replaces every match of stage i in s; true when something changed.
  bool apply(size_t i, std::string& s) const {
    return RE2::GlobalReplace(&s, *stages_[i].re, re2::StringPiece(stages_[i].replacement.data(),
                                                                   stages_[i].replacement.size())) > 0;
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

}  // namespace

std::string ScrubString(std::string_view text) {
  const Scrubber& sc = scrubber();
  std::string s(text);
  // A stage runs only when its pattern matches the text as it stands at
  // that stage, so skipping is exact: a skipped pass would replace nothing.
  uint32_t mask = sc.candidates(s);
  for (size_t i = 0; mask != 0 && i < sc.size(); i++) {
    uint32_t bit = uint32_t{1} << i;
    if (!(mask & bit)) continue;
    if (sc.apply(i, s)) {
      mask = sc.candidates(s);
    }
    mask &= ~((bit << 1) - 1);  // stages up to i are done
  }
  return s;
}

std::string ScrubBytes(std::string_view text) { return ScrubString(text); }

std::string ScrubStringSequential(std::string_view text) {
  const Scrubber& sc = scrubber();
  std::string s(text);
  for (size_t i = 0; i < sc.size(); i++) sc.apply(i, s);
  return s;
}

}  // namespace brinwex::logging
