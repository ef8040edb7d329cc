// macOS: frames from backtrace(), named by dladdr(), which reads each
// image's symbol table (the program is linked dynamically there and keeps
// its symbols).
#include "cli/stack_trace.hpp"

#include <cxxabi.h>
#include <dlfcn.h>
#include <execinfo.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace brinwex::cli {
namespace {

std::string Demangle(const char* name) {
  // Mach-O names carry one more leading underscore than the C++ name.
  if (std::strncmp(name, "__Z", 3) == 0) ++name;
  int status = 0;
  char* d = abi::__cxa_demangle(name, nullptr, nullptr, &status);
  if (status != 0 || d == nullptr) return name;
  std::string out(d);
  std::free(d);
  return out;
}

std::string Hex(uintptr_t v) {
  char buf[2 + 16 + 1];
  std::snprintf(buf, sizeof buf, "0x%lx", static_cast<unsigned long>(v));
  return buf;
}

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
        fn = Demangle(info.dli_sname) + "+" + Hex(pc - reinterpret_cast<uintptr_t>(info.dli_saddr));
      }
    }
    out += "#" + std::to_string(i - 1) + " " + Hex(pc) + " " + fn + " (" + object + ")\n";
  }
  return out;
}

}  // namespace brinwex::cli
