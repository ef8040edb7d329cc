#include "cli/login/envelope.hpp"

#include <sodium.h>

#include "core/errors/envelope.hpp"

namespace brinwex::login {

using errors::Error;

namespace {

errors::Result<std::string> decodeVariant(std::string_view text, int variant) {
  std::string out(text.size() / 4 * 3 + 3, '\0');
  size_t len = 0;
  if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                        &len, nullptr, variant) != 0)
    return Error::New("illegal base64 data");
  out.resize(len);
  return out;
}

}  // namespace

bool sodiumReady() {
  static const bool ok = sodium_init() >= 0;
  return ok;
}

errors::Result<std::string> decodeBase64RawURL(std::string_view text) {
  return decodeVariant(text, sodium_base64_VARIANT_URLSAFE_NO_PADDING);
}
errors::Result<std::string> decodeBase64URL(std::string_view text) {
  return decodeVariant(text, sodium_base64_VARIANT_URLSAFE);
}
errors::Result<std::string> decodeBase64Std(std::string_view text) {
  return decodeVariant(text, sodium_base64_VARIANT_ORIGINAL);
}

std::string encodeBase64RawURL(std::string_view bytes) {
  const int variant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
  std::string out(sodium_base64_encoded_len(bytes.size(), variant), '\0');
  sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(bytes.data()), bytes.size(),
                    variant);
  out.resize(out.size() - 1);  // the terminating NUL
  return out;
}

errors::Result<std::string> decodeBase64Lenient(std::string_view text) {
  for (int variant : {sodium_base64_VARIANT_URLSAFE_NO_PADDING, sodium_base64_VARIANT_URLSAFE,
                      sodium_base64_VARIANT_ORIGINAL_NO_PADDING, sodium_base64_VARIANT_ORIGINAL}) {
    if (auto out = decodeVariant(text, variant)) return out;
  }
  return Error::New("base64: no encoding (raw-url, url, raw-std, std) accepted input");
}

std::optional<Binding> envelopeBinding(std::string_view nonce, uint16_t port, std::string_view version) {
  if (port == 0 && version.empty()) return std::nullopt;
  std::string text = std::string(nonce) + "|" + std::to_string(port) + "|" + std::string(version);
  Binding b{};
  crypto_hash_sha256(b.data(), reinterpret_cast<const unsigned char*>(text.data()), text.size());
  return b;
}

bool ed25519Verify(const PublicKey& key, std::string_view message, std::string_view signature) {
  if (signature.size() != crypto_sign_BYTES || !sodiumReady()) return false;
  return crypto_sign_verify_detached(reinterpret_cast<const unsigned char*>(signature.data()),
                                     reinterpret_cast<const unsigned char*>(message.data()), message.size(),
                                     key.data()) == 0;
}

errors::Result<LoginPayload> verifySignedEnvelope(std::string_view payload, std::string_view sig,
                                                  const std::optional<Binding>& binding, const PublicKey& key) {
  auto body = decodeBase64Lenient(payload);
  if (!body) return Error::Wrap("login: decode payload", body.error());
  auto signature = decodeBase64Lenient(sig);
  if (!signature) return Error::Wrap("login: decode sig", signature.error());
  std::string message = *body;
  if (binding) message.append(reinterpret_cast<const char*>(binding->data()), binding->size());
  if (!ed25519Verify(key, message, *signature))
    return errors::NewError(errors::ErrLoopbackFailed, "login: ed25519 signature mismatch");
  auto p = types::Decode<LoginPayload>(*body);
  if (!p) return Error::Wrap("login: unmarshal payload", p.error());
  return std::move(*p);
}

errors::Result<SignedEnvelope> parseSignedEnvelope(std::string_view json) {
  return types::Decode<SignedEnvelope>(json);
}

}  // namespace brinwex::login
