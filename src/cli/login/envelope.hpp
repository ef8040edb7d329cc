// The check of a signed sign-in envelope, shared by the loopback callback,
// the paste sign-in and the fixture replay: lenient base64 of payload and
// signature, pure Ed25519 (RFC 8032) over the payload bytes followed by the
// optional 32-byte binding of nonce, port and client version, then the
// payload's JSON. Errors never quote the payload, the signature or a token.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "cli/login/payload.hpp"
#include "core/errors/error.hpp"

namespace brinwex::login {

using PublicKey = std::array<uint8_t, 32>;
using Binding = std::array<uint8_t, 32>;

// Readies OpenSSL's crypto once, with its built-in defaults; false when it
// cannot start.
bool cryptoReady();

// URL-safe unpadded, URL-safe padded, standard unpadded, standard padded:
// the first that decodes the whole text wins. Error:
// "base64: no encoding (raw-url, url, raw-std, std) accepted input".
errors::Result<std::string> decodeBase64Lenient(std::string_view text);
// Unpadded URL-safe base64 (and its strict decoder).
std::string encodeBase64RawURL(std::string_view bytes);
errors::Result<std::string> decodeBase64RawURL(std::string_view text);
// Padded URL-safe and padded standard decoders.
errors::Result<std::string> decodeBase64URL(std::string_view text);
errors::Result<std::string> decodeBase64Std(std::string_view text);

// SHA-256 of bytes; none when OpenSSL cannot make it.
std::optional<Binding> sha256(std::string_view bytes);

// SHA-256 of nonce "|" port "|" version; none when port is 0 and version empty.
std::optional<Binding> envelopeBinding(std::string_view nonce, uint16_t port, std::string_view version);

// Pure Ed25519 over message with key; false for a signature that is not 64 bytes.
bool ed25519Verify(const PublicKey& key, std::string_view message, std::string_view signature);

// Decodes and checks one envelope and returns its payload.
errors::Result<LoginPayload> verifySignedEnvelope(std::string_view payload, std::string_view sig,
                                                  const std::optional<Binding>& binding, const PublicKey& key);

// Parses the JSON of a SignedEnvelope.
errors::Result<SignedEnvelope> parseSignedEnvelope(std::string_view json);

}  // namespace brinwex::login
