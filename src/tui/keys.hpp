// Key presses and pastes as the tui program reports them, and the decoder
// that turns the bytes of a terminal in raw mode into them. Decoding is
// driven by one table of byte sequences (KeyTable); bytes that name no key
// are dropped, never passed on as letters. The decoder keeps at most one
// unfinished sequence (a few dozen bytes) and a paste of at most kMaxPaste
// bytes, whatever it is fed. Nothing here fails.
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
//     letter is never reported as the plain letter. ESC ESC before another
//     ESC or a pause is "alt+esc", so a run of ESC bytes becomes one
//     "alt+esc" per two of them; before a key that is not an escape
//     sequence it is "esc" and that key with alt (ESC ESC x is "esc",
//     "alt+x"; ESC ESC [ A is "alt+up").
//
// A paste: with bracketed paste mode on (Terminal::EnableBracketedPaste),
// the terminal sends pasted text between ESC [ 200 ~ and ESC [ 201 ~; the
// decoder reports it as one PasteMsg, never as keys.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "tui/program_msg.hpp"

namespace brinwex::tui {

// The most bytes of one paste a PasteMsg carries; the rest of a longer
// paste is read and dropped.
inline constexpr std::size_t kMaxPaste = 64 * 1024;

// Text pasted into the terminal, as one event. text is the bytes as the
// terminal sent them (not sanitised: whoever shows it sanitises it);
// truncated when the paste was longer than kMaxPaste (text holds its
// first kMaxPaste bytes) or ended without its closing marker.
struct PasteMsg {
  std::string text;
  bool truncated = false;
  bool operator==(const PasteMsg&) const = default;
};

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

// Turns a byte stream into key presses (KeyMsg) and pastes (PasteMsg).
// Feed bytes as they arrive; when Pending() is true afterwards, the last
// bytes may be the start of a longer sequence (a lone ESC, half an escape
// sequence, part of a UTF-8 character) or a paste is under way: wait a
// time-out for more (a longer one InPaste()) and call Flush() when none
// came. An escape sequence still unfinished after 64 bytes (longer than
// any a terminal sends) is dropped as unknown, up to its final byte or the
// next Flush(), whichever comes first; Pending() stays true meanwhile.
class KeyDecoder {
 public:
  // Appends bytes and returns every key and paste they complete, in order.
  std::vector<Msg> Feed(std::string_view bytes);
  // True while bytes wait for the rest of a sequence or a paste, or the
  // rest of a sequence too long to keep is being dropped.
  bool Pending() const { return !buf_.empty() || in_paste_ || skipping_; }
  // True while a paste waits for its closing marker.
  bool InPaste() const { return in_paste_; }
  // Settles the waiting bytes as they are: a lone ESC becomes "esc", ESC
  // and a character "alt+<character>"; an unfinished escape sequence or
  // UTF-8 character is dropped; an unfinished paste is reported as it is
  // (truncated).
  std::vector<Msg> Flush();

 private:
  std::vector<Msg> Decode(bool final);
  void AddToPaste(std::string_view text);
  std::string buf_;
  bool in_paste_ = false;
  PasteMsg paste_;
  // Dropping the rest of an escape sequence that grew too long.
  bool skipping_ = false;
};

// Feeds all of bytes to a new decoder and flushes it: the keys and pastes
// a terminal would report for bytes that arrived together followed by a
// pause.
std::vector<Msg> DecodeKeys(std::string_view bytes);

}  // namespace brinwex::tui
