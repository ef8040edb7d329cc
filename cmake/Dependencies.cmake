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

function(_brinwex_dep_missing name what)
  set_property(GLOBAL APPEND PROPERTY BRINWEX_MISSING_DEPS "dep_${name}")
  set_property(GLOBAL PROPERTY BRINWEX_MISSING_dep_${name} "${what}")
endfunction()

# brinwex_static_dep(<name> LIB <lib> [LIB ...] HEADER <header> [DEFINES ...] [LINK ...])
function(brinwex_static_dep name)
  cmake_parse_arguments(A "" "HEADER" "LIB;DEFINES;LINK" ${ARGN})
  set(libs)
  foreach(l ${A_LIB})
    find_library(BRINWEX_${l}_LIB NAMES lib${l}.a ${l})
    if(NOT BRINWEX_${l}_LIB)
      _brinwex_dep_missing(${name} "library ${l}")
      return()
    endif()
    list(APPEND libs ${BRINWEX_${l}_LIB})
  endforeach()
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

brinwex_static_dep(re2 LIB re2 HEADER re2/re2.h LINK Threads::Threads)
brinwex_static_dep(utf8proc LIB utf8proc HEADER utf8proc.h DEFINES UTF8PROC_STATIC)
brinwex_static_dep(ssl LIB ssl crypto LINK ${CMAKE_DL_LIBS} Threads::Threads)
brinwex_static_dep(cares LIB cares HEADER ares.h DEFINES CARES_STATICLIB)
brinwex_static_dep(json HEADER nlohmann/json.hpp)
brinwex_static_dep(toml HEADER toml++/toml.h DEFINES TOML_HEADER_ONLY=1 TOML_EXCEPTIONS=0)

# Stops the configure when target `who` lists a dep_<name> that was not found.
function(brinwex_require_deps who)
  foreach(d ${ARGN})
    if(d MATCHES "^dep_" AND NOT TARGET ${d})
      get_property(what GLOBAL PROPERTY BRINWEX_MISSING_${d})
      message(FATAL_ERROR "${who} needs ${d}, but its ${what} was not found (scripts/install-deps installs it)")
    endif()
  endforeach()
endfunction()

if(BRINWEX_TESTS)
  find_package(GTest REQUIRED)
endif()
if(BRINWEX_BENCH)
  find_package(benchmark REQUIRED)
endif()
