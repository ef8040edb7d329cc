# Third-party libraries, each linked from its static archive (start-up time is
# the product's hot path). On Linux the C library is linked statically too
# (BRINWEX_STATIC, src/cli/CMakeLists.txt).
#
# Each library becomes an INTERFACE target dep_<name> when it is found; none
# is required here. A package that lists a dep_<name> in its DEPS makes it
# required (brinwex_library/brinwex_test/brinwex_bench stop the configure
# with the missing library's name), so a machine needs only what some target
# links.
find_package(Threads REQUIRED)

# The Homebrew formula of each dep_<name>, named when it is missing on macOS
# (scripts/install-deps installs the Debian packages).
set(BRINWEX_BREW_re2 re2)
set(BRINWEX_BREW_utf8proc utf8proc)
set(BRINWEX_BREW_ssl openssl@3)
set(BRINWEX_BREW_cares c-ares)
set(BRINWEX_BREW_json nlohmann-json)
set(BRINWEX_BREW_toml tomlplusplus)

function(_brinwex_dep_missing name what)
  set_property(GLOBAL APPEND PROPERTY BRINWEX_MISSING_DEPS "dep_${name}")
  set_property(GLOBAL PROPERTY BRINWEX_MISSING_dep_${name} "${what}")
endfunction()

# brinwex_static_dep(<name> LIB <lib> [LIB ...] HEADER <header> [DEFINES ...] [LINK ...])
# _brinwex_find_libs(<out> <name> <hint folders> <lib> ...): each library,
# its static archive where there is one. NOTFOUND, with dep_<name> recorded
# as missing, when one is not found.
function(_brinwex_find_libs out name hints)
  set(libs)
  foreach(l ${ARGN})
    find_library(BRINWEX_${l}_LIB NAMES lib${l}.a ${l} HINTS ${hints})
    if(NOT BRINWEX_${l}_LIB)
      _brinwex_dep_missing(${name} "library ${l}")
      set(${out} NOTFOUND PARENT_SCOPE)
      return()
    endif()
    list(APPEND libs ${BRINWEX_${l}_LIB})
  endforeach()
  set(${out} "${libs}" PARENT_SCOPE)
endfunction()

function(brinwex_static_dep name)
  cmake_parse_arguments(A "" "HEADER" "LIB;DEFINES;LINK" ${ARGN})
  _brinwex_find_libs(libs ${name} "" ${A_LIB})
  if(libs STREQUAL "NOTFOUND")
    return()
  endif()
  set(inc)
  if(A_HEADER)
    find_path(BRINWEX_${name}_INCLUDE ${A_HEADER})
    if(NOT BRINWEX_${name}_INCLUDE)
      _brinwex_dep_missing(${name} "header ${A_HEADER}")
      return()
    endif()
    set(inc ${BRINWEX_${name}_INCLUDE})
  endif()
  add_library(dep_${name} INTERFACE)
  if(inc)
    target_include_directories(dep_${name} SYSTEM INTERFACE ${inc})
  endif()
  target_compile_definitions(dep_${name} INTERFACE ${A_DEFINES})
  target_link_libraries(dep_${name} INTERFACE ${libs} ${A_LINK})
endfunction()

# brinwex_pkgconfig_dep(<name> <prefix> [LINK ...]): dep_<name> from what
# pkg_check_modules found under <prefix> (its _STATIC results for a static
# link): each library's static archive where there is one, the include
# folders and the other flags.
function(brinwex_pkgconfig_dep name prefix)
  cmake_parse_arguments(A "" "" "LINK" ${ARGN})
  _brinwex_find_libs(libs ${name} "${${prefix}_LIBRARY_DIRS}" ${${prefix}_LIBRARIES})
  if(libs STREQUAL "NOTFOUND")
    return()
  endif()
  add_library(dep_${name} INTERFACE)
  target_include_directories(dep_${name} SYSTEM INTERFACE ${${prefix}_INCLUDE_DIRS})
  target_compile_options(dep_${name} INTERFACE ${${prefix}_CFLAGS_OTHER})
  target_link_libraries(dep_${name} INTERFACE ${libs} ${${prefix}_LDFLAGS_OTHER} ${A_LINK})
endfunction()

# OpenSSL through CMake's own module, which finds a keg-only Homebrew
# OpenSSL (CMAKE_PREFIX_PATH or OPENSSL_ROOT_DIR naming its folder) with its
# headers; static archives where the platform ships them (Debian does).
set(OPENSSL_USE_STATIC_LIBS TRUE)
find_package(OpenSSL QUIET)
if(OpenSSL_FOUND)
  add_library(dep_ssl INTERFACE)
  target_link_libraries(dep_ssl INTERFACE OpenSSL::SSL OpenSSL::Crypto ${CMAKE_DL_LIBS} Threads::Threads)
else()
  _brinwex_dep_missing(ssl "OpenSSL (libssl, libcrypto and their headers)")
endif()

# re2 with what it needs itself: a newer re2 (Homebrew's) is built on
# abseil, which its CMake package or its pkg-config file names, where a bare
# libre2 would leave abseil's symbols undefined. A static brinwex takes the
# pkg-config file's static libraries (Debian ships no CMake package; its
# libre2 needs nothing more); else the CMake package comes first.
find_package(PkgConfig QUIET)
if(NOT BRINWEX_STATIC)
  find_package(re2 CONFIG QUIET)
endif()
if(TARGET re2::re2)
  add_library(dep_re2 INTERFACE)
  target_link_libraries(dep_re2 INTERFACE re2::re2 Threads::Threads)
elseif(PKG_CONFIG_FOUND)
  pkg_check_modules(BRINWEX_PC_re2 QUIET re2)
  if(BRINWEX_PC_re2_FOUND)
    brinwex_pkgconfig_dep(re2 BRINWEX_PC_re2_STATIC LINK Threads::Threads)
  else()
    _brinwex_dep_missing(re2 "pkg-config file re2.pc")
  endif()
else()
  brinwex_static_dep(re2 LIB re2 HEADER re2/re2.h LINK Threads::Threads)
endif()

brinwex_static_dep(utf8proc LIB utf8proc HEADER utf8proc.h DEFINES UTF8PROC_STATIC)
# c-ares with the system libraries its static archive needs, which its
# pkg-config file lists among its private libraries: libresolv on macOS (its
# res_9_* functions), none on Debian. Without a pkg-config file, the archive
# alone, and libresolv on Apple.
if(PKG_CONFIG_FOUND)
  pkg_check_modules(BRINWEX_PC_cares QUIET libcares)
endif()
if(BRINWEX_PC_cares_FOUND)
  brinwex_pkgconfig_dep(cares BRINWEX_PC_cares_STATIC)
  if(TARGET dep_cares)
    target_compile_definitions(dep_cares INTERFACE CARES_STATICLIB)
  endif()
elseif(APPLE)
  brinwex_static_dep(cares LIB cares HEADER ares.h DEFINES CARES_STATICLIB LINK resolv)
else()
  brinwex_static_dep(cares LIB cares HEADER ares.h DEFINES CARES_STATICLIB)
endif()
brinwex_static_dep(json HEADER nlohmann/json.hpp)
brinwex_static_dep(toml HEADER toml++/toml.h DEFINES TOML_HEADER_ONLY=1 TOML_EXCEPTIONS=0)

# Stops the configure when target `who` lists a dep_<name> that was not found.
function(brinwex_require_deps who)
  foreach(d ${ARGN})
    if(d MATCHES "^dep_" AND NOT TARGET ${d})
      get_property(what GLOBAL PROPERTY BRINWEX_MISSING_${d})
      if(APPLE)
        string(REGEX REPLACE "^dep_" "" name ${d})
        set(how "brew install ${BRINWEX_BREW_${name}}")
      else()
        set(how "scripts/install-deps installs it")
      endif()
      message(FATAL_ERROR "${who} needs ${d}, but its ${what} was not found (${how})")
    endif()
  endforeach()
endfunction()

if(BRINWEX_TESTS)
  find_package(GTest REQUIRED)
endif()
if(BRINWEX_BENCH OR BRINWEX_TESTS)
  find_package(benchmark REQUIRED)
endif()
