// The proxy settings as the environment gives them. The input is split at
// 0 bytes into HTTPS_PROXY, NO_PROXY and the host of an https:// request
// (its port taken from the host's length). A proxy address is parsed or
// refused without a message that holds a control character or anything
// before its last "@"; "*" at the end of NO_PROXY reaches every host; the
// choice for a request never fails but on the proxy address.
#include <cstdint>
#include <string>

#include "../check.hpp"
#include "cli/web/proxy.hpp"
#include "tui/sanitize.hpp"

using namespace brinwex;

namespace {

void checkShown(std::string_view text, bool hideUser) {
  FUZZ_CHECK(fuzz::ValidUTF8(text));
  FUZZ_CHECK(tui::Sanitize(text) == text);
  if (hideUser) FUZZ_CHECK(text.find("***@") != std::string_view::npos);
}

std::string_view field(std::string_view& rest) {
  const size_t cut = rest.find('\0');
  std::string_view f = rest.substr(0, cut);
  rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
  return f;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view rest = fuzz::Text(data, size);
  const std::string proxy(field(rest));
  const std::string noProxy(field(rest));
  const std::string host(rest);
  const int port = 1 + static_cast<int>(host.size() * 7919 % 65535);

  const bool hasAt = proxy.find('@') != std::string::npos;
  auto p = web::ParseProxy(proxy);
  if (p) {
    checkShown(p->Redacted(), p->hasUserinfo);
    FUZZ_CHECK(p->port >= 0 && p->port <= 65535);
    FUZZ_CHECK(!p->host.empty());
  } else if (p.error().Text().rfind("proxy ", 0) == 0) {
    checkShown(p.error().Text(), hasAt);
  } else {
    checkShown(p.error().Text(), false);
  }

  const bool direct = web::BypassesProxy(noProxy, host, port);
  FUZZ_CHECK(web::BypassesProxy(noProxy + ",*", host, port));
  FUZZ_CHECK(web::BypassesProxy("*," + noProxy, host, port));
  if (direct) FUZZ_CHECK(web::BypassesProxy(noProxy + ",no.such.test", host, port));

  if (auto target = web::Parse("https://" + host + "/")) {
    auto chosen = web::ProxyFor(web::ProxySettings{proxy, noProxy}, *target);
    if (!chosen) FUZZ_CHECK(!p);
    if (chosen && chosen->has_value())
      FUZZ_CHECK(p && !web::BypassesProxy(noProxy, target->host, target->PortNumber()));
  }
  return 0;
}
