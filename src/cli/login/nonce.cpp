/*
 * Produces and checks the one-time sign-in value: Generate fills 32 bytes from OpenSSL only after
 * cryptoReady succeeds, and Bind and Verify work on the resulting text.
 */
#include "cli/login/nonce.hpp"

#include <openssl/rand.h>

#include "cli/login/envelope.hpp"

namespace brinwex::login {

errors::Result<std::string> Generate() {
  std::string raw(32, '\0');
  if (!cryptoReady() || RAND_bytes(reinterpret_cast<unsigned char*>(raw.data()), static_cast<int>(raw.size())) != 1)
    return errors::Error::New("login/nonce: rand.Read: random source unavailable");
  return encodeBase64RawURL(raw);
}

std::string Bind(std::string_view nonce, int port) {
  if (port == 0) return std::string(nonce);
  // For nonce "abc" and port 50123, the hashed text is "abc|50123".
  std::string text = std::string(nonce) + "|" + std::to_string(port);
  const Binding sum = sha256(text).value_or(Binding{});
  return encodeBase64RawURL(std::string_view(reinterpret_cast<const char*>(sum.data()), sum.size()));
}

bool Verify(std::string_view received, std::string_view expected) {
  if (expected.empty() || received.size() != expected.size()) return false;
  unsigned char diff = 0;
  // OR-ing every XOR keeps the loop's length fixed; only a length mismatch returns early.
  for (size_t i = 0; i < expected.size(); i++)
    diff |= static_cast<unsigned char>(received[i]) ^ static_cast<unsigned char>(expected[i]);
  return diff == 0;
}

}  // namespace brinwex::login
