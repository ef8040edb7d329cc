/*
 * Tests the checks behind a signed login result. Ed25519 verification is run against known-good
 * signatures and against signatures that must be refused. The strict and lenient base64 decoders
 * and the encoder are tested next. envelopeBinding ties a signature to a nonce, a port and a
 * version. verifySignedEnvelope decodes the payload and the signature, checks the signature over
 * the payload plus the binding, and parses the payload as JSON to yield the access token and
 * email. Nonce generation, binding and comparison are tested last. EnvelopeTest signs with a fixed
 * 32-byte seed, so every signature it makes can be reproduced.
 */
#include "cli/login/envelope.hpp"

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <string>

#include "cli/login/nonce.hpp"
#include "cli/login/signer.hpp"
#include "core/errors/envelope.hpp"

namespace brinwex::login {
namespace {

// Reads two hex digits per byte, so "af82" gives two bytes. An odd final digit is dropped, and
// std::stoi throws on anything that is not hex.
std::string unhex(std::string_view h) {
  std::string out;
  for (size_t i = 0; i + 1 < h.size(); i += 2)
    out += static_cast<char>(std::stoi(std::string(h.substr(i, 2)), nullptr, 16));
  return out;
}

// k{} starts all zeros, and the raw bytes overwrite the start of the key.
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
  // The crypto library must be initialised before any verification call.
  ASSERT_TRUE(cryptoReady());
  for (const auto& c : cases) {
    PublicKey key = keyOf(unhex(c.pub));
    std::string msg = unhex(c.msg);
    std::string sig = unhex(c.sig);
    EXPECT_TRUE(ed25519Verify(key, msg, sig)) << c.pub;
    std::string flipped = sig;
    // Flipping the lowest bit of byte 10, which lies in the first 32 bytes of the signature, must
    // break verification.
    flipped[10] = static_cast<char>(flipped[10] ^ 1);
    EXPECT_FALSE(ed25519Verify(key, msg, flipped)) << c.pub;
    EXPECT_FALSE(ed25519Verify(key, msg + "x", sig)) << c.pub;
    // 63 bytes is one short of the 64 an Ed25519 signature has, so it must be refused for its
    // length alone.
    EXPECT_FALSE(ed25519Verify(key, msg, sig.substr(0, 63))) << "short signature";
  }
}

// Signatures that the group equation alone would let through: a key or an
// R of small order (here a signature by the neutral element verifies for
// every message, and one by a point of order 8 for one message in eight),
// and an S not reduced below the group order.
TEST(Ed25519Verify, RefusesSmallOrderPointsAndUnreducedScalars) {
  // neutral + zero forms a 64-byte signature whose first half is the neutral encoding and whose
  // second half, S, is all zeros.
  const std::string neutral = unhex("0100000000000000000000000000000000000000000000000000000000000000");
  const std::string zero(32, '\0');
  struct Case {
    const char* name;
    std::string key, msg, sig;
  } cases[] = {
      {"neutral key and R, S = 0", neutral, "any message", neutral + zero},
      {"neutral key with the sign bit of x set",
       unhex("0100000000000000000000000000000000000000000000000000000000000080"), "any message", neutral + zero},
      {"key of order 8, neutral R, S = 0",
       unhex("c7176a703d4dd84fba3c0b760d10670f2a2053fa2c39ccc64ec7fd7792ac037a"), "m0", neutral + zero},
      {"S plus the group order (RFC 8032 test 1)",
       unhex("d75a980182b10ab7d54bfed3c964073a0ee172f3daa62325af021a68f707511a"), "",
       unhex("e5564300c360ac729086e2cc806e828a84877f1eb8e5d974d873e065224901554c8c7872aa064e049dbb3013fbf29380d25bf"
             "5f0595bbe24655141438e7a101b")},
  };
  // Every case must be refused.
  for (const auto& c : cases) EXPECT_FALSE(ed25519Verify(keyOf(c.key), c.msg, c.sig)) << c.name;
}

// Each strict decoder takes its own alphabet and padding only, and no white
// space; the bits a short last group leaves over must be zero.
TEST(DecodeBase64, StrictForms) {
  using Decoder = errors::Result<std::string> (*)(std::string_view);
  // All three strict decoders share one signature, so a single table can mix them.
  struct Case {
    const char* name;
    Decoder decode;
    std::string text;
    bool ok;
  } cases[] = {
      {"raw-url", decodeBase64RawURL, "-_-_IQ", true},
      {"raw-url, padded", decodeBase64RawURL, "-_-_IQ==", false},
      {"raw-url, standard alphabet", decodeBase64RawURL, "+/+/IQ", false},
      {"raw-url, one digit left over", decodeBase64RawURL, "-_-_I", false},
      {"raw-url, left-over bits set", decodeBase64RawURL, "-_-_IR", false},
      {"raw-url, trailing newline", decodeBase64RawURL, "-_-_IQ\n", false},
      {"raw-url, inner space", decodeBase64RawURL, "-_-_ IQ", false},
      {"raw-url, empty", decodeBase64RawURL, "", true},
      {"url", decodeBase64URL, "-_-_IQ==", true},
      {"url, full groups", decodeBase64URL, "-_-_", true},
      {"url, padding missing", decodeBase64URL, "-_-_IQ", false},
      {"url, one = short", decodeBase64URL, "-_-_IQ=", false},
      {"url, one = too many", decodeBase64URL, "-_-_IGg==", false},
      {"url, padding after full group", decodeBase64URL, "-_-_=", false},
      {"url, left-over bits set", decodeBase64URL, "-_-_IGi=", false},
      {"std", decodeBase64Std, "+/+/IGg=", true},
      {"std, URL-safe alphabet", decodeBase64Std, "-_-_IGg=", false},
      {"std, leading space", decodeBase64Std, " +/+/IGg=", false},
      {"std, space after padding", decodeBase64Std, "+/+/IGg= ", false},
  };
  for (const auto& c : cases) EXPECT_EQ(c.decode(c.text).ok(), c.ok) << c.name;
  // Six digits carry 36 bits: 4 bytes plus 4 left-over bits. That is why "IR", which sets a
  // left-over bit, is refused. Five digits carry 30 bits, and the sixth digit cannot form a byte
  // alone.
  EXPECT_EQ(*decodeBase64RawURL("-_-_IQ"), "\xfb\xff\xbf!");
  EXPECT_EQ(*decodeBase64Std("+/+/IGg="), "\xfb\xff\xbf h");
  // Lengths 0 to 5 cover every remainder modulo 3, so every padding length is encoded and then
  // decoded back.
  for (std::string bytes : {"", "a", "ab", "abc", "abcd", "\xff\xfe\xfd\xfc\xfb"})
    EXPECT_EQ(*decodeBase64RawURL(encodeBase64RawURL(bytes)), bytes) << bytes;
  EXPECT_EQ(encodeBase64RawURL("\xfb\xff\xbf!"), "-_-_IQ");
}

// The four forms are tried in the order raw-url, url, raw-std, std, and the first that accepts the
// input wins. Input that mixes '-', '_' with '/', '+' fits none of them. Empty input is accepted.
TEST(DecodeBase64Lenient, AcceptsTheFourFormsInOrder) {
  // These six bytes fill exactly eight digits, and appending "!" needs the extra digits "IQ".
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

// bound appends the binding's bytes to the payload. The signature covers this joined text, and a
// missing binding adds nothing.
class EnvelopeTest : public ::testing::Test {
 protected:
  std::string sign(std::string_view message) { return signer_.sign(message); }
  std::string bound(const std::string& payload, const std::optional<Binding>& b) {
    std::string m = payload;
    if (b) m.append(reinterpret_cast<const char*>(b->data()), b->size());
    return m;
  }
  // A fixed seed gives the same key pair in every run.
  Signer signer_{{1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 16,
                  17, 18, 19, 20, 21, 22, 23, 24, 25, 26, 27, 28, 29, 30, 31, 32}};
  // pub_ is a reference into signer_. Since it is declared after signer_, it is initialised after
  // signer_ and lives exactly as long as the fixture.
  const PublicKey& pub_ = signer_.pub;
};

// One signature is made over the payload plus the good binding, and each case changes a single
// input. Any change to the state, port or version, a missing binding, an extra payload byte or a
// cut signature gives the same mismatch error. Decode failures name the field that failed, payload
// or sig.
TEST_F(EnvelopeTest, BindingAndForgeryTable) {
  const std::string payload = R"({"access_token":"at-secret","email":"a@b.c","expires_at":"2030-01-01T00:00:00Z"})";
  auto good = envelopeBinding("nonce", 50000, "1.2.3");
  ASSERT_TRUE(good);
  std::string sig = sign(bound(payload, good));
  auto b64 = [](const std::string& s) { return encodeBase64RawURL(s); };
  auto stdPadded = [](const std::string& s) {
    // The buffer holds 4 output characters for every 3 input bytes, rounded up, plus one byte for
    // the terminating NUL that EVP_EncodeBlock writes. For a 64-byte signature that is 4 × 22 + 1
    // = 89. The resize to the returned length drops the NUL.
    std::string out(4 * ((s.size() + 2) / 3) + 1, '\0');
    out.resize(static_cast<size_t>(EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                                   reinterpret_cast<const unsigned char*>(s.data()),
                                                   static_cast<int>(s.size()))));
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
      // No error text may contain the access token.
      EXPECT_EQ(r.error().Text().find("at-secret"), std::string::npos) << c.name;
    }
  }
}

// The cut payload is signed correctly, so the signature check passes and the failure comes from
// JSON parsing. The error carries a fixed prefix and never the payload text.
TEST_F(EnvelopeTest, PayloadThatIsNotJSONNeverQuotesIt) {
  std::string payload = "{\"access_token\":\"at-secret\",";  // cut short
  auto r = verifySignedEnvelope(encodeBase64RawURL(payload), encodeBase64RawURL(sign(payload)), std::nullopt, pub_);
  ASSERT_FALSE(r.ok());
  EXPECT_EQ(r.error().Text().rfind("login: unmarshal payload: ", 0), 0u) << r.error().Text();
  EXPECT_EQ(r.error().Text().find("at-secret"), std::string::npos);
}

// The test checks that port 0 with an empty version gives no binding, while port 5 with an empty
// version still gives one.
TEST(EnvelopeBinding, NoneOnlyWithoutPortAndVersion) {
  EXPECT_FALSE(envelopeBinding("n", 0, ""));
  auto withEmptyVersion = envelopeBinding("n", 5, "");
  ASSERT_TRUE(withEmptyVersion);
  // SHA-256 of "n|5|": the empty version still ends the text in "|".
  EXPECT_EQ(std::string(withEmptyVersion->begin(), withEmptyVersion->end()),
            unhex("349a2a05c6810396a7128b07cd7987ffae6783a374074d5cc8d7af9c434b9716"));
}

// Two generated nonces differ. Bind with port 0 returns the nonce unchanged. Bind with a port
// keeps the length at 43 and depends on the port. Verify refuses empty input and any change in
// length or content.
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
  // Swaps 'A' and 'B' so that the last character always differs from the original.
  other.back() = other.back() == 'A' ? 'B' : 'A';
  EXPECT_FALSE(Verify(other, *a));
}

}  // namespace
}  // namespace brinwex::login
