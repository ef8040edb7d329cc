/*
 * Builds version-4 UUID strings from 16 random bytes; the random source is a parameter, so fixed
 * bytes or a failure can be supplied.
 */
#include <unistd.h>

#include "core/base/platform.hpp"
#include "ui/ipc/client.hpp"

#if defined(BRINWEX_OS_MACOS)
#include <sys/random.h>
#endif

namespace brinwex::ui::ipc {

std::string NewTraceIDFrom(const std::function<bool(std::array<uint8_t, 16>&)>& random) {
  std::array<uint8_t, 16> b{};
  if (!random(b)) return "00000000-0000-4000-8000-000000000000";
  // Forces the version nibble to 4 and the top two bits of byte 8 to 10; e.g. 0xAB becomes 0x4B
  // and 0xFF becomes 0xBF.
  b[6] = static_cast<uint8_t>((b[6] & 0x0f) | 0x40);
  b[8] = static_cast<uint8_t>((b[8] & 0x3f) | 0x80);
  static const char hex[] = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (size_t i = 0; i < b.size(); ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 grouping, 36 characters in all.
    if (i == 4 || i == 6 || i == 8 || i == 10) out += '-';
    out += hex[b[i] >> 4];
    out += hex[b[i] & 0x0f];
  }
  return out;
}

std::string NewTraceID() {
  // getentropy returns 0 on success; any other result counts as a failed source and yields the
  // fixed fallback id.
  return NewTraceIDFrom([](std::array<uint8_t, 16>& b) { return ::getentropy(b.data(), b.size()) == 0; });
}

}  // namespace brinwex::ui::ipc
