// The text of one frame of a stack trace, for the stack readers of each
// platform (stack_trace_linux.cpp, stack_trace_macos.cpp), which find the
// frames and their names their own way. Never fails.
#pragma once

#include <cstdint>
#include <string>

namespace brinwex::cli {

// The C++ name of a mangled symbol ("_ZN3foo3barEv" is "foo::bar()"); the
// symbol as it is when it is not one.
std::string DemangleSymbol(const char* symbol);

// "0x" and v in lower-case hexadecimal: "0x4011f6".
std::string HexAddress(uintptr_t v);

// "#<n> 0x<pc> <function> (<object>)" and a newline.
std::string FrameLine(int n, uintptr_t pc, const std::string& function, const std::string& object);

}  // namespace brinwex::cli
