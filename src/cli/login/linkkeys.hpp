// The backend's link-signing keys: LinkKeyFetcher downloads the key set
// from "/.well-known/brinwex-link-keys", validates it whole and caches it
// for the answer's "max-age" (300 s without one); an expired set is
// refreshed on look-up and served stale when the refresh fails.
// BackendPubkey hands the sign-in the primary key (or a key fixed at build
// time). Every failure is an error returned to the caller.
#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <memory>
#include <shared_mutex>
#include <string>

#include "cli/login/envelope.hpp"
#include "cli/web/http.hpp"
#include "core/base/context.hpp"
#include "core/errors/error.hpp"
#include "core/logging/logger.hpp"

namespace brinwex::login {

extern const errors::Sentinel ErrKeyCacheUnpopulated;  // "login: link-key cache unpopulated"
extern const errors::Sentinel ErrUnknownKid;           // "login: unknown kid"

// Fixed at build time (BRINWEX_BACKEND_PUBKEY_DEFAULT); empty in the standard build.
extern const char* const BackendPubkeyDefault;

struct KeyCache {
  std::string primary;
  std::map<std::string, PublicKey> keys;
  std::chrono::system_clock::time_point expiresAt;
};

class LinkKeyFetcher {
 public:
  using Option = std::function<void(LinkKeyFetcher&)>;
  using NowFunc = std::function<std::chrono::system_clock::time_point()>;

  // Fetches, validates and replaces the cache; a failure leaves it as it was.
  errors::Error FetchAndUpdate(const base::Context& ctx);
  // The key of kid, or of the primary id when kid is empty.
  errors::Result<PublicKey> Lookup(const std::string& kid);

  // Options for NewLinkKeyFetcher.
  static Option WithClock(NowFunc now);
  static Option WithTTL(std::chrono::seconds ttl);
  static Option WithLogger(logging::Logger logger);
  static Option WithClient(web::ClientOptions client);

  const std::string& baseURL() const { return baseURL_; }
  std::chrono::seconds ttl() const { return ttl_; }

 private:
  friend std::shared_ptr<LinkKeyFetcher> NewLinkKeyFetcher(std::string base, std::vector<Option> opts);
  LinkKeyFetcher() = default;

  web::ClientOptions client_;
  std::string baseURL_;
  std::chrono::seconds ttl_{300};
  logging::Logger logger_;
  NowFunc now_;
  std::shared_mutex mu_;
  std::shared_ptr<const KeyCache> cache_;
};

std::shared_ptr<LinkKeyFetcher> NewLinkKeyFetcher(std::string base, std::vector<LinkKeyFetcher::Option> opts = {});

// The process-wide fetcher over BackendBaseURL(), created on the first call.
std::shared_ptr<LinkKeyFetcher> GlobalFetcher();

// TLS handshake 5 s, response headers 15 s, whole request 15 s, body 1 MiB.
web::ClientOptions defaultFetcherClient();

// The "max-age=" of a Cache-Control header when above 0, at most a year;
// else fallback.
std::chrono::seconds parseCacheTTL(std::string_view header, std::chrono::seconds fallback);

// The key that verifies sign-in envelopes.
errors::Result<PublicKey> BackendPubkey();
// BackendPubkey over a given build-time key and fetcher (for tests).
errors::Result<PublicKey> backendPubkeyFrom(std::string_view builtIn, LinkKeyFetcher& fetcher);

}  // namespace brinwex::login
