# Writes the completion script of each shell for all of GROUPS into
# OUTPUT_DIR/bash/brinwex, OUTPUT_DIR/zsh/_brinwex and
# OUTPUT_DIR/fish/brinwex.fish, asking the built program BRINWEX for each
# (`brinwex <group> completion <shell>`), which runs with CONFIG_DIR as its
# configuration directory (its log goes there). Run by cmake/Install.cmake:
# cmake -DBRINWEX=... -DOUTPUT_DIR=... -DCONFIG_DIR=... -DGROUPS="org;daemon" -P WriteCompletions.cmake
set(ENV{BRINWEX_CONFIG_DIR} "${CONFIG_DIR}")
foreach(shell bash zsh fish)
  set(text "")
  foreach(group ${GROUPS})
    execute_process(COMMAND ${BRINWEX} ${group} completion ${shell}
      OUTPUT_VARIABLE part RESULT_VARIABLE rc ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "brinwex ${group} completion ${shell} failed (${rc}): ${err}")
    endif()
    string(APPEND text "${part}")
  endforeach()
  if(shell STREQUAL "bash")
    set(file ${OUTPUT_DIR}/bash/brinwex)
  elseif(shell STREQUAL "zsh")
    set(file ${OUTPUT_DIR}/zsh/_brinwex)
  else()
    set(file ${OUTPUT_DIR}/fish/brinwex.fish)
  endif()
  file(WRITE ${file} "${text}")
endforeach()
