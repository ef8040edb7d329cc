# Helpers every package folder uses.
#
#   brinwex_library(<name> [DEPS ...] [SOURCES ...] [EXCLUDE file.cpp ...])
#       A static library of every .cpp in the folder (files ending in
#       _linux.cpp / _macos.cpp only on that platform) plus SOURCES.
#   brinwex_test(<name> [DEPS ...])
#       One GoogleTest executable of every *_test.cpp in the folder.
#   brinwex_pytest([LONG_TMPDIR] <file.py> ...)
#       End-to-end tests in Python (standard library unittest) that run the
#       built brinwex; they see BRINWEX_BIN, BRINWEX_SOURCE_DIR,
#       BRINWEX_BUILD_DIR and BRINWEX_TEST_HOOKS ("1" when the build has the
#       test hooks, else "0": a test that needs them skips itself). With
#       LONG_TMPDIR each file runs a second time, as <name>.long_tmpdir,
#       under a TMPDIR of 100 characters (tests/e2e/long_tmpdir.py).

add_library(brinwex_options INTERFACE)
target_compile_options(brinwex_options INTERFACE -Wall -Wextra -Wpedantic)
if(BRINWEX_WERROR)
  target_compile_options(brinwex_options INTERFACE -Werror)
endif()
if(CMAKE_CXX_COMPILER_ID STREQUAL "GNU" AND CMAKE_CXX_COMPILER_VERSION VERSION_LESS 13)
  # g++ 12 at -O2 and above reports -Wrestrict inside libstdc++'s
  # operator+(const char*, std::string&&) ("x" + std::to_string(n) and the
  # like), which is correct code: GCC bugs 105329 and 105651.
  # The unoptimised sanitizer/test build keeps the warning.
  target_compile_options(brinwex_options INTERFACE $<$<NOT:$<CONFIG:Debug>>:-Wno-restrict>)
endif()
if(BRINWEX_SANITIZE)
  target_compile_options(brinwex_options INTERFACE -fsanitize=address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(brinwex_options INTERFACE -fsanitize=address,undefined)
  if(NOT APPLE)
    # Position-dependent programs: the sanitizers' metadata (a record for
    # every check and every global) made each position-independent start
    # apply about a million relocations, which doubled the start-up time of
    # every test process and of each brinwex an end-to-end test runs.
    target_compile_options(brinwex_options INTERFACE -fno-pie)
    target_link_options(brinwex_options INTERFACE -no-pie)
  endif()
endif()
if(BRINWEX_FUZZ)
  # Every library is instrumented for coverage; only the fuzz targets link
  # libFuzzer's driver (brinwex_fuzz below).
  target_compile_options(brinwex_options INTERFACE -fsanitize=fuzzer-no-link,address,undefined -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
  target_link_options(brinwex_options INTERFACE -fsanitize=address,undefined)
endif()
if(BRINWEX_TSAN)
  target_compile_options(brinwex_options INTERFACE -fsanitize=thread -fno-omit-frame-pointer)
  target_link_options(brinwex_options INTERFACE -fsanitize=thread)
endif()
if(NOT APPLE AND NOT BRINWEX_INSTRUMENTED)
  # Position-dependent code and one section per function and object, so that
  # the linker can drop what no command reaches (--gc-sections) and the loader
  # has no relocations of our own to apply.
  target_compile_options(brinwex_options INTERFACE -fno-pie -ffunction-sections -fdata-sections)
  target_link_options(brinwex_options INTERFACE -no-pie)
endif()
target_include_directories(brinwex_options INTERFACE ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(brinwex_options INTERFACE Threads::Threads)

function(_brinwex_platform_filter out)
  set(kept)
  foreach(f ${ARGN})
    if(APPLE AND f MATCHES "_linux\\.cpp$")
      continue()
    endif()
    if(NOT APPLE AND f MATCHES "_macos\\.cpp$")
      continue()
    endif()
    list(APPEND kept ${f})
  endforeach()
  set(${out} ${kept} PARENT_SCOPE)
endfunction()

function(brinwex_library name)
  cmake_parse_arguments(A "" "" "DEPS;SOURCES;EXCLUDE" ${ARGN})
  brinwex_require_deps(${name} ${A_DEPS})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp)
  _brinwex_platform_filter(srcs ${srcs})
  foreach(x ${A_EXCLUDE})
    list(REMOVE_ITEM srcs ${CMAKE_CURRENT_SOURCE_DIR}/${x})
  endforeach()
  if(NOT srcs AND NOT A_SOURCES)
    # Headers only (or a package whose sources are still being written).
    add_library(${name} INTERFACE)
    target_link_libraries(${name} INTERFACE brinwex_options ${A_DEPS})
    return()
  endif()
  add_library(${name} STATIC ${srcs} ${A_SOURCES})
  target_link_libraries(${name} PUBLIC brinwex_options ${A_DEPS})
endfunction()

function(brinwex_test name)
  if(NOT BRINWEX_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "DEPS;SOURCES" ${ARGN})
  brinwex_require_deps(${name} ${A_DEPS})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_test.cpp)
  _brinwex_platform_filter(srcs ${srcs})
  add_executable(${name} ${srcs} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE brinwex_options ${A_DEPS} GTest::gmock GTest::gtest GTest::gtest_main)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests)
  target_compile_definitions(${name} PRIVATE
    BRINWEX_SOURCE_DIR="${PROJECT_SOURCE_DIR}"
    BRINWEX_BUILD_DIR="${PROJECT_BINARY_DIR}")
  # A unit test links only its own libraries; the end-to-end tests, which
  # run the built brinwex, are brinwex_pytest()s.
  gtest_discover_tests(${name} DISCOVERY_MODE PRE_TEST
    PROPERTIES ENVIRONMENT "BRINWEX_SOURCE_DIR=${PROJECT_SOURCE_DIR}")
endfunction()

function(brinwex_pytest)
  if(NOT BRINWEX_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "LONG_TMPDIR" "" "" ${ARGN})
  find_package(Python3 REQUIRED COMPONENTS Interpreter)
  foreach(file ${A_UNPARSED_ARGUMENTS})
    get_filename_component(stem ${file} NAME_WE)
    file(RELATIVE_PATH rel ${PROJECT_SOURCE_DIR}/tests ${CMAKE_CURRENT_SOURCE_DIR})
    string(REPLACE "/" "." prefix "${rel}")
    set(runs e2e.${prefix}.${stem})
    add_test(NAME e2e.${prefix}.${stem}
      COMMAND ${Python3_EXECUTABLE} -m unittest -v ${stem}
      WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    if(A_LONG_TMPDIR)
      list(APPEND runs e2e.${prefix}.${stem}.long_tmpdir)
      add_test(NAME e2e.${prefix}.${stem}.long_tmpdir
        COMMAND ${Python3_EXECUTABLE} ${PROJECT_SOURCE_DIR}/tests/e2e/long_tmpdir.py ${stem}
        WORKING_DIRECTORY ${CMAKE_CURRENT_SOURCE_DIR})
    endif()
    set_tests_properties(${runs} PROPERTIES
      ENVIRONMENT "BRINWEX_BIN=$<TARGET_FILE:brinwex>;BRINWEX_SOURCE_DIR=${PROJECT_SOURCE_DIR};BRINWEX_BUILD_DIR=${PROJECT_BINARY_DIR};BRINWEX_TEST_HOOKS=$<BOOL:${BRINWEX_TEST_HOOKS}>;PYTHONPATH=${PROJECT_SOURCE_DIR}/tests/e2e:${PROJECT_SOURCE_DIR}/tests/fakes;PYTHONDONTWRITEBYTECODE=1"
      TIMEOUT 1200)
  endforeach()
endfunction()

# Adds every folder below <root> that holds a CMakeLists.txt, shallowest first.
function(brinwex_add_package_dirs root)
  file(GLOB_RECURSE lists CONFIGURE_DEPENDS RELATIVE ${PROJECT_SOURCE_DIR}
    ${PROJECT_SOURCE_DIR}/${root}/*/CMakeLists.txt)
  list(SORT lists)
  foreach(l ${lists})
    get_filename_component(dir ${l} DIRECTORY)
    add_subdirectory(${dir})
  endforeach()
endfunction()

#   brinwex_bench(<name> [DEPS ...])
#       One Google Benchmark program of every *_bench.cpp in the folder;
#       scripts/bench runs every executable whose name ends in _bench. A
#       build with the tests compiles it too, and runs it never.
function(brinwex_bench name)
  if(NOT BRINWEX_BENCH AND NOT BRINWEX_TESTS)
    return()
  endif()
  cmake_parse_arguments(A "" "" "DEPS;SOURCES" ${ARGN})
  brinwex_require_deps(${name} ${A_DEPS})
  file(GLOB srcs CONFIGURE_DEPENDS ${CMAKE_CURRENT_SOURCE_DIR}/*_bench.cpp)
  add_executable(${name} ${srcs} ${A_SOURCES})
  target_link_libraries(${name} PRIVATE brinwex_options ${A_DEPS} benchmark::benchmark benchmark::benchmark_main)
endfunction()

#   brinwex_fuzz(<name> [DEPS ...] [MAX_LEN <bytes>])
#       The fuzz target <name>.cpp of the folder (it defines
#       LLVMFuzzerTestOneInput). With BRINWEX_FUZZ (clang) it becomes the
#       libFuzzer program fuzz_<name>, and fuzz_<name>.options beside it
#       holds the flags scripts/fuzz runs it with: -max_len=MAX_LEN (default
#       4096, libFuzzer's own), the longest input worth making for what the
#       target tests. With the tests it becomes fuzz_<name>_replay, which
#       feeds every file of the folder's corpus/ (the seeds, each at most
#       MAX_LEN bytes), replay/ (inputs that are not seeds, of any length)
#       and crashes/ through the same function, registered as the ctest
#       fuzz.<name>, so an input that once failed keeps being checked without
#       clang.
function(brinwex_fuzz name)
  cmake_parse_arguments(A "" "MAX_LEN" "DEPS" ${ARGN})
  if(NOT A_MAX_LEN)
    set(A_MAX_LEN 4096)
  endif()
  if(BRINWEX_FUZZ)
    brinwex_require_deps(fuzz_${name} ${A_DEPS})
    add_executable(fuzz_${name} ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp)
    target_link_libraries(fuzz_${name} PRIVATE brinwex_options ${A_DEPS})
    target_link_options(fuzz_${name} PRIVATE -fsanitize=fuzzer)
    file(GENERATE OUTPUT ${CMAKE_CURRENT_BINARY_DIR}/fuzz_${name}.options CONTENT "-max_len=${A_MAX_LEN}\n")
  endif()
  if(BRINWEX_TESTS)
    brinwex_require_deps(fuzz_${name}_replay ${A_DEPS})
    add_executable(fuzz_${name}_replay ${CMAKE_CURRENT_SOURCE_DIR}/${name}.cpp ${PROJECT_SOURCE_DIR}/fuzz/replay_main.cpp)
    target_link_libraries(fuzz_${name}_replay PRIVATE brinwex_options ${A_DEPS})
    add_test(NAME fuzz.${name}
      COMMAND fuzz_${name}_replay --max-len=${A_MAX_LEN} ${CMAKE_CURRENT_SOURCE_DIR}/corpus
        ${CMAKE_CURRENT_SOURCE_DIR}/replay ${CMAKE_CURRENT_SOURCE_DIR}/crashes)
    set_tests_properties(fuzz.${name} PROPERTIES TIMEOUT 300)
  endif()
endfunction()
