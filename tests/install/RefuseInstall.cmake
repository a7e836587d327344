# A test build is not installed: the install stops before it copies anything
# and says which preset to install from.
file(REMOVE_RECURSE ${WORK_DIR})
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=VOK_INSTALL_FOR_TESTS
                        ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/prefix
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0)
  message(FATAL_ERROR "the test build was installed:\n${out}")
endif()
string(REGEX REPLACE "[ \n]+" " " flat "${err}")
if(NOT flat MATCHES "not for installing\\. Install a release build: cmake --workflow --preset release")
  message(FATAL_ERROR "the refusal does not say what to do:\n${err}")
endif()
file(GLOB_RECURSE installed ${WORK_DIR}/prefix/*)
if(installed)
  message(FATAL_ERROR "files were installed before the refusal: ${installed}")
endif()
