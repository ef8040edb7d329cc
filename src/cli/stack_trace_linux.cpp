// Linux: frames from backtrace(), named from the ELF symbol table of the
// object that holds each address. The release program is linked statically,
// so the dynamic symbol table that dladdr() and backtrace_symbols() read is
// empty there; the full symbol table (".symtab", functions in anonymous
// namespaces included) is read from the file behind the mapping instead:
// /proc/self/exe for the program, the library's own path for the others.
#include "cli/stack_trace.hpp"

#include <elf.h>
#include <execinfo.h>
#include <fcntl.h>
#include <link.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>
#include <cstring>
#include <memory>
#include <string_view>

#include "cli/stack_frame.hpp"

namespace brinwex::cli {
namespace {

// Where an address lies: the object's file and the bias of its mapping.
struct Object {
  uintptr_t pc = 0;
  bool found = false;
  bool program = false;
  std::string path;
  uintptr_t bias = 0;
};

int FindObject(struct dl_phdr_info* info, size_t, void* data) {
  auto* o = static_cast<Object*>(data);
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const auto& ph = info->dlpi_phdr[i];
    if (ph.p_type != PT_LOAD) continue;
    const uintptr_t start = info->dlpi_addr + ph.p_vaddr;
    if (o->pc < start || o->pc - start >= ph.p_memsz) continue;
    o->found = true;
    o->bias = info->dlpi_addr;
    // The program itself comes first, with an empty name.
    o->program = info->dlpi_name == nullptr || info->dlpi_name[0] == '\0';
    o->path = o->program ? "/proc/self/exe" : info->dlpi_name;
    return 1;
  }
  return 0;
}

// A read-only map of an ELF file and its function symbols.
class ElfSymbols {
 public:
  explicit ElfSymbols(const std::string& path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return;
    struct stat st {};
    if (::fstat(fd, &st) == 0 && st.st_size > 0) {
      void* p = ::mmap(nullptr, static_cast<size_t>(st.st_size), PROT_READ, MAP_PRIVATE, fd, 0);
      if (p != MAP_FAILED) {
        base_ = static_cast<const char*>(p);
        size_ = static_cast<size_t>(st.st_size);
      }
    }
    ::close(fd);
    if (base_ != nullptr) FindTable();
  }
  ~ElfSymbols() {
    if (base_ != nullptr) ::munmap(const_cast<char*>(base_), size_);
  }
  ElfSymbols(const ElfSymbols&) = delete;
  ElfSymbols& operator=(const ElfSymbols&) = delete;

  // The function holding addr (an address in the file's own terms): its
  // name and start; false when none does.
  bool Lookup(uintptr_t addr, std::string_view& name, uintptr_t& start) const {
    const ElfW(Sym)* best = nullptr;
    for (size_t i = 0; i < count_; ++i) {
      const ElfW(Sym)& s = syms_[i];
      const int type = ELF64_ST_TYPE(s.st_info);
      if ((type != STT_FUNC && type != STT_GNU_IFUNC) || s.st_value == 0 || s.st_value > addr) continue;
      if (s.st_size != 0 && addr - s.st_value >= s.st_size) continue;
      if (best == nullptr || s.st_value > best->st_value || (s.st_value == best->st_value && s.st_size != 0)) best = &s;
    }
    if (best == nullptr || best->st_name >= strsize_) return false;
    const char* n = strtab_ + best->st_name;
    name = std::string_view(n, ::strnlen(n, strsize_ - best->st_name));
    start = best->st_value;
    return true;
  }

 private:
  bool Within(uint64_t off, uint64_t len) const { return off <= size_ && len <= size_ - off; }

  // The full symbol table, else the dynamic one, and its strings.
  void FindTable() {
    if (!Within(0, sizeof(ElfW(Ehdr)))) return;
    const auto* eh = reinterpret_cast<const ElfW(Ehdr)*>(base_);
    if (std::memcmp(eh->e_ident, ELFMAG, SELFMAG) != 0 || eh->e_shentsize != sizeof(ElfW(Shdr))) return;
    if (!Within(eh->e_shoff, static_cast<uint64_t>(eh->e_shnum) * sizeof(ElfW(Shdr)))) return;
    const auto* sh = reinterpret_cast<const ElfW(Shdr)*>(base_ + eh->e_shoff);
    for (uint32_t want : {static_cast<uint32_t>(SHT_SYMTAB), static_cast<uint32_t>(SHT_DYNSYM)}) {
      for (int i = 0; i < eh->e_shnum; ++i) {
        if (sh[i].sh_type != want || sh[i].sh_link >= eh->e_shnum) continue;
        const auto& str = sh[sh[i].sh_link];
        if (!Within(sh[i].sh_offset, sh[i].sh_size) || !Within(str.sh_offset, str.sh_size)) continue;
        syms_ = reinterpret_cast<const ElfW(Sym)*>(base_ + sh[i].sh_offset);
        count_ = sh[i].sh_size / sizeof(ElfW(Sym));
        strtab_ = base_ + str.sh_offset;
        strsize_ = str.sh_size;
        return;
      }
    }
  }

  const char* base_ = nullptr;
  size_t size_ = 0;
  const ElfW(Sym)* syms_ = nullptr;
  size_t count_ = 0;
  const char* strtab_ = nullptr;
  size_t strsize_ = 0;
};

std::string BaseName(const std::string& path) {
  const size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

}  // namespace

std::string currentStack() {
  void* frames[64];
  const int n = ::backtrace(frames, 64);
  std::string programName = "brinwex";
  {
    char buf[4096];
    const ssize_t len = ::readlink("/proc/self/exe", buf, sizeof buf - 1);
    if (len > 0) programName = BaseName(std::string(buf, static_cast<size_t>(len)));
  }
  std::string out;
  std::string openPath;
  std::unique_ptr<ElfSymbols> symbols;
  // Frame 0 is this function.
  for (int i = 1; i < n; ++i) {
    const auto pc = reinterpret_cast<uintptr_t>(frames[i]);
    Object o;
    // A return address: the call itself is one byte before it (a call to a
    // function that never returns may end its caller).
    o.pc = pc - 1;
    ::dl_iterate_phdr(FindObject, &o);
    std::string fn = "??";
    std::string object = "?";
    if (o.found) {
      object = o.program ? programName : BaseName(o.path);
      if (o.path != openPath) {
        symbols = std::make_unique<ElfSymbols>(o.path);
        openPath = o.path;
      }
      std::string_view name;
      uintptr_t start = 0;
      if (symbols->Lookup(o.pc - o.bias, name, start)) fn = DemangleSymbol(std::string(name).c_str()) + "+" + HexAddress(pc - o.bias - start);
    }
    out += FrameLine(i - 1, pc, fn, object);
  }
  return out;
}

}  // namespace brinwex::cli
