# The accept step of vokstub_add_server_test (cmake -P): with ACCEPT=ON the
# server test's script copies the latest run's output over the golden file,
# and refuses when there is no output to accept.
#   SCRIPT    VokStubRunServerTest.cmake
#   WORK_DIR  scratch directory
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE "${WORK_DIR}")
file(MAKE_DIRECTORY "${WORK_DIR}")
set(expected "${WORK_DIR}/session.expected")
set(actual "${WORK_DIR}/session.actual")
file(WRITE "${expected}" "the old session\n")
file(WRITE "${actual}" "the new session\nvokctl exit status: 0\n")
execute_process(COMMAND "${CMAKE_COMMAND}" -DACCEPT=ON "-DEXPECTED=${expected}"
                        "-DACTUAL=${actual}" -P "${SCRIPT}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
file(READ "${expected}" accepted)
if(NOT rc EQUAL 0 OR NOT accepted STREQUAL "the new session\nvokctl exit status: 0\n")
  message(FATAL_ERROR "accepting failed (${rc}):\n${out}\nthe golden file holds:\n${accepted}")
endif()

file(REMOVE "${actual}")
execute_process(COMMAND "${CMAKE_COMMAND}" -DACCEPT=ON "-DEXPECTED=${expected}"
                        "-DACTUAL=${actual}" -P "${SCRIPT}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
if(rc EQUAL 0 OR NOT out MATCHES "no output to accept")
  message(FATAL_ERROR "accepting without a run succeeded (${rc}):\n${out}")
endif()
