#include "tui/keys.hpp"

#include <algorithm>
#include <string>
#include <unordered_map>

namespace brinwex::tui {
namespace {

constexpr char kEsc = '\x1b';
// An escape sequence longer than this without its final byte is garbage.
constexpr size_t kMaxSequence = 64;

std::vector<KeySequence> BuildKeyTable() {
  std::vector<KeySequence> t;
  auto add = [&t](std::string bytes, std::string name) { t.push_back({std::move(bytes), std::move(name)}); };

  // Control bytes.
  add(std::string(1, '\0'), "ctrl+@");
  for (char c = 'a'; c <= 'z'; ++c) {
    char byte = static_cast<char>(c - 'a' + 1);
    std::string name = std::string("ctrl+") + c;
    if (byte == '\b') name = "backspace";
    if (byte == '\t') name = "tab";
    if (byte == '\n' || byte == '\r') name = "enter";
    add(std::string(1, byte), name);
  }
  add("\x1c", "ctrl+\\");
  add("\x1d", "ctrl+]");
  add("\x1e", "ctrl+^");
  add("\x1f", "ctrl+_");
  add("\x7f", "backspace");

  // Cursor and editing keys, plain.
  const struct {
    char final;
    const char* name;
  } letters[] = {{'A', "up"}, {'B', "down"}, {'C', "right"}, {'D', "left"}, {'H', "home"}, {'F', "end"}};
  for (const auto& l : letters) {
    add(std::string("\x1b[") + l.final, l.name);  // normal cursor mode
    add(std::string("\x1bO") + l.final, l.name);  // application cursor mode
  }
  add("\x1b[Z", "shift+tab");
  const struct {
    int code;
    const char* name;
  } tildes[] = {{1, "home"}, {2, "insert"}, {3, "delete"}, {4, "end"},  {5, "pgup"}, {6, "pgdown"}, {7, "home"},
                {8, "end"},  {11, "f1"},    {12, "f2"},    {13, "f3"},  {14, "f4"},  {15, "f5"},    {17, "f6"},
                {18, "f7"},  {19, "f8"},    {20, "f9"},    {21, "f10"}, {23, "f11"}, {24, "f12"}};
  for (const auto& k : tildes) add("\x1b[" + std::to_string(k.code) + "~", k.name);
  add("\x1bOP", "f1");
  add("\x1bOQ", "f2");
  add("\x1bOR", "f3");
  add("\x1bOS", "f4");
  // Linux console function keys.
  add("\x1b[[A", "f1");
  add("\x1b[[B", "f2");
  add("\x1b[[C", "f3");
  add("\x1b[[D", "f4");
  add("\x1b[[E", "f5");

  // xterm's modifier parameter: 1 + (shift 1 | alt 2 | ctrl 4).
  const char* mods[] = {"shift+", "alt+", "alt+shift+", "ctrl+", "ctrl+shift+", "alt+ctrl+", "alt+ctrl+shift+"};
  for (int m = 2; m <= 8; ++m) {
    const std::string prefix = mods[m - 2];
    for (const auto& l : letters) add("\x1b[1;" + std::to_string(m) + l.final, prefix + l.name);
    for (int code : {2, 3, 5, 6}) {
      const char* name = code == 2 ? "insert" : code == 3 ? "delete" : code == 5 ? "pgup" : "pgdown";
      add("\x1b[" + std::to_string(code) + ";" + std::to_string(m) + "~", prefix + name);
    }
  }
  return t;
}

const std::unordered_map<std::string, std::string>& Lookup() {
  static const auto* m = [] {
    auto* out = new std::unordered_map<std::string, std::string>();
    for (const auto& k : KeyTable()) out->emplace(k.bytes, k.name);
    return out;
  }();
  return *m;
}

enum class Kind { kKey, kDrop, kIncomplete, kPasteStart, kOverlong };
struct Step {
  Kind kind;
  size_t len = 0;
  std::string name;
};

Step Key(size_t len, std::string name) { return {Kind::kKey, len, std::move(name)}; }
Step Drop(size_t len) { return {Kind::kDrop, len, {}}; }
Step Incomplete() { return {Kind::kIncomplete, 0, {}}; }

// The markers around a paste in bracketed paste mode.
constexpr std::string_view kPasteStart = "\x1b[200~";
constexpr std::string_view kPasteEnd = "\x1b[201~";

// A complete escape sequence of length n: its key, a paste's start, or
// dropped when unknown.
Step Sequence(std::string_view s, size_t n) {
  if (s.substr(0, n) == kPasteStart) return {Kind::kPasteStart, n, {}};
  const auto& m = Lookup();
  auto it = m.find(std::string(s.substr(0, n)));
  if (it == m.end()) return Drop(n);
  return Key(n, it->second);
}

Step DecodeUtf8(std::string_view s, bool final) {
  const auto b = static_cast<unsigned char>(s[0]);
  size_t n = 0;
  char32_t cp = 0;
  char32_t min = 0;
  if (b >= 0xC2 && b <= 0xDF) {
    n = 2, cp = b & 0x1F, min = 0x80;
  } else if (b >= 0xE0 && b <= 0xEF) {
    n = 3, cp = b & 0x0F, min = 0x800;
  } else if (b >= 0xF0 && b <= 0xF4) {
    n = 4, cp = b & 0x07, min = 0x10000;
  } else {
    return Drop(1);  // stray continuation byte or invalid lead byte
  }
  for (size_t i = 1; i < n; ++i) {
    if (i >= s.size()) return final ? Drop(s.size()) : Incomplete();
    const auto c = static_cast<unsigned char>(s[i]);
    if ((c & 0xC0) != 0x80) return Drop(i);
    cp = (cp << 6) | (c & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return Drop(n);
  if (cp >= 0x80 && cp <= 0x9F) return Drop(n);  // C1 controls are not characters
  return Key(n, std::string(s.substr(0, n)));
}

// A key that is not an escape sequence: a control byte, a printable
// character or a UTF-8 character.
Step DecodePlain(std::string_view s, bool final) {
  const auto b = static_cast<unsigned char>(s[0]);
  if (b < 0x20 || b == 0x7F) return Sequence(s, 1);
  if (b < 0x7F) return Key(1, std::string(1, static_cast<char>(b)));
  return DecodeUtf8(s, final);
}

// An escape sequence introduced by s[0] == ESC. Nested: s follows another
// ESC, which makes whatever this is "alt+"; an ESC there is a lone "esc"
// unless a "[" or "O" sequence follows. ESC ESC is "alt+esc" before a third
// ESC or a pause, and before any other key the first ESC is a lone "esc"
// and the second makes the key alt+: a run of ESC bytes is decoded two at a
// time, never by looking beyond the byte after the pair.
Step DecodeEscape(std::string_view s, bool final, bool nested) {
  if (s.size() == 1) return final ? Key(1, "esc") : Incomplete();
  const char c = s[1];
  if (c == 'O') {
    if (s.size() < 3) return final ? Key(2, "alt+O") : Incomplete();
    const auto f = static_cast<unsigned char>(s[2]);
    if (f < 0x40 || f > 0x7E) return Key(2, "alt+O");
    return Sequence(s, 3);
  }
  if (c == '[') {
    if (s.size() < 3) return final ? Key(2, "alt+[") : Incomplete();
    if (s[2] == '[') {  // Linux console: ESC [ [ letter
      if (s.size() < 4) return final ? Drop(3) : Incomplete();
      const auto f = static_cast<unsigned char>(s[3]);
      if (f < 0x40 || f > 0x7E) return Drop(3);  // broken off: drop what came before it
      return Sequence(s, 4);
    }
    size_t i = 2;
    while (i < s.size() && i <= kMaxSequence && s[i] >= 0x30 && s[i] <= 0x3F) ++i;  // parameters
    while (i < s.size() && i <= kMaxSequence && s[i] >= 0x20 && s[i] <= 0x2F) ++i;  // intermediates
    if (i > kMaxSequence) return {Kind::kOverlong, i, {}};  // longer than any real one: dropped to its end
    if (i == s.size()) return final ? Drop(i) : Incomplete();
    const auto f = static_cast<unsigned char>(s[i]);
    if (f >= 0x40 && f <= 0x7E) return Sequence(s, i + 1);
    return Drop(i);  // broken off by a control byte: drop what came before it
  }
  if (nested) return Key(1, "esc");
  if (c == kEsc && s.size() > 2 && s[2] != '[' && s[2] != 'O' && s[2] != kEsc) return Key(1, "esc");
  // ESC before any other key is that key with alt held.
  Step inner = c == kEsc ? DecodeEscape(s.substr(1), final, true) : DecodePlain(s.substr(1), final);
  if (inner.kind == Kind::kIncomplete) return inner;
  if (inner.kind == Kind::kPasteStart || inner.kind == Kind::kOverlong) return {inner.kind, inner.len + 1, {}};
  if (inner.kind == Kind::kDrop) return Drop(inner.len + 1);
  if (inner.name.rfind("alt+", 0) == 0) return Key(inner.len + 1, inner.name);
  return Key(inner.len + 1, "alt+" + inner.name);
}

Step DecodeAt(std::string_view s, bool final) {
  if (s[0] == kEsc) return DecodeEscape(s, final, false);
  return DecodePlain(s, final);
}

// How many of the last bytes of s could begin the paste's end marker.
size_t EndMarkerPrefix(std::string_view s) {
  for (size_t n = std::min(s.size(), kPasteEnd.size() - 1); n > 0; --n) {
    if (s.substr(s.size() - n) == kPasteEnd.substr(0, n)) return n;
  }
  return 0;
}

}  // namespace

const std::vector<KeySequence>& KeyTable() {
  static const auto* t = new std::vector<KeySequence>(BuildKeyTable());
  return *t;
}

void KeyDecoder::AddToPaste(std::string_view text) {
  const size_t room = kMaxPaste - paste_.text.size();
  if (text.size() > room) paste_.truncated = true;
  paste_.text.append(text.substr(0, room));
}

std::vector<Msg> KeyDecoder::Decode(bool final) {
  std::vector<Msg> out;
  std::string_view s(buf_);
  size_t p = 0;
  while (p < s.size() || (final && in_paste_)) {
    if (in_paste_) {
      const size_t end = s.find(kPasteEnd, p);
      if (end == std::string_view::npos && !final) {
        // Keep only what may be the start of the end marker.
        const size_t keep = EndMarkerPrefix(s.substr(p));
        AddToPaste(s.substr(p, s.size() - p - keep));
        p = s.size() - keep;
        break;
      }
      if (end == std::string_view::npos) paste_.truncated = true;
      AddToPaste(s.substr(p, (end == std::string_view::npos ? s.size() : end) - p));
      p = end == std::string_view::npos ? s.size() : end + kPasteEnd.size();
      in_paste_ = false;
      out.emplace_back(std::move(paste_));
      paste_ = PasteMsg{};
      continue;
    }
    if (skipping_) {
      // The rest of an overlong sequence: its parameters and final byte.
      const auto b = static_cast<unsigned char>(s[p]);
      if (b >= 0x20 && b <= 0x7E) ++p;
      if (b < 0x20 || b > 0x3F) skipping_ = false;
      continue;
    }
    Step st = DecodeAt(s.substr(p), final);
    if (st.kind == Kind::kIncomplete) break;
    if (st.kind == Kind::kKey) out.emplace_back(KeyMsg{std::move(st.name)});
    if (st.kind == Kind::kPasteStart) in_paste_ = true;
    if (st.kind == Kind::kOverlong) skipping_ = true;
    p += st.len;
  }
  buf_.erase(0, p);
  if (final) skipping_ = false;
  return out;
}

std::vector<Msg> KeyDecoder::Feed(std::string_view bytes) {
  buf_.append(bytes);
  return Decode(false);
}

std::vector<Msg> KeyDecoder::Flush() { return Decode(true); }

std::vector<Msg> DecodeKeys(std::string_view bytes) {
  KeyDecoder d;
  std::vector<Msg> out = d.Feed(bytes);
  for (auto& k : d.Flush()) out.push_back(std::move(k));
  return out;
}

}  // namespace brinwex::tui
