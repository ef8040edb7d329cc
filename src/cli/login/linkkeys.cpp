/*
 * Fetches the backend's Ed25519 link keys from a well-known path, caches them, and supplies the
 * key that sign-in envelopes are checked against. FetchAndUpdate builds a complete new cache
 * outside the lock and only swaps the pointer under it. Lookup takes a snapshot and refreshes it
 * when it has expired, serving the old keys if the refresh fails. BackendPubkey prefers a key
 * compiled in through BRINWEX_BACKEND_PUBKEY_DEFAULT. Without one it asks the process-wide
 * fetcher, fetching once when the cache is still empty.
 */
#include "cli/login/linkkeys.hpp"

#include <algorithm>
#include <mutex>
#include <set>

#include "cli/login/endpoints.hpp"
#include "cli/web/url.hpp"
#include "core/base/text.hpp"
#include "tui/sanitize.hpp"

#ifndef BRINWEX_BACKEND_PUBKEY_DEFAULT
// With the default left empty, backendPubkeyFrom takes its key from the fetched set instead.
#define BRINWEX_BACKEND_PUBKEY_DEFAULT ""
#endif

namespace brinwex::login {

using errors::Error;

constinit const errors::Sentinel ErrKeyCacheUnpopulated{"login: link-key cache unpopulated"};
constinit const errors::Sentinel ErrUnknownKid{"login: unknown kid"};
const char* const BackendPubkeyDefault = BRINWEX_BACKEND_PUBKEY_DEFAULT;

namespace {

constexpr char kWellKnownPath[] = "/.well-known/brinwex-link-keys";
// The time limit for a refresh started from Lookup or for the first fetch in backendPubkeyFrom.
constexpr auto kRefreshLimit = std::chrono::seconds(15);
// The longest lifetime a key set is kept: the expiry, now plus the
// lifetime in the clock's nanoseconds, must not overflow.
constexpr std::chrono::seconds kMaxTTL = std::chrono::hours(24 * 365);

// One key as the backend lists it: its id, algorithm name and base64 key text.
struct LinkKeyEntry {
  std::string Kid, Alg, Key;
};
struct LinkKeysResponse {
  std::vector<LinkKeyEntry> Keys;
  std::string Primary;
};

}  // namespace
}  // namespace brinwex::login

namespace brinwex::types {
template <>
struct JSONRecord<login::LinkKeyEntry> {
  static constexpr std::string_view kName = "linkKeyEntry";
  static constexpr auto Members() {
    using R = login::LinkKeyEntry;
    // Maps the JSON names "kid", "alg" and "key" onto the entry's fields.
    return std::tuple{Field("kid", &R::Kid), Field("alg", &R::Alg), Field("key", &R::Key)};
  }
};
template <>
struct JSONRecord<login::LinkKeysResponse> {
  static constexpr std::string_view kName = "linkKeysResponse";
  static constexpr auto Members() {
    using R = login::LinkKeysResponse;
    return std::tuple{Field("keys", &R::Keys), Field("primary", &R::Primary)};
  }
};
}  // namespace brinwex::types

namespace brinwex::login {

namespace {

// The first JSON value of text: its end, found by matching brackets and
// strings, so that anything after the value is ignored.
size_t firstValueEnd(std::string_view text) {
  size_t i = 0;
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) i++;
  // Text that does not start with an object or array is passed to the decoder whole.
  if (i == text.size() || (text[i] != '{' && text[i] != '[')) return text.size();
  int depth = 0;
  bool inString = false;
  for (; i < text.size(); i++) {
    char c = text[i];
    if (inString) {
      // Skips the escaped character, so an escaped quote does not end the string.
      if (c == '\\') {
        i++;
      } else if (c == '"') {
        inString = false;
      }
      continue;
    }
    // Brackets inside strings are never counted. Example: `{"a":"}"} junk` ends just after the
    // second '}'.
    if (c == '"') inString = true;
    if (c == '{' || c == '[') depth++;
    if (c == '}' || c == ']') {
      if (--depth == 0) return i + 1;
    }
  }
  return text.size();
}

}  // namespace

// Caps for the key request: 5 s for the handshake, 15 s for the response headers and overall, and
// a 1 MiB body.
web::ClientOptions defaultFetcherClient() {
  web::ClientOptions c;
  c.handshake = std::chrono::seconds(5);
  c.responseHeaders = std::chrono::seconds(15);
  c.total = std::chrono::seconds(15);
  c.maxBody = 1 << 20;
  return c;
}

// Options run after the defaults are set, so each one overrides them.
std::shared_ptr<LinkKeyFetcher> NewLinkKeyFetcher(std::string base, std::vector<LinkKeyFetcher::Option> opts) {
  std::shared_ptr<LinkKeyFetcher> f(new LinkKeyFetcher());
  f->client_ = defaultFetcherClient();
  while (!base.empty() && base.back() == '/') base.pop_back();
  f->baseURL_ = std::move(base);
  f->logger_ = logging::Default().With({{"subsystem", "link-key-fetcher"}});
  f->now_ = [] { return std::chrono::system_clock::now(); };
  for (auto& o : opts) o(*f);
  return f;
}

LinkKeyFetcher::Option LinkKeyFetcher::WithClock(NowFunc now) {
  return [now = std::move(now)](LinkKeyFetcher& f) { f.now_ = now; };
}
LinkKeyFetcher::Option LinkKeyFetcher::WithTTL(std::chrono::seconds ttl) {
  return [ttl](LinkKeyFetcher& f) { f.ttl_ = ttl; };
}
LinkKeyFetcher::Option LinkKeyFetcher::WithLogger(logging::Logger logger) {
  return [logger = std::move(logger)](LinkKeyFetcher& f) { f.logger_ = logger; };
}
LinkKeyFetcher::Option LinkKeyFetcher::WithClient(web::ClientOptions client) {
  return [client](LinkKeyFetcher& f) { f.client_ = client; };
}

// Built on first call from BackendBaseURL, so later changes to the variable are not seen. The
// shared_ptr is deliberately never deleted, so static destruction at exit cannot destroy it while
// something still uses it.
std::shared_ptr<LinkKeyFetcher> GlobalFetcher() {
  static std::mutex mu;
  static std::shared_ptr<LinkKeyFetcher>* global = nullptr;  // never destroyed: may be used at exit
  std::lock_guard<std::mutex> g(mu);
  if (!global) global = new std::shared_ptr<LinkKeyFetcher>(NewLinkKeyFetcher(BackendBaseURL()));
  return *global;
}

// Only the first "max-age=" directive counts, and a malformed one returns the fallback without
// trying later ones. The match is case-sensitive. Examples: "no-cache, max-age=300" gives 300 s;
// "max-age=0" or "max-age=-5" gives the fallback; anything above a year is capped at kMaxTTL.
std::chrono::seconds parseCacheTTL(std::string_view header, std::chrono::seconds fallback) {
  if (header.empty()) return fallback;
  while (!header.empty()) {
    size_t comma = header.find(',');
    std::string_view part = header.substr(0, comma);
    header = comma == std::string_view::npos ? std::string_view() : header.substr(comma + 1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.front()))) part.remove_prefix(1);
    while (!part.empty() && std::isspace(static_cast<unsigned char>(part.back()))) part.remove_suffix(1);
    if (part.substr(0, 8) != "max-age=") continue;
    std::string_view num = part.substr(8);
    size_t i = (!num.empty() && (num[0] == '-' || num[0] == '+')) ? 1 : 0;
    // Capping the text at 18 characters keeps stoll within the range of long long.
    if (i == num.size() || num.size() > 18) return fallback;
    for (size_t k = i; k < num.size(); k++)
      if (num[k] < '0' || num[k] > '9') return fallback;
    long long v = std::stoll(std::string(num));
    if (v <= 0) return fallback;
    return std::min(std::chrono::seconds(v), kMaxTTL);
  }
  return fallback;
}

Error LinkKeyFetcher::FetchAndUpdate(const base::Context& ctx) {
  const std::string prefix = "link-key-fetcher: ";
  // The address is checked on every fetch, since the base may come from the environment.
  if (auto err = web::CheckSecureAddress("backend base URL", baseURL_)) return Error::Wrap("link-key-fetcher", err);
  web::Request req;
  req.method = "GET";
  req.url = baseURL_ + kWellKnownPath;
  req.headers.emplace_back("Accept", "application/json");
  auto resp = web::Do(ctx, req, client_);
  if (!resp) return Error::Wrap(prefix + "request", resp.error());
  if (resp->status != 200) return Error::New(prefix + "status " + std::to_string(resp->status));
  std::string_view body = resp->body;
  // Only the first JSON value is decoded, so bytes after it are ignored.
  auto doc = types::Decode<LinkKeysResponse>(body.substr(0, firstValueEnd(body)));
  if (!doc) return Error::Wrap(prefix + "decode", doc.error());
  if (doc->Keys.empty()) return Error::New(prefix + "response keys array empty");
  if (doc->Primary.empty()) return Error::New(prefix + "response primary empty");
  auto next = std::make_shared<KeyCache>();
  for (const auto& e : doc->Keys) {
    // Any bad entry fails the whole fetch, and the cache in place stays.
    if (e.Kid.empty()) return Error::New(prefix + "entry has empty kid");
    // The id is the backend's text and reaches the terminal in these errors.
    const std::string kid = prefix + "kid=" + tui::Sanitize(e.Kid);
    if (e.Alg != "Ed25519") return Error::New(kid + " unsupported alg " + base::Quote(e.Alg));
    auto key = decodeBase64RawURL(e.Key);
    if (!key) return Error::Wrap(kid + " decode", key.error());
    if (key->size() != 32) return Error::New(kid + " key " + std::to_string(key->size()) + " bytes; want 32");
    PublicKey k{};
    std::copy(key->begin(), key->end(), k.begin());
    // When two entries share a kid, the later one wins.
    next->keys[e.Kid] = k;
  }
  if (!next->keys.count(doc->Primary))
    return Error::New(prefix + "primary kid " + base::Quote(doc->Primary) + " absent from keys");
  next->primary = doc->Primary;
  // Uses the max-age from Cache-Control, or ttl_ when there is none.
  auto ttl = parseCacheTTL(resp->Header("Cache-Control"), ttl_);
  next->expiresAt = now_() + ttl;
  size_t count = next->keys.size();
  {
    // Readers that already hold the old snapshot keep it alive through their shared_ptr.
    std::unique_lock<std::shared_mutex> g(mu_);
    cache_ = std::move(next);
  }
  logger_.Info("link-key-fetcher: loaded keys", {{"count", static_cast<long long>(count)},
                                                 {"primary", doc->Primary},
                                                 {"ttl", std::chrono::duration_cast<std::chrono::nanoseconds>(ttl)}});
  return {};
}

errors::Result<PublicKey> LinkKeyFetcher::Lookup(const std::string& kid) {
  std::shared_ptr<const KeyCache> c;
  {
    std::shared_lock<std::shared_mutex> g(mu_);
    c = cache_;
  }
  if (!c) return ErrKeyCacheUnpopulated;
  // An expired cache is refreshed synchronously for up to 15 s. Concurrent lookups may each start
  // a refresh. If the refresh fails, the stale keys still answer.
  if (now_() > c->expiresAt) {
    auto ctx = base::Context::WithTimeout(base::Context::Background(), kRefreshLimit);
    if (auto err = FetchAndUpdate(ctx)) {
      logger_.Warn("link-key-fetcher: stale cache served (refresh failed)", {{"err", err.Text()}});
    } else {
      std::shared_lock<std::shared_mutex> g(mu_);
      c = cache_;
    }
  }
  // An empty kid asks for the primary key.
  const std::string& id = kid.empty() ? c->primary : kid;
  auto it = c->keys.find(id);
  // An empty kid reports ErrKeyCacheUnpopulated, and a named one reports ErrUnknownKid.
  if (it == c->keys.end()) return kid.empty() ? ErrKeyCacheUnpopulated : ErrUnknownKid;
  return it->second;
}

// A built-in key is decoded as unpadded URL-safe base64, then as padded standard base64, and must
// be 32 bytes. When a built-in key is present, no fetch is made.
errors::Result<PublicKey> backendPubkeyFrom(std::string_view builtIn, LinkKeyFetcher& fetcher) {
  if (!builtIn.empty()) {
    auto raw = decodeBase64RawURL(builtIn);
    if (!raw) {
      raw = decodeBase64Std(builtIn);
      if (!raw) return Error::Wrap("login: BackendPubkeyDefault: decode base64", raw.error());
    }
    if (raw->size() != 32)
      return Error::New("login: BackendPubkeyDefault: " + std::to_string(raw->size()) + " bytes, want 32");
    PublicKey k{};
    std::copy(raw->begin(), raw->end(), k.begin());
    return k;
  }
  auto key = fetcher.Lookup("");
  // On first use the cache is empty: fetch once, then look again. Any other lookup error is
  // returned wrapped.
  if (!key && errors::Is(key.error(), ErrKeyCacheUnpopulated)) {
    auto ctx = base::Context::WithTimeout(base::Context::Background(), kRefreshLimit);
    if (auto err = fetcher.FetchAndUpdate(ctx)) return Error::Wrap("login: BackendPubkey: first-fetch", err);
    key = fetcher.Lookup("");
  }
  if (!key) return Error::Wrap("login: BackendPubkey", key.error());
  return *key;
}

// Uses the compiled-in default together with the process-wide fetcher.
errors::Result<PublicKey> BackendPubkey() { return backendPubkeyFrom(BackendPubkeyDefault, *GlobalFetcher()); }

}  // namespace brinwex::login
