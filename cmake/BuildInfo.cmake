# Build identity: version from the project, the short git revision when the
# tree is a checkout, and the UTC build time in RFC 3339.
set(BRINWEX_BUILD_COMMIT "unknown")
find_package(Git QUIET)
if(GIT_FOUND)
  execute_process(COMMAND ${GIT_EXECUTABLE} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${PROJECT_SOURCE_DIR}
    OUTPUT_VARIABLE _rev OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _rc ERROR_QUIET)
  if(_rc EQUAL 0 AND _rev)
    set(BRINWEX_BUILD_COMMIT "${_rev}")
  endif()
endif()
string(TIMESTAMP BRINWEX_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
set(BRINWEX_BUILD_VERSION "${PROJECT_VERSION}")
configure_file(${PROJECT_SOURCE_DIR}/cmake/build_info.cpp.in
  ${PROJECT_BINARY_DIR}/generated/build_info.cpp @ONLY)
