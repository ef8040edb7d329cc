// The signed sign-in envelope as it arrives: the body the loopback callback
// reads and the line the paste sign-in reads (raw JSON or its base64url).
// Any bytes decode or fail cleanly, and:
//   - a decoded envelope, and a decoded payload, survive encode -> decode;
//   - re-signed with the test key (the fake backend's), a payload verifies
//     exactly when it decodes on its own, to the same record;
//   - one signature never verifies both with and without a binding;
//   - no error text quotes the input: a word of eight or more characters
//     from the input (or from what its base64 holds) appears in an error
//     only when it is one of our own words.
#include <openssl/evp.h>

#include <array>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <string>
#include <string_view>

#include "../check.hpp"
#include "cli/login/envelope.hpp"
#include "cli/login/server.hpp"
#include "core/types/json.hpp"

using namespace brinwex;

namespace {

// Every fixed text the decoders and the check put in their errors.
constexpr std::string_view kOwnWords =
    "login: decode payload: decode sig: unmarshal payload: ErrLoopbackFailed: ed25519 signature mismatch "
    "base64: no encoding (raw-url, url, raw-std, std) accepted input; illegal base64 data; "
    "paste is not raw JSON nor base64url JSON; json: unexpected end of input; syntax error at byte; "
    "cannot unmarshal object array number string bool null into value of type field "
    "LoginPayload.access_token LoginPayload.refresh_token LoginPayload.expires_at LoginPayload.email "
    "LoginPayload.api_key signedEnvelope.payload signedEnvelope.sig timestamp invalid in";

// The fake backend's key: Ed25519 from the seed 1, 2, ..., 32.
EVP_PKEY* testKey() {
  static EVP_PKEY* const key = [] {
    FUZZ_CHECK(login::cryptoReady());
    std::array<unsigned char, 32> seed{};
    for (size_t i = 0; i < seed.size(); i++) seed[i] = static_cast<unsigned char>(i + 1);
    EVP_PKEY* k = EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size());
    FUZZ_CHECK(k != nullptr);
    return k;
  }();
  return key;
}

const login::PublicKey& testPublicKey() {
  static const login::PublicKey pub = [] {
    login::PublicKey p{};
    size_t len = p.size();
    FUZZ_CHECK(EVP_PKEY_get_raw_public_key(testKey(), p.data(), &len) == 1);
    return p;
  }();
  return pub;
}

std::string sign(std::string_view message) {
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
  std::string sig(64, '\0');
  size_t len = sig.size();
  FUZZ_CHECK(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, testKey()) == 1);
  FUZZ_CHECK(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                            reinterpret_cast<const unsigned char*>(message.data()), message.size()) == 1);
  return sig;
}

bool wordChar(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
         c == '.' || c == '+' || c == '/' || c == '=' || c == '@' || static_cast<unsigned char>(c) >= 0x80;
}

bool allDigits(std::string_view w) { return w.find_first_not_of("0123456789") == std::string_view::npos; }

// Fails when a word of the error text of 8 or more characters, not one of
// our own and not a number, occurs in one of the sources.
void checkQuiet(const errors::Error& err, std::initializer_list<std::string_view> sources) {
  const std::string text = err.Text();
  for (size_t i = 0; i < text.size();) {
    if (!wordChar(text[i])) {
      i++;
      continue;
    }
    size_t j = i;
    while (j < text.size() && wordChar(text[j])) j++;
    const std::string_view word = std::string_view(text).substr(i, j - i);
    i = j;
    if (word.size() < 8 || allDigits(word) || kOwnWords.find(word) != std::string_view::npos) continue;
    for (std::string_view s : sources) {
      if (s.find(word) != std::string_view::npos) std::fprintf(stderr, "error quotes the input: %s\n", text.c_str());
      FUZZ_CHECK(s.find(word) == std::string_view::npos);
    }
  }
}

void checkPayloadRoundTrip(const login::LoginPayload& p) {
  const std::string text = types::Encode(p);
  auto again = types::Decode<login::LoginPayload>(text);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == p);
  FUZZ_CHECK(types::Encode(*again) == text);
}

void checkEnvelope(const login::SignedEnvelope& env, std::string_view input) {
  const std::string text = types::Encode(env);
  auto again = login::parseSignedEnvelope(text);
  FUZZ_CHECK(again.ok());
  FUZZ_CHECK(*again == env);

  const auto& key = testPublicKey();
  const auto binding = login::envelopeBinding("nonce", 49152, "1.0.0");
  auto unbound = login::verifySignedEnvelope(env.Payload, env.Sig, std::nullopt, key);
  auto bound = login::verifySignedEnvelope(env.Payload, env.Sig, binding, key);
  FUZZ_CHECK(!(unbound.ok() && bound.ok()));

  auto body = login::decodeBase64Lenient(env.Payload);
  auto sig = login::decodeBase64Lenient(env.Sig);
  const std::string_view bodyText = body ? std::string_view(*body) : std::string_view();
  const std::string_view sigText = sig ? std::string_view(*sig) : std::string_view();
  for (const auto* r : {&unbound, &bound}) {
    if (!r->ok()) checkQuiet(r->error(), {input, env.Payload, env.Sig, bodyText, sigText});
    if (r->ok()) checkPayloadRoundTrip(**r);
  }
  if (!body) {
    FUZZ_CHECK(!unbound.ok() && !bound.ok());
    return;
  }

  // Signed by the key the check trusts, the payload stands or falls by its
  // own JSON, in every base64 form the page may use.
  auto plain = types::Decode<login::LoginPayload>(*body);
  for (const auto* payloadText : {&env.Payload, static_cast<const std::string*>(nullptr)}) {
    const std::string encoded = payloadText ? *payloadText : login::encodeBase64RawURL(*body);
    auto signedNow = login::verifySignedEnvelope(encoded, login::encodeBase64RawURL(sign(*body)), std::nullopt, key);
    FUZZ_CHECK(signedNow.ok() == plain.ok());
    if (plain.ok()) {
      FUZZ_CHECK(*signedNow == *plain);
      checkPayloadRoundTrip(*plain);
    } else {
      checkQuiet(signedNow.error(), {input, env.Payload, bodyText});
    }
    std::string message = *body;
    message.append(reinterpret_cast<const char*>(binding->data()), binding->size());
    auto boundNow = login::verifySignedEnvelope(encoded, login::encodeBase64RawURL(sign(message)), binding, key);
    FUZZ_CHECK(boundNow.ok() == plain.ok());
    auto wrongBinding = login::verifySignedEnvelope(encoded, login::encodeBase64RawURL(sign(message)),
                                                    login::envelopeBinding("nonce", 49153, "1.0.0"), key);
    FUZZ_CHECK(!wrongBinding.ok());
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view input = fuzz::Text(data, size);

  // Any bytes survive base64 both ways.
  auto back = login::decodeBase64Lenient(login::encodeBase64RawURL(input));
  FUZZ_CHECK(back.ok() && *back == input);

  // The loopback callback's body.
  auto posted = login::parseSignedEnvelope(input);
  if (posted) {
    checkEnvelope(*posted, input);
  } else {
    checkQuiet(posted.error(), {input});
  }

  // The paste: one line, raw JSON or base64url of it.
  auto pasted = login::parsePasteEnvelope(std::string(input));
  if (pasted) {
    if (!posted || *pasted != *posted) checkEnvelope(*pasted, input);
  } else {
    std::string_view line = input;
    while (!line.empty() && std::string_view(" \t\r\n\v\f").find(line.front()) != std::string_view::npos)
      line.remove_prefix(1);
    while (!line.empty() && std::string_view(" \t\r\n\v\f").find(line.back()) != std::string_view::npos)
      line.remove_suffix(1);
    auto decoded = login::decodeBase64Lenient(line);
    checkQuiet(pasted.error(), {input, decoded ? std::string_view(*decoded) : std::string_view()});
  }
  return 0;
}
