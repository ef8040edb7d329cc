// macOS: frames from backtrace(), named by dladdr(), which reads each
// image's symbol table (the program is linked dynamically there and keeps
// its symbols).
#include "cli/stack_trace.hpp"

#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstring>

#include "cli/stack_frame.hpp"

namespace brinwex::cli {
namespace {

// Mach-O names carry one more leading underscore than the C++ name.
std::string Demangle(const char* name) { return DemangleSymbol(std::strncmp(name, "__Z", 3) == 0 ? name + 1 : name); }

}  // namespace

std::string currentStack() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::string out;
  // Frame 0 is this function.
  for (int i = 1; i < n; ++i) {
    const auto pc = reinterpret_cast<uintptr_t>(frames[i]);
    std::string fn = "??";
    std::string object = "?";
    Dl_info info {};
    // A return address: the call itself is one byte before it.
    if (::dladdr(reinterpret_cast<void*>(pc - 1), &info) != 0) {
      if (info.dli_fname != nullptr) {
        const char* slash = std::strrchr(info.dli_fname, '/');
        object = slash != nullptr ? slash + 1 : info.dli_fname;
      }
      if (info.dli_sname != nullptr) {
        fn = Demangle(info.dli_sname) + "+" + HexAddress(pc - reinterpret_cast<uintptr_t>(info.dli_saddr));
      }
    }
    out += FrameLine(i - 1, pc, fn, object);
  }
  return out;
}

}  // namespace brinwex::cli
