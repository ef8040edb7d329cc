// The stack of the calling thread as text, one frame a line with the
// function's name where the program's symbol table has it: for the crash
// log ("tui.panic"). Best effort: a frame that cannot be named keeps its
// address. Never fails and needs no lock the failing thread could hold.
#pragma once

#include <string>

namespace brinwex::cli {

// "#<n> 0x<address> <function>+0x<offset> (<object>)" for each frame of the
// calling thread, the innermost (this call's caller) first; "<function>"
// is the demangled name, or "??" when it cannot be found.
std::string currentStack();

}  // namespace brinwex::cli
