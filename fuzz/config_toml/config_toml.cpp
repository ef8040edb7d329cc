// config.toml's loader and writer: any bytes load or fail cleanly, and a
// loaded configuration survives save -> load unchanged (the saved text is
// also what a second save writes).
#include <cstdint>
#include <string>

#include "../check.hpp"
#include "core/config/config.hpp"

using namespace brinwex;

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string path = "/fuzz/config.toml";
  auto first = config::LoadText(fuzz::Text(data, size), path);
  if (!first) return 0;
  auto saved = first->MarshalTOML();
  if (!saved) return 0;  // refusing to write a configuration is allowed; writing a broken one is not
  auto second = config::LoadText(*saved, path);
  if (!second)
    std::fprintf(stderr, "reload failed: %s\n--- saved ---\n%s\n", second.error().Text().c_str(), saved->c_str());
  FUZZ_CHECK(second.ok());
  FUZZ_CHECK(*second == *first);
  auto again = second->MarshalTOML();
  FUZZ_CHECK(again.ok() && *again == *saved);
  return 0;
}
