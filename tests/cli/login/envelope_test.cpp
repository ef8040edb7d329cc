#include "cli/login/envelope.hpp"

#include <gtest/gtest.h>
#include <sodium.h>

#include <string>

#include "cli/login/nonce.hpp"
#include "core/errors/envelope.hpp"

namespace brinwex::login {
namespace {

std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

PublicKey keyOf(const std::string& raw) {
  PublicKey k{};
  std::copy(raw.begin(), raw.end(), k.begin());
  return k;
}

// RFC 8032, section 7.1: tests 1, 2, 3 and the 1023-byte message is left out.
TEST(Ed25519Verify, RFC8032Vectors) {
  struct Case {
    const char* pub;
    const char* msg;
    const char* sig;
  } cases[] = {
      {"d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a", "",
       "e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901555fb8821590a33bacc61e39701cf9b46bd25bf5f0595bb"
       "e24655141438e7a100b"},
      {"3d4017c3e843895a92b70aa74d1b7ebc9c982ccf2ec4968cc0cd55f12af4660c", "72",
       "92a009a9f0d4cab8720e820b5f642540a2b27b5416503f8fb3762223ebdb69da085ac1e43e15996e458f3613d0f11d8c387b2eaeb4302"
       "aeeb00d291612bb0c00"},
      {"fc51cd8e6218a1a38da47ed00230f0580816ed13ba3303ac5deb911548908025", "af82",
       "6291d657deec24024827e69c3abe01a30ce548a284743a445e3680d7db5ac3ac18ff9b538d16f290ae67f760984dc6594a7c15e9716ed"
       "28dc027beceea1ec40a"},
  };
  ASSERT_TRUE(sodiumReady());
  for (const auto& c : cases) {
    PublicKey key = keyOf(unhex(c.pub));
    std::string msg = unhex(c.msg);
    std::string sig = unhex(c.sig);
    EXPECT_TRUE(ed25519Verify(key, msg, sig)) << c.pub;
    std::string flipped = sig;
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    EXPECT_FALSE(ed25519Verify(key, msg, flipped)) << c.pub;
    EXPECT_FALSE(ed25519Verify(key, msg + "x", sig)) << c.pub;
    EXPECT_FALSE(ed25519Verify(key, msg, sig.substr(0, 63))) << "short signature";
  }
}

TEST(DecodeBase64Lenient, AcceptsTheFourFormsInOrder) {
  std::string bytes = "\xfb\xff\xfe hi";  // uses both alphabets' special characters
  struct Case {
    std::string text;
    bool ok;
  } cases[] = {
      {"-__-IGhp", true},      // URL-safe, no padding needed (6 bytes)
      {"+//+IGhp", true},      // standard
      {"-__-IGhpIQ", true},    // URL-safe unpadded, 7 bytes
      {"-__-IGhpIQ==", true},  // URL-safe padded
      {"+//+IGhpIQ", true},    // standard unpadded
      {"+//+IGhpIQ==", true},  // standard padded
      {"-_/+IGhp", false},     // mixed alphabets
      {"IGhpIQ=", false},      // wrong padding
      {"!!!!", false},        {"", true},
  };
  for (const auto& c : cases) {
    auto r = decodeBase64Lenient(c.text);
    EXPECT_EQ(r.ok(), c.ok) << c.text;
    if (!c.ok) {
      EXPECT_EQ(r.error().Text(), "base64: no encoding (raw-url, url, raw-std, std) accepted input");
    }
  }
  EXPECT_EQ(*decodeBase64Lenient("-__-IGhp"), bytes.substr(0, 6));
  EXPECT_EQ(*decodeBase64Lenient("+//+IGhpIQ=="), bytes.substr(0, 6) + "!");
}

class EnvelopeTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(sodiumReady());
    unsigned char seed[32];
    for (int i = 0; i < 32; i++) seed[i] = static_cast<unsigned char>(i + 1);
    crypto_sign_seed_keypair(pub_.data(), sk_, seed);
  }
  std::string sign(std::string_view message) {
    unsigned char sig[64];
    crypto_sign_detached(sig, nullptr, reinterpret_cast<const unsigned char*>(message.data()), message.size(), sk_);
    return std::string(reinterpret_cast<char*>(sig), 64);
  }
  std::string bound(const std::string& payload, const std::optional<Binding>& b) {
    std::string m = payload;
    if (b) m.append(reinterpret_cast<const char*>(b->data()), b->size());
    return m;
  }
  PublicKey pub_{};
  unsigned char sk_[64];
};

TEST_F(EnvelopeTest, BindingAndForgeryTable) {
  const std::string payload = R"({"access_token":"at-secret","email":"a@b.c","expires_at":"2030-01-01T00:00:00Z"})";
  auto good = envelopeBinding("nonce", 50000, "1.2.3");
  ASSERT_TRUE(good);
  std::string sig = sign(bound(payload, good));
  auto b64 = [](const std::string& s) { return encodeBase64RawURL(s); };
  auto stdPadded = [](const std::string& s) {
    std::string out(sodium_base64_encoded_len(s.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
    sodium_bin2base64(out.data(), out.size(), reinterpret_cast<const unsigned char*>(s.data()), s.size(),
                      sodium_base64_VARIANT_ORIGINAL);
    out.pop_back();
    return out;
  };
  struct Case {
    const char* name;
    std::string payload, sig;
    std::optional<Binding> binding;
    std::string wantErr;  // empty: verifies
  } cases[] = {
      {"valid", b64(payload), b64(sig), good, ""},
      {"standard padded forms", stdPadded(payload), stdPadded(sig), good, ""},
      {"other state", b64(payload), b64(sig), envelopeBinding("other", 50000, "1.2.3"),
       "ErrLoopbackFailed: login: ed25519 signature mismatch"},
      {"other port", b64(payload), b64(sig), envelopeBinding("nonce", 50001, "1.2.3"),
       "ErrLoopbackFailed: login: ed25519 signature mismatch"},
      {"other version", b64(payload), b64(sig), envelopeBinding("nonce", 50000, "1.2.4"),
       "ErrLoopbackFailed: login: ed25519 signature mismatch"},
      {"no binding (paste)", b64(payload), b64(sig), std::nullopt,
       "ErrLoopbackFailed: login: ed25519 signature mismatch"},
      {"forged payload", b64(payload + " "), b64(sig), good, "ErrLoopbackFailed: login: ed25519 signature mismatch"},
      {"truncated signature", b64(payload), b64(sig.substr(0, 40)), good,
       "ErrLoopbackFailed: login: ed25519 signature mismatch"},
      {"payload not base64", "at-secret!!", b64(sig), good,
       "login: decode payload: base64: no encoding (raw-url, url, raw-std, std) accepted input"},
      {"sig not base64", b64(payload), "sig$", good,
       "login: decode sig: base64: no encoding (raw-url, url, raw-std, std) accepted input"},
  };
  for (const auto& c : cases) {
    auto r = verifySignedEnvelope(c.payload, c.sig, c.binding, pub_);
    if (c.wantErr.empty()) {
      ASSERT_TRUE(r.ok()) << c.name << ": " << r.error().Text();
      EXPECT_EQ(r->AccessToken, "at-secret") << c.name;
      EXPECT_EQ(r->Email, "a@b.c") << c.name;
    } else {
      ASSERT_FALSE(r.ok()) << c.name;
      EXPECT_EQ(r.error().Text(), c.wantErr) << c.name;
      EXPECT_EQ(r.error().Text().find("at-secret"), std::string::npos) << c.name;
    }
  }
}

TEST_F(EnvelopeTest, PayloadThatIsNotJSONNeverQuotesIt) {
  std::string payload = "{\"access_token\":\"at-secret\",";  // cut short
  auto r = verifySignedEnvelope(encodeBase64RawURL(payload), encodeBase64RawURL(sign(payload)), std::nullopt, pub_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("login: unmarshal payload: ", 0), 0u) << r.error().Text();
  EXPECT_EQ(r.error().Text().find("at-secret"), std::string::npos);
}

TEST(EnvelopeBinding, NoneOnlyWithoutPortAndVersion) {
  EXPECT_FALSE(envelopeBinding("n", 0, ""));
  auto withEmptyVersion = envelopeBinding("n", 5, "");
  ASSERT_TRUE(withEmptyVersion);
  // SHA-256 of "n|5|": the empty version still ends the text in "|".
  unsigned char want[32];
  std::string text = "n|5|";
  crypto_hash_sha256(want, reinterpret_cast<const unsigned char*>(text.data()), text.size());
  EXPECT_EQ(std::string(withEmptyVersion->begin(), withEmptyVersion->end()), std::string(want, want + 32));
}

TEST(Nonce, GenerateBindVerify) {
  auto a = Generate();
  auto b = Generate();
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->size(), 43u);
  EXPECT_NE(*a, *b);
  EXPECT_EQ(Bind(*a, 0), *a);
  EXPECT_EQ(Bind(*a, 50000).size(), 43u);
  EXPECT_NE(Bind(*a, 50000), Bind(*a, 50001));
  EXPECT_TRUE(Verify(*a, *a));
  EXPECT_FALSE(Verify(*a, ""));
  EXPECT_FALSE(Verify("", ""));
  EXPECT_FALSE(Verify(a->substr(1), *a));
  std::string other = *a;
  other.back() = other.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(Verify(other, *a));
}

}  // namespace
}  // namespace brinwex::login
