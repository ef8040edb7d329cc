// Linked into brinwex only when it is linked fully statically (Linux), with
// the linker's --wrap of each function below: src/cli/CMakeLists.txt makes
// one for every __wrap_<name> defined here, and the static-link check reads
// them from here too.
//
// A static C library cannot do these by itself: glibc's host and service
// look-ups go through the name service switch, which loads the running
// system's modules (built for its own glibc, perhaps another version than
// the one linked in), and dlopen loads shared objects the same way. brinwex
// calls none of them: host names are resolved by c-ares (cli/web/resolve),
// TLS reads no configuration that could name a module (cli/web/http).
// The references come from library code brinwex never runs: OpenSSL's
// socket helpers (BIO_lookup, BIO_gethostbyname) and its module loader
// (DSO), and c-ares's service-name look-ups (brinwex gives it no service).
// Each call is sent here instead, so the C library's versions and all that
// they would drag in stay out of the binary; each answers as a system with
// nothing configured would: not found, or a failure.
//
// glibc's character-set converter loads the running system's gconv modules
// the same way (iconv_open, and the multibyte functions under a named
// locale whose character set it has no converter built in for; the C++
// library's codecvt reaches them). Its module loader is sent here too: the
// built-in converters (UTF-8, UTF-16, UTF-32, UCS-2, UCS-4, ASCII) stay,
// and any other is "no conversion", as on a system without the modules.
#include <dlfcn.h>
#include <netdb.h>
#include <sys/socket.h>

extern "C" {

void* __wrap_dlopen(const char*, int) { return nullptr; }

int __wrap_getaddrinfo(const char*, const char*, const addrinfo*, addrinfo** res) {
  if (res) *res = nullptr;
  return EAI_FAIL;
}

// Nothing to free: the getaddrinfo above never returns a list.
void __wrap_freeaddrinfo(addrinfo*) {}

int __wrap_getnameinfo(const sockaddr*, socklen_t, char*, socklen_t, char*, socklen_t, int) { return EAI_FAIL; }

hostent* __wrap_gethostbyname(const char*) {
  h_errno = NO_RECOVERY;
  return nullptr;
}

servent* __wrap_getservbyname(const char*, const char*) { return nullptr; }

int __wrap_getservbyport_r(int, const char*, servent*, char*, size_t, servent** result) {
  if (result) *result = nullptr;
  return 0;
}

struct __gconv_loaded_object;
__gconv_loaded_object* __wrap___gconv_find_shlib(const char*) { return nullptr; }

}  // extern "C"
