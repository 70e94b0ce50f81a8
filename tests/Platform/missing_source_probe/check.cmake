# Configures the probe project and expects it to stop on the missing test source.
execute_process(
  COMMAND ${CMAKE_COMMAND} -S ${PROBE_SOURCE} -B ${PROBE_BINARY} -DVORLIX_CMAKE_DIR=${VORLIX_CMAKE_DIR}
  RESULT_VARIABLE result OUTPUT_VARIABLE out ERROR_VARIABLE err)
file(REMOVE_RECURSE ${PROBE_BINARY})
if(result EQUAL 0)
  message(FATAL_ERROR "a missing test source was left out without an error:\n${out}${err}")
endif()
# An error (not a warning) that names the file; the probe fails later for other reasons too, so
# the configure failing is not enough.
if(NOT err MATCHES "CMake Error at [^\n]*Vorlix.cmake[^\n]*\\(message\\):\n[^\n]*Renamed\\.cpp")
  message(FATAL_ERROR "no error names the missing source:\n${err}")
endif()
