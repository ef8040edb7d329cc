// The service log's line parser: any line parses (JSON or text) without
// failing, and the entry it gives, written back as a JSON line, parses to
// the same entry. (A line that is not UTF-8, or holds JSON escapes, may
// change once on the way: the encoder writes U+FFFD for bytes that are not
// UTF-8; after that the entry stays the same.)
#include <cstdint>
#include <string>

#include "../check.hpp"
#include "core/types/json.hpp"
#include "ui/logs/entry.hpp"

using namespace brinwex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const types::Time now = types::Time::Unix(1765600000, 123456789);
  std::string_view input = fuzz::Text(data, size);
  // One line, as the reader hands it over (without its line feed).
  input = input.substr(0, input.find('\n'));
  const logs::Entry first = logs::parseLine(input, now);
  FUZZ_CHECK(!first.Timestamp.IsZero());
  FUZZ_CHECK(!first.Source.empty());
  FUZZ_CHECK(!first.Level.empty());

  const std::string line = types::Encode(first);
  const logs::Entry second = logs::parseLine(line, now);
  if (fuzz::ValidUTF8(input) && input.find('\\') == std::string_view::npos) {
    if (!(second == first)) std::fprintf(stderr, "written back as: %s\n", line.c_str());
    FUZZ_CHECK(second == first);
  }
  const std::string again = types::Encode(second);
  FUZZ_CHECK(logs::parseLine(again, now) == second);
  FUZZ_CHECK(again == types::Encode(logs::parseLine(again, now)));
  return 0;
}
