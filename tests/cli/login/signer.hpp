// An Ed25519 key pair made from a 32-byte seed (RFC 8032): the tests' stand-in
// for the sign-in page's key, signing what the page would sign.
#pragma once

#include <gtest/gtest.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <string>
#include <string_view>

#include "cli/login/envelope.hpp"

namespace brinwex::login {

class Signer {
 public:
  explicit Signer(const std::array<uint8_t, 32>& seed)
      : key_(EVP_PKEY_new_raw_private_key(EVP_PKEY_ED25519, nullptr, seed.data(), seed.size()), &EVP_PKEY_free) {
    EXPECT_TRUE(key_);
    size_t len = pub.size();
    EXPECT_EQ(EVP_PKEY_get_raw_public_key(key_.get(), pub.data(), &len), 1);
  }

  std::string sign(std::string_view message) const {
    std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> ctx(EVP_MD_CTX_new(), &EVP_MD_CTX_free);
    std::string sig(64, '\0');
    size_t len = sig.size();
    EXPECT_EQ(EVP_DigestSignInit(ctx.get(), nullptr, nullptr, nullptr, key_.get()), 1);
    EXPECT_EQ(EVP_DigestSign(ctx.get(), reinterpret_cast<unsigned char*>(sig.data()), &len,
                             reinterpret_cast<const unsigned char*>(message.data()), message.size()),
              1);
    return sig;
  }

  PublicKey pub{};

 private:
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key_{nullptr, &EVP_PKEY_free};
};

}  // namespace brinwex::login
