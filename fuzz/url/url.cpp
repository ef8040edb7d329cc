// The URL parser and what is built on it, fed an address as the
// environment or a redirect's Location could name it. An address that
// parses holds no control character, and the path and query it would send
// hold no byte that could end a request line. How an address is shown
// never holds a control character, nor anything before its last "@". A
// query survives encode -> parse.
#include <cstdint>
#include <string>

#include "../check.hpp"
#include "cli/web/url.hpp"
#include "tui/sanitize.hpp"

using namespace brinwex;

namespace {

bool noControl(std::string_view s) {
  for (unsigned char c : s)
    if (c < 0x20 || c == 0x7f) return false;
  return true;
}

bool sendable(std::string_view s) {
  for (unsigned char c : s)
    if (c <= 0x20 || c >= 0x7f) return false;
  return true;
}

void checkParsed(const web::URL& u) {
  for (const std::string* part : {&u.scheme, &u.userinfo, &u.host, &u.port, &u.path, &u.rawQuery, &u.fragment})
    FUZZ_CHECK(noControl(*part));
  FUZZ_CHECK(sendable(web::EscapeForRequest(u.path)));
  FUZZ_CHECK(sendable(web::EscapeForRequest(u.rawQuery)));
}

void checkShown(std::string_view address, bool originOnly) {
  const std::string shown = web::ShownAddress(address, originOnly);
  // Sanitized text is left as it is by the sanitizer; anything it would
  // change could steer a terminal.
  FUZZ_CHECK(fuzz::ValidUTF8(shown));
  FUZZ_CHECK(tui::Sanitize(shown) == shown);
  // User information is hidden: inside the authority of an address that
  // parses, up to the last "@" of one that does not.
  const auto parsed = web::Parse(address);
  const bool hasUserinfo = parsed ? !parsed->userinfo.empty() : address.find('@') != std::string_view::npos;
  if (hasUserinfo) FUZZ_CHECK(shown.find("***@") != std::string::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const std::string_view text = fuzz::Text(data, size);
  checkShown(text, false);
  checkShown(text, true);

  if (auto u = web::Parse(text)) {
    checkParsed(*u);
    FUZZ_CHECK(noControl(u->String()));
    (void)u->PortNumber();
    (void)web::IsLoopbackHost(u->host);
    (void)web::CheckSecureAddress("backend base URL", text);
  }

  static const web::URL base = *web::Parse("https://api.example.com:8443/v1/cli/claim?x=1");
  if (auto r = web::ResolveReference(base, text)) {
    checkParsed(*r);
    FUZZ_CHECK(!r->hasFragment);
  }

  const web::Values v = web::ParseQuery(text);
  FUZZ_CHECK(web::ParseQuery(web::EncodeQuery(v)) == v);
  if (auto plain = web::QueryUnescape(text)) FUZZ_CHECK(*web::QueryUnescape(web::QueryEscape(*plain)) == *plain);
  return 0;
}
