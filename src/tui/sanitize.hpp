// The one gate for outside text (service replies and events, the backend,
// log files, agent transcripts) on its way to the terminal: no byte of it
// can start an escape sequence or move the cursor. Pure; never fails.
//
// Replacements, chosen so that what was there stays visible:
//   C0 controls U+0000-U+001F -> the control pictures U+2400-U+241F
//                                ("␛" for ESC, "␊" for LF, "␍" for CR ...)
//   DEL U+007F                -> "␡" (U+2421)
//   C1 controls U+0080-U+009F -> U+FFFD (they have no pictures; a terminal
//                                may read them as CSI, OSC ...)
//   bytes that are not UTF-8  -> U+FFFD, one per byte (a lone 0x9B is CSI
//                                to an 8-bit terminal)
//   TAB                       -> four spaces (harmless, and keeps widths
//                                measurable)
//   the bidirectional controls
//   U+061C, U+200E, U+200F,
//   U+202A-U+202E, U+2066-U+2069
//                             -> their escape as base::Quote writes it,
//                                "\u202e" (a terminal that reorders text
//                                would otherwise show what follows them in
//                                another order than it has)
// Everything else, including all printable Unicode, is kept as it is.
#pragma once

#include <string>
#include <string_view>

namespace brinwex::tui {

struct SanitizeOptions {
  // Keep "\n" as a line break (multi-line text such as a transcript); a
  // "\r" right before it is dropped. Otherwise "\n" becomes "␊".
  bool keep_newlines = false;
};

std::string Sanitize(std::string_view text, SanitizeOptions options = {});

}  // namespace brinwex::tui
