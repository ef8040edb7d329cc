#include "cli/login/envelope.hpp"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <memory>

#include "core/errors/envelope.hpp"

namespace brinwex::login {

using errors::Error;

namespace {

// One 6-bit digit of base64, or -1 for a character outside the alphabet
// (the URL-safe alphabet has '-' and '_' where the standard one has '+'
// and '/').
int digitOf(char c, bool urlSafe) {
  if (c >= 'A' && c <= 'Z') return c - 'A';
  if (c >= 'a' && c <= 'z') return c - 'a' + 26;
  if (c >= '0' && c <= '9') return c - '0' + 52;
  if (c == (urlSafe ? '-' : '+')) return 62;
  if (c == (urlSafe ? '_' : '/')) return 63;
  return -1;
}

// A strict decoder: the whole text is digits of one alphabet, then exactly
// the '=' its last group needs when padded (none when not), no white
// space, and the bits a short last group leaves over are zero.
errors::Result<std::string> decodeVariant(std::string_view text, bool urlSafe, bool padded) {
  std::string out;
  out.reserve(text.size() / 4 * 3 + 3);
  unsigned acc = 0;
  unsigned accBits = 0;
  size_t pos = 0;
  for (; pos < text.size(); pos++) {
    const int d = digitOf(text[pos], urlSafe);
    if (d < 0) break;
    acc = ((acc << 6) | static_cast<unsigned>(d)) & 0xfffu;
    accBits += 6;
    if (accBits >= 8) {
      accBits -= 8;
      out.push_back(static_cast<char>((acc >> accBits) & 0xffu));
    }
  }
  if (accBits > 4 || (acc & ((1u << accBits) - 1)) != 0) return Error::New("illegal base64 data");
  if (padded) {
    for (unsigned pad = accBits / 2; pad > 0; pad--, pos++) {
      if (pos >= text.size() || text[pos] != '=') return Error::New("illegal base64 data");
    }
  }
  if (pos != text.size()) return Error::New("illegal base64 data");
  return out;
}

// The encodings of the points of small order (the neutral element, the
// point of order 2, those of order 4 and 8) by their y coordinate, the sign
// bit of x left out, with the two non-canonical ones (p and p + 1). A key or
// an R of these would let one signature verify for many messages.
constexpr uint8_t kSmallOrder[][32] = {
    {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x01, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00,
     0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x00},
    {0x26, 0xe8, 0x95, 0x8f, 0xc2, 0xb2, 0x27, 0xb0, 0x45, 0xc3, 0xf4, 0x89, 0xf2, 0xef, 0x98, 0xf0,
     0xd5, 0xdf, 0xac, 0x05, 0xd3, 0xc6, 0x33, 0x39, 0xb1, 0x38, 0x02, 0x88, 0x6d, 0x53, 0xfc, 0x05},
    {0xc7, 0x17, 0x6a, 0x70, 0x3d, 0x4d, 0xd8, 0x4f, 0xba, 0x3c, 0x0b, 0x76, 0x0d, 0x10, 0x67, 0x0f,
     0x2a, 0x20, 0x53, 0xfa, 0x2c, 0x39, 0xcc, 0xc6, 0x4e, 0xc7, 0xfd, 0x77, 0x92, 0xac, 0x03, 0x7a},
    {0xec, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xed, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
    {0xee, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff,
     0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0x7f},
};

bool hasSmallOrder(const uint8_t* point) {
  for (const auto& bad : kSmallOrder) {
    bool same = (point[31] & 0x7f) == bad[31];
    for (int i = 0; i < 31 && same; i++) same = point[i] == bad[i];
    if (same) return true;
  }
  return false;
}

// y < p = 2^255 - 19 (the sign bit of x aside).
bool isCanonicalPoint(const uint8_t* point) {
  if ((point[31] & 0x7f) != 0x7f) return true;
  for (int i = 30; i > 0; i--) {
    if (point[i] != 0xff) return true;
  }
  return point[0] < 0xed;
}

struct PkeyFree {
  void operator()(EVP_PKEY* k) const { EVP_PKEY_free(k); }
};
struct MdCtxFree {
  void operator()(EVP_MD_CTX* c) const { EVP_MD_CTX_free(c); }
};

}  // namespace

bool cryptoReady() {
  // OpenSSL's built-in defaults, never the system's openssl.cnf (see the
  // TLS start in cli/web/http.cpp): whichever of the two runs first decides.
  static const bool ok = OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr) == 1;
  return ok;
}

errors::Result<std::string> decodeBase64RawURL(std::string_view text) { return decodeVariant(text, true, false); }
errors::Result<std::string> decodeBase64URL(std::string_view text) { return decodeVariant(text, true, true); }
errors::Result<std::string> decodeBase64Std(std::string_view text) { return decodeVariant(text, false, true); }

std::string encodeBase64RawURL(std::string_view bytes) {
  static constexpr char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
  std::string out;
  out.reserve((bytes.size() * 4 + 2) / 3);
  unsigned acc = 0;
  unsigned accBits = 0;
  for (char c : bytes) {
    acc = ((acc << 8) | static_cast<unsigned char>(c)) & 0xffffu;
    accBits += 8;
    while (accBits >= 6) {
      accBits -= 6;
      out.push_back(kDigits[(acc >> accBits) & 0x3f]);
    }
  }
  if (accBits > 0) out.push_back(kDigits[(acc << (6 - accBits)) & 0x3f]);
  return out;
}

errors::Result<std::string> decodeBase64Lenient(std::string_view text) {
  for (auto [urlSafe, padded] : {std::pair{true, false}, {true, true}, {false, false}, {false, true}}) {
    if (auto out = decodeVariant(text, urlSafe, padded)) return out;
  }
  return Error::New("base64: no encoding (raw-url, url, raw-std, std) accepted input");
}

std::optional<Binding> sha256(std::string_view bytes) {
  Binding sum{};
  unsigned len = 0;
  if (!cryptoReady() || EVP_Digest(bytes.data(), bytes.size(), sum.data(), &len, EVP_sha256(), nullptr) != 1 ||
      len != sum.size())
    return std::nullopt;
  return sum;
}

std::optional<Binding> envelopeBinding(std::string_view nonce, uint16_t port, std::string_view version) {
  if (port == 0 && version.empty()) return std::nullopt;
  std::string text = std::string(nonce) + "|" + std::to_string(port) + "|" + std::string(version);
  // A digest that cannot be made (out of memory) binds to 32 zero bytes,
  // which no envelope the sign-in page signs carries.
  return sha256(text).value_or(Binding{});
}

bool ed25519Verify(const PublicKey& key, std::string_view message, std::string_view signature) {
  if (signature.size() != 64 || !cryptoReady()) return false;
  const auto* sig = reinterpret_cast<const uint8_t*>(signature.data());
  // OpenSSL checks that S is below the group order and that R is encoded
  // canonically; a key that is no canonical point, and a key or an R of
  // small order, are refused here.
  if (!isCanonicalPoint(key.data()) || hasSmallOrder(key.data()) || hasSmallOrder(sig)) return false;
  std::unique_ptr<EVP_PKEY, PkeyFree> pkey(
      EVP_PKEY_new_raw_public_key(EVP_PKEY_ED25519, nullptr, key.data(), key.size()));
  std::unique_ptr<EVP_MD_CTX, MdCtxFree> ctx(EVP_MD_CTX_new());
  if (!pkey || !ctx || EVP_DigestVerifyInit(ctx.get(), nullptr, nullptr, nullptr, pkey.get()) != 1) return false;
  return EVP_DigestVerify(ctx.get(), sig, signature.size(), reinterpret_cast<const unsigned char*>(message.data()),
                          message.size()) == 1;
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
