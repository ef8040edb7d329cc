# Third-party libraries. Everything the executable loads at start-up is linked
# statically (start-up time is the product's hot path); glibc stays dynamic.
find_package(Threads REQUIRED)

function(brinwex_static_lib var name)
  find_library(${var} NAMES lib${name}.a ${name} REQUIRED)
endfunction()

brinwex_static_lib(BRINWEX_RE2_LIB re2)
brinwex_static_lib(BRINWEX_SODIUM_LIB sodium)
brinwex_static_lib(BRINWEX_UTF8PROC_LIB utf8proc)
brinwex_static_lib(BRINWEX_SSL_LIB ssl)
brinwex_static_lib(BRINWEX_CRYPTO_LIB crypto)
find_path(BRINWEX_UTF8PROC_INCLUDE utf8proc.h REQUIRED)
find_path(BRINWEX_RE2_INCLUDE re2/re2.h REQUIRED)
find_path(BRINWEX_SODIUM_INCLUDE sodium.h REQUIRED)
find_path(BRINWEX_JSON_INCLUDE nlohmann/json.hpp REQUIRED)
find_path(BRINWEX_TOML_INCLUDE toml++/toml.h REQUIRED)
find_path(BRINWEX_CLI11_INCLUDE CLI/CLI.hpp REQUIRED)
find_path(BRINWEX_HTTPLIB_INCLUDE httplib.h REQUIRED)
find_path(BRINWEX_FMT_INCLUDE fmt/format.h REQUIRED)

add_library(dep_re2 INTERFACE)
target_include_directories(dep_re2 SYSTEM INTERFACE ${BRINWEX_RE2_INCLUDE})
target_link_libraries(dep_re2 INTERFACE ${BRINWEX_RE2_LIB} Threads::Threads)

add_library(dep_sodium INTERFACE)
target_include_directories(dep_sodium SYSTEM INTERFACE ${BRINWEX_SODIUM_INCLUDE})
target_compile_definitions(dep_sodium INTERFACE SODIUM_STATIC)
target_link_libraries(dep_sodium INTERFACE ${BRINWEX_SODIUM_LIB})

add_library(dep_utf8proc INTERFACE)
target_include_directories(dep_utf8proc SYSTEM INTERFACE ${BRINWEX_UTF8PROC_INCLUDE})
target_compile_definitions(dep_utf8proc INTERFACE UTF8PROC_STATIC)
target_link_libraries(dep_utf8proc INTERFACE ${BRINWEX_UTF8PROC_LIB})

add_library(dep_ssl INTERFACE)
target_link_libraries(dep_ssl INTERFACE ${BRINWEX_SSL_LIB} ${BRINWEX_CRYPTO_LIB} ${CMAKE_DL_LIBS} Threads::Threads)

add_library(dep_json INTERFACE)
target_include_directories(dep_json SYSTEM INTERFACE ${BRINWEX_JSON_INCLUDE})

add_library(dep_toml INTERFACE)
target_include_directories(dep_toml SYSTEM INTERFACE ${BRINWEX_TOML_INCLUDE})
target_compile_definitions(dep_toml INTERFACE TOML_HEADER_ONLY=1 TOML_EXCEPTIONS=0)

add_library(dep_cli11 INTERFACE)
target_include_directories(dep_cli11 SYSTEM INTERFACE ${BRINWEX_CLI11_INCLUDE})

add_library(dep_fmt INTERFACE)
target_include_directories(dep_fmt SYSTEM INTERFACE ${BRINWEX_FMT_INCLUDE})
target_compile_definitions(dep_fmt INTERFACE FMT_HEADER_ONLY=1)

add_library(dep_httplib INTERFACE)
target_include_directories(dep_httplib SYSTEM INTERFACE ${BRINWEX_HTTPLIB_INCLUDE})
target_compile_definitions(dep_httplib INTERFACE CPPHTTPLIB_OPENSSL_SUPPORT)
target_link_libraries(dep_httplib INTERFACE dep_ssl)

if(BRINWEX_TESTS)
  find_package(GTest REQUIRED)
endif()
if(BRINWEX_BENCH)
  find_package(benchmark REQUIRED)
endif()
