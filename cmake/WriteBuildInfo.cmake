# Writes OUTPUT from cmake/build_info.cpp.in with VERSION, DATE and the short
# revision of SOURCE_DIR (asked of GIT; "unknown" outside a checkout). The
# file is left untouched when its text would not change, so that nothing
# that uses it is rebuilt. Run by the target brinwex_build_info
# (cmake/BuildInfo.cmake): cmake -DSOURCE_DIR=... -DOUTPUT=... -DGIT=...
# -DVERSION=... -DDATE=... -P WriteBuildInfo.cmake
set(BRINWEX_BUILD_COMMIT "unknown")
if(GIT)
  execute_process(COMMAND ${GIT} rev-parse --short=7 HEAD
    WORKING_DIRECTORY ${SOURCE_DIR}
    OUTPUT_VARIABLE _rev OUTPUT_STRIP_TRAILING_WHITESPACE
    RESULT_VARIABLE _rc ERROR_QUIET)
  if(_rc EQUAL 0 AND _rev)
    set(BRINWEX_BUILD_COMMIT "${_rev}")
  endif()
endif()
set(BRINWEX_BUILD_VERSION "${VERSION}")
set(BRINWEX_BUILD_DATE "${DATE}")
# configure_file leaves an unchanged file as it is (its time included).
configure_file(${CMAKE_CURRENT_LIST_DIR}/build_info.cpp.in ${OUTPUT} @ONLY)
