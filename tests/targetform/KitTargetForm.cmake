# One case of the kit's target form: an author's project in <WORK> builds
# gamma.out with vokstub_add_server_module(... TARGET_FORM) against the
# build tree's kit (VokStub_DIR) and the PowerPC toolchain. DEFINITIONS are
# given to the module, HELPER=1 links it with a shared library of its own,
# KERNEL_LIST (names) becomes the integrator's kernel symbol list. With
# EXPECT empty the build must pass and write target-form/gamma.out;
# otherwise it must fail and say EXPECT.
foreach(var WORK KIT_DIR TOOLCHAIN SOURCES)
  if(NOT ${var})
    message(FATAL_ERROR "KitTargetForm: -D${var}= is required")
  endif()
endforeach()
string(REPLACE "|" ";" DEFINITIONS "${DEFINITIONS}")
string(REPLACE "|" ";" KERNEL_LIST "${KERNEL_LIST}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/src")
set(project "cmake_minimum_required(VERSION 3.25)
project(Gamma CXX)
find_package(VokStub REQUIRED)
vokstub_add_server_module(gamma gamma \"${SOURCES}/Gamma.cpp\" TARGET_FORM)
target_compile_definitions(gamma PRIVATE ${DEFINITIONS})
")
if(HELPER)
  string(APPEND project "add_library(helper SHARED \"${SOURCES}/Helper.cpp\")
target_link_libraries(gamma PRIVATE helper)
")
endif()
# SESSION: a golden session against gamma's target form, run by the
# project's own ctest.
if(SESSION)
  string(APPEND project "enable_testing()
vokstub_add_server_test(gamma_session MODULES gamma TARGET_FORM
  EXPECTED \"${SESSION}\" COMMAND get-ex --server gamma 1 2)
")
endif()
file(WRITE "${WORK}/src/CMakeLists.txt" "${project}")
set(options "")
if(KERNEL_LIST)
  list(JOIN KERNEL_LIST "\n" names)
  file(WRITE "${WORK}/kernel.nm" "${names}\n")
  list(APPEND options "-DVOKSTUB_KERNEL_SYMBOLS=${WORK}/kernel.nm")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" -G Ninja -S "${WORK}/src" -B "${WORK}/build"
                        "--toolchain" "${TOOLCHAIN}" "-DVokStub_DIR=${KIT_DIR}" ${options}
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "KitTargetForm: configuring the project failed:\n${out}${err}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/build"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(said "${out}${err}")
string(REGEX REPLACE "[ \n]+" " " flat "${said}")
if(EXPECT STREQUAL "")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "The target form of gamma.out was refused:\n${said}")
  endif()
  if(NOT EXISTS "${WORK}/build/target-form/gamma.out")
    message(FATAL_ERROR "The build passed without writing target-form/gamma.out")
  endif()
  if(SESSION)
    execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --output-on-failure
                    WORKING_DIRECTORY "${WORK}/build"
                    RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
    if(NOT rc EQUAL 0)
      message(FATAL_ERROR "The session against the target form of gamma.out failed:\n${out}${err}")
    endif()
  endif()
else()
  if(rc EQUAL 0)
    message(FATAL_ERROR "The build passed; expected it to fail with: ${EXPECT}")
  endif()
  string(FIND "${flat}" "${EXPECT}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "The build failed without saying \"${EXPECT}\":\n${said}")
  endif()
  if(EXISTS "${WORK}/build/target-form/gamma.out")
    message(FATAL_ERROR "A refused target form was written all the same")
  endif()
endif()
