/*
 * Formats one stack-trace frame from parts found elsewhere: a demangled name, a hex address and
 * the numbered line that combines them with the object name.
 */
#include "cli/stack_frame.hpp"

#include <cxxabi.h>

#include <cstdio>
#include <cstdlib>

namespace brinwex::cli {

std::string DemangleSymbol(const char* symbol) {
  int status = 0;
  char* d = abi::__cxa_demangle(symbol, nullptr, nullptr, &status);
  // A symbol that is not a mangled name, or fails to demangle, is returned unchanged.
  if (status != 0 || d == nullptr) return symbol;
  std::string out(d);
  // __cxa_demangle allocates its result with malloc when given no buffer, so it is released with
  // free.
  std::free(d);
  return out;
}

std::string HexAddress(uintptr_t v) {
  // Room for "0x", sixteen hex digits of a 64-bit value and the terminating NUL.
  char buf[2 + 16 + 1];
  std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(v));
  return buf;
}

std::string FrameLine(int n, uintptr_t pc, const std::string& function, const std::string& object) {
  // For example n 0, pc 0x4011f6, "main+0x16", "brinwex" gives "#0 0x4011f6 main+0x16
  // (brinwex)\n".
  return "#" + std::to_string(n) + " " + HexAddress(pc) + " " + function + " (" + object + ")\n";
}

}  // namespace brinwex::cli
