# Build identity: the version from the project, the short git revision when
# the tree is a checkout, and the UTC time of the configure in RFC 3339.
#
# generated/build_info.cpp is written by cmake/WriteBuildInfo.cmake at every
# build (the target brinwex_build_info) but changes only when one of those
# three does: a new commit recompiles that one file and relinks, an unchanged
# tree rebuilds nothing. The time is taken here, at configure, so that it
# alone never makes a build differ.
string(TIMESTAMP BRINWEX_BUILD_DATE "%Y-%m-%dT%H:%M:%SZ" UTC)
find_package(Git QUIET)
set(_brinwex_build_info ${PROJECT_BINARY_DIR}/generated/build_info.cpp)
set(_brinwex_build_info_args
  -DSOURCE_DIR=${PROJECT_SOURCE_DIR}
  -DOUTPUT=${_brinwex_build_info}
  -DGIT=${GIT_EXECUTABLE}
  -DVERSION=${PROJECT_VERSION}
  -DDATE=${BRINWEX_BUILD_DATE})
# Written once now, so that the file exists from the first configure on.
execute_process(COMMAND ${CMAKE_COMMAND} ${_brinwex_build_info_args} -P ${PROJECT_SOURCE_DIR}/cmake/WriteBuildInfo.cmake)
add_custom_target(brinwex_build_info
  COMMAND ${CMAKE_COMMAND} ${_brinwex_build_info_args} -P ${PROJECT_SOURCE_DIR}/cmake/WriteBuildInfo.cmake
  BYPRODUCTS ${_brinwex_build_info}
  COMMENT "Checking the build information"
  VERBATIM)
