// Key presses as the tui program reports them, and the decoder that turns
// the bytes of a terminal in raw mode into them. Decoding is driven by one
// table of byte sequences (KeyTable); bytes that name no key are dropped,
// never passed on as letters. Nothing here fails.
//
// Key names (KeyMsg::key):
//   - a character as typed, UTF-8 included: "a", "A", "é", "日"; space is " "
//   - "enter" (CR or LF), "tab", "shift+tab", "backspace" (DEL or BS), "esc"
//     (a lone ESC, reported once no further byte followed within the
//     time-out), "up", "down", "left", "right", "home", "end", "pgup",
//     "pgdown", "insert", "delete", "f1".."f12"
//   - control keys: "ctrl+a".."ctrl+z" (except the ones above: ctrl+i is
//     "tab", ctrl+m and ctrl+j are "enter", ctrl+h is "backspace"), "ctrl+@",
//     "ctrl+\\", "ctrl+]", "ctrl+^", "ctrl+_"; "ctrl+c" is 0x03, which arrives
//     as a key because raw mode turns signal keys off
//   - modified special keys from xterm's "CSI 1;m X" and "CSI n;m ~"
//     forms, modifiers in the order alt, ctrl, shift: "shift+up", "alt+up",
//     "ctrl+up", "ctrl+shift+up", "alt+ctrl+up", "ctrl+delete", ...
//   - "alt+" before any of the above when ESC precedes it: "alt+x",
//     "alt+enter", "alt+ctrl+c", "alt+up", "alt+esc"; an ESC followed by a
//     letter is never reported as the plain letter.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace brinwex::tui {

// One key press.
struct KeyMsg {
  std::string key;
  // The key's name, as in the list above.
  const std::string& String() const { return key; }
  bool operator==(const KeyMsg&) const = default;
};

// One row of the key table: the exact bytes a terminal sends and the name.
struct KeySequence {
  std::string bytes;
  std::string name;
};

// Every multi-byte escape sequence and every control byte the decoder knows
// (printable characters and UTF-8 are decoded without the table).
const std::vector<KeySequence>& KeyTable();

// Turns a byte stream into key presses. Feed bytes as they arrive; when
// Pending() is true afterwards, the last bytes may be the start of a longer
// sequence (a lone ESC, half an escape sequence, part of a UTF-8
// character): wait a short time-out for more and call Flush() when none
// came.
class KeyDecoder {
 public:
  // Appends bytes and returns every key they complete, in order.
  std::vector<KeyMsg> Feed(std::string_view bytes);
  // True while bytes wait for the rest of a sequence.
  bool Pending() const { return !buf_.empty(); }
  // Settles the waiting bytes as they are: a lone ESC becomes "esc", ESC
  // and a character "alt+<character>"; an unfinished escape sequence or
  // UTF-8 character is dropped.
  std::vector<KeyMsg> Flush();

 private:
  std::vector<KeyMsg> Decode(bool final);
  std::string buf_;
};

// Feeds all of bytes to a new decoder and flushes it: the keys a terminal
// would report for bytes that arrived together followed by a pause.
std::vector<KeyMsg> DecodeKeys(std::string_view bytes);

}  // namespace brinwex::tui
