// The settings of one browser sign-in (Options, passed by value: Run
// works on its own copy) and their defaults.
#pragma once

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>

#include "cli/login/envelope.hpp"

namespace brinwex::login {

struct Options {
  // What the callback's "state" query key must be; when empty, Run sets
  // it to Bind(Nonce, bound port).
  std::string State;
  // The one-time value of this sign-in; required.
  std::string Nonce;
  // The sign-in page.
  std::string RedirectURL;
  // Verifies the envelopes.
  PublicKey BackendPubkey{};
  std::chrono::nanoseconds Timeout{0};
  uint16_t PortLow = 0;
  uint16_t PortHigh = 0;
  // The port actually bound; set by Run.
  uint16_t LoopbackPort = 0;
  // The build version: sent to the page and bound into the signature.
  std::string ClientVersion;
  // Receives the browser URL as messages show it (user information
  // hidden: web::ShownAddress) before the browser is opened.
  std::function<void(const std::string&)> OnURL;

  // Port range 49152-65535 unless a proper one is given, timeout 300 s
  // when not positive, the sign-in page from DefaultSignInPage().
  void applyDefaults();
};

}  // namespace brinwex::login
