#include "cli/login/nonce.hpp"

#include <sodium.h>

#include "cli/login/envelope.hpp"

namespace brinwex::login {

errors::Result<std::string> Generate() {
  if (!sodiumReady()) return errors::Error::New("login/nonce: rand.Read: random source unavailable");
  std::string raw(32, '\0');
  randombytes_buf(raw.data(), raw.size());
  return encodeBase64RawURL(raw);
}

std::string Bind(std::string_view nonce, int port) {
  if (port == 0) return std::string(nonce);
  std::string text = std::string(nonce) + "|" + std::to_string(port);
  unsigned char sum[crypto_hash_sha256_BYTES];
  crypto_hash_sha256(sum, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return encodeBase64RawURL(std::string_view(reinterpret_cast<const char*>(sum), sizeof sum));
}

bool Verify(std::string_view received, std::string_view expected) {
  if (expected.empty() || received.size() != expected.size()) return false;
  unsigned char diff = 0;
  for (size_t i = 0; i < expected.size(); i++)
    diff |= static_cast<unsigned char>(received[i]) ^ static_cast<unsigned char>(expected[i]);
  return diff == 0;
}

}  // namespace brinwex::login
