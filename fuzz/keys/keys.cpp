// tui::KeyDecoder: any bytes decode (fed at once or in pieces of any size)
// into keys with a known name and pastes no longer than kMaxPaste, the
// same keys however the bytes were split between reads. The first byte
// chooses the size of the pieces.
#include <cstdint>
#include <set>
#include <string>
#include <vector>

#include "../check.hpp"
#include "tui/keys.hpp"

using namespace brinwex;

namespace {

// A character as typed: one printable ASCII byte or one UTF-8 character
// that is not a control.
bool Character(std::string_view s) {
  if (s.size() == 1) return s[0] >= 0x20 && s[0] < 0x7f;
  if (s.size() < 2 || s.size() > 4 || !fuzz::ValidUTF8(s)) return false;
  const auto lead = static_cast<unsigned char>(s[0]);
  const std::size_t n = lead >= 0xf0 ? 4 : lead >= 0xe0 ? 3 : 2;
  return n == s.size() && !(lead == 0xc2 && static_cast<unsigned char>(s[1]) <= 0x9f);
}

bool KnownName(std::string_view name) {
  static const auto* table = [] {
    auto* names = new std::set<std::string, std::less<>>{"esc"};
    for (const auto& k : tui::KeyTable()) names->insert(k.name);
    return names;
  }();
  if (name.rfind("alt+", 0) == 0 && name.size() > 4) {
    const std::string_view rest = name.substr(4);
    if (rest == "[" || rest == "O" || Character(rest) || table->count(rest) > 0) return true;
  }
  return Character(name) || table->count(name) > 0;
}

std::vector<std::string> Check(const std::vector<tui::Msg>& events) {
  std::vector<std::string> out;
  for (const auto& e : events) {
    if (const auto* k = e.Get<tui::KeyMsg>()) {
      if (!KnownName(k->key)) std::fprintf(stderr, "unknown key name: %s\n", k->key.c_str());
      FUZZ_CHECK(KnownName(k->key));
      out.push_back(k->key);
    } else if (const auto* p = e.Get<tui::PasteMsg>()) {
      FUZZ_CHECK(p->text.size() <= tui::kMaxPaste);
      out.push_back("paste:" + p->text + (p->truncated ? "…" : ""));
    } else {
      FUZZ_CHECK(!"an event that is neither a key nor a paste");
    }
  }
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size == 0) return 0;
  const std::size_t piece = 1 + data[0] % 16;
  const std::string_view bytes = fuzz::Text(data + 1, size - 1);

  const std::vector<std::string> whole = Check(tui::DecodeKeys(bytes));

  tui::KeyDecoder d;
  std::vector<std::string> pieces;
  for (std::size_t i = 0; i < bytes.size(); i += piece) {
    for (auto& k : Check(d.Feed(bytes.substr(i, piece)))) pieces.push_back(std::move(k));
  }
  for (auto& k : Check(d.Flush())) pieces.push_back(std::move(k));
  FUZZ_CHECK(!d.Pending());
  FUZZ_CHECK(pieces == whole);
  return 0;
}
