# What `cmake --install` puts under the prefix: brinwex in bin, and the
# completion scripts of the command groups that have them (`brinwex org
# completion bash` and the like), written by the built program at build time.
# Each group's script registers itself with one dispatcher for brinwex, so
# the groups of one shell go into one file, where that shell loads the
# completion of the command brinwex from:
#   bash  share/bash-completion/completions/brinwex  (bash-completion)
#   zsh   share/zsh/site-functions/_brinwex           (on zsh's fpath)
#   fish  share/fish/vendor_completions.d/brinwex.fish
include(GNUInstallDirs)

set(BRINWEX_COMPLETION_GROUPS org daemon)
set(_brinwex_completions ${PROJECT_BINARY_DIR}/completions)
set(_brinwex_completion_files
  ${_brinwex_completions}/bash/brinwex
  ${_brinwex_completions}/zsh/_brinwex
  ${_brinwex_completions}/fish/brinwex.fish)
# Each run of brinwex opens its log in its configuration directory: the one
# the step gives it is in the build folder, so that a build writes nothing
# into the builder's HOME.
add_custom_command(
  OUTPUT ${_brinwex_completion_files}
  COMMAND ${CMAKE_COMMAND} -DBRINWEX=$<TARGET_FILE:brinwex> -DOUTPUT_DIR=${_brinwex_completions}
    -DCONFIG_DIR=${PROJECT_BINARY_DIR}/completions-config
    "-DGROUPS=${BRINWEX_COMPLETION_GROUPS}" -P ${PROJECT_SOURCE_DIR}/cmake/WriteCompletions.cmake
  DEPENDS brinwex ${PROJECT_SOURCE_DIR}/cmake/WriteCompletions.cmake
  COMMENT "Writing the shell completion scripts"
  VERBATIM)
add_custom_target(brinwex_completions ALL DEPENDS ${_brinwex_completion_files})

install(TARGETS brinwex RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
install(FILES ${_brinwex_completions}/bash/brinwex
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/bash-completion/completions)
install(FILES ${_brinwex_completions}/zsh/_brinwex
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/zsh/site-functions)
install(FILES ${_brinwex_completions}/fish/brinwex.fish
  DESTINATION ${CMAKE_INSTALL_DATAROOTDIR}/fish/vendor_completions.d)
