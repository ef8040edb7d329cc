// auth.json's reader: any bytes decode or fail cleanly, and a decoded
// record survives encode -> decode unchanged.
#include <cstdint>
#include <string>

#include "../check.hpp"
#include "core/auth/auth.hpp"

using namespace brinwex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  auto first = auth::Unmarshal(fuzz::Text(data, size));
  if (!first) return 0;
  const std::string text = auth::Marshal(*first);
  auto second = auth::Unmarshal(text);
  if (!second)
    std::fprintf(stderr, "re-read failed: %s\n--- written ---\n%s\n", second.error().Text().c_str(), text.c_str());
  FUZZ_CHECK(second.ok());
  FUZZ_CHECK(*second == *first);
  FUZZ_CHECK(auth::Marshal(*second) == text);
  return 0;
}
