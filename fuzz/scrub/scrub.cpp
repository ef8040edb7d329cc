// The redaction scrubber. The input is split at its first 0 byte: a secret
// body before it (reduced to the characters a token may hold) and the text
// after it. The secret is planted in the text behind each token prefix the
// scrubber knows, and none of them may survive scrubbing. Scrubbing twice
// changes nothing, and the quick path equals the plain one.
#include <cstdint>
#include <string>

#include "../check.hpp"
#include "core/logging/scrub.hpp"

using namespace brinwex;

namespace {

bool tokenChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input = fuzz::Text(data, size);
  const size_t cut = input.find('\0');
  std::string_view text = input;
  std::string body;
  if (cut != std::string_view::npos) {
    for (char c : input.substr(0, cut)) {
      if (tokenChar(c)) body += c;
    }
    text = input.substr(cut + 1);
  }

  const std::string once = logging::ScrubString(text);
  FUZZ_CHECK(logging::ScrubString(once) == once);
  FUZZ_CHECK(logging::ScrubStringSequential(text) == once);
  FUZZ_CHECK(logging::ScrubBytes(text) == logging::ScrubBytes(logging::ScrubBytes(text)));

  // A secret long enough not to occur by chance in what the scrubber writes.
  if (body.size() < 8) return 0;
  static const char* const kPrefixes[] = {"Bearer ", "bearer\t", "bwx_", "sk-ant-", "sk-proj-", "eyJ"};
  for (const char* prefix : kPrefixes) {
    const std::string secret = std::string(prefix) + body;
    const std::string planted = std::string(text) + " " + secret + " " + std::string(text);
    const std::string out = logging::ScrubString(planted);
    if (out.find(body) != std::string::npos) {
      std::fprintf(stderr, "secret %s survived in: %s\n", secret.c_str(), out.c_str());
    }
    FUZZ_CHECK(out.find(body) == std::string::npos || once.find(body) != std::string::npos ||
               std::string_view("<ip-redacted> <email-redacted>").find(body) != std::string_view::npos);
  }
  return 0;
}
