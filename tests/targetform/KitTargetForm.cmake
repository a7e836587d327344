# One case of the kit's target form: an author's project in <WORK> builds a
# server module with vokstub_add_server_module(... TARGET_FORM) against the
# build tree's kit (VokStub_DIR) and the PowerPC toolchain.
#   SOURCES      the fixtures' directory
#   MODULE       the module's name (default gamma); its sources are
#                MODULE_SOURCES ("|", default Gamma.cpp), with DEFINITIONS
#   BUILD_TYPE   CMAKE_BUILD_TYPE of the project (default: none)
#   REQUIRE      the module's REQUIRE (ALL, or entries)
#   HELPER=1     the module links a shared library of its own (Helper.cpp)
#   ARCHIVE      the module links a static library of its own (Parse.cpp):
#                "project" (a library of the project, position-independent
#                like the project's other code), "prebuilt-pic" (an archive
#                built elsewhere with -fPIC, imported) or "prebuilt-fits" (an
#                archive built elsewhere with the target form's options),
#                "subdirectory" (a library of the project that a subdirectory
#                defines and links to the module), "object" (an object
#                library of the project)
#   KERNEL_LIST  names of the integrator's kernel symbol list ("|"), or
#   KERNEL_LINES its lines ("|"), as nm prints them, or
#   KERNEL_FILE  the file VOKSTUB_KERNEL_SYMBOLS names
#   CONFIGURE_FAILS=1  configuring the project must fail and say EXPECT
#   BUILD_TARGET the one target to build (default: all)
#   SESSION      a golden session of the project's own ctest, run with
#                COMMAND (default "get-ex --server <module> 1 2") against
#                the target form and, with BOTH_FORMS, the shared form too
#   STALE        definitions that make the module fail its check: after a
#                build and a session that pass, the project is rebuilt with
#                them, and must fail with EXPECT, leave no target form, and
#                its session must fail
# With EXPECT empty the build must pass and write target-form/<module>.out;
# otherwise it must fail, say each text of EXPECT ("|"; blanks made single)
# and leave no target form. ABSENT ("|") must not be said either way.
cmake_policy(VERSION 3.25)
foreach(var WORK KIT_DIR TOOLCHAIN SOURCES)
  if(NOT ${var})
    message(FATAL_ERROR "KitTargetForm: -D${var}= is required")
  endif()
endforeach()
foreach(var DEFINITIONS KERNEL_LIST KERNEL_LINES MODULE_SOURCES EXPECT ABSENT STALE COMMAND)
  string(REPLACE "|" ";" ${var} "${${var}}")
endforeach()
if(NOT MODULE)
  set(MODULE gamma)
endif()
if(NOT MODULE_SOURCES)
  set(MODULE_SOURCES Gamma.cpp)
endif()
if(NOT COMMAND)
  set(COMMAND get-ex --server ${MODULE} 1 2)
endif()
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/src")

function(step out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  set(${out}_rc "${rc}" PARENT_SCOPE)
  set(${out} "${text}${err}" PARENT_SCOPE)
endfunction()

# A prebuilt archive, made outside the project as someone else would.
if(ARCHIVE MATCHES "^prebuilt")
  if(ARCHIVE STREQUAL "prebuilt-pic")
    set(flags -fPIC)
  else()
    set(flags -fno-pic -mlongcall -mno-pltseq -msdata=none -fno-common)
  endif()
  file(MAKE_DIRECTORY "${WORK}/prebuilt")
  step(said "${CXX}" -std=c++17 -O2 ${flags} -c "${SOURCES}/Parse.cpp" -o "${WORK}/prebuilt/Parse.o")
  step(said "${AR}" rcs "${WORK}/prebuilt/libparse.a" "${WORK}/prebuilt/Parse.o")
  if(NOT said_rc EQUAL 0)
    message(FATAL_ERROR "KitTargetForm: making the prebuilt archive failed:\n${said}")
  endif()
endif()

function(write_project definitions)
  set(files "")
  foreach(source IN LISTS MODULE_SOURCES)
    string(APPEND files " \"${SOURCES}/${source}\"")
  endforeach()
  set(require "")
  if(REQUIRE)
    string(REPLACE "|" " " require "REQUIRE ${REQUIRE}")
  endif()
  set(project "cmake_minimum_required(VERSION 3.25)
project(Gamma CXX)
enable_testing()
find_package(VokStub REQUIRED)
vokstub_add_server_module(${MODULE} ${MODULE}${files} TARGET_FORM ${require})
target_include_directories(${MODULE} PRIVATE \"${SOURCES}\")
target_compile_definitions(${MODULE} PRIVATE ${definitions})
")
  if(HELPER)
    string(APPEND project "add_library(helper SHARED \"${SOURCES}/Helper.cpp\")
target_link_libraries(${MODULE} PRIVATE helper)
")
  endif()
  if(ARCHIVE STREQUAL "project")
    string(APPEND project "add_library(parse STATIC \"${SOURCES}/Parse.cpp\")
set_target_properties(parse PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(${MODULE} PRIVATE parse)
")
  elseif(ARCHIVE STREQUAL "object")
    string(APPEND project "add_library(parse OBJECT \"${SOURCES}/Parse.cpp\")
set_target_properties(parse PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_link_libraries(${MODULE} PRIVATE parse)
")
  elseif(ARCHIVE STREQUAL "subdirectory")
    file(MAKE_DIRECTORY "${WORK}/src/parse")
    file(WRITE "${WORK}/src/parse/CMakeLists.txt"
         "add_library(parse STATIC \"${SOURCES}/Parse.cpp\")\ntarget_link_libraries(${MODULE} PRIVATE parse)\n")
    string(APPEND project "add_subdirectory(parse)\n")
  elseif(ARCHIVE MATCHES "^prebuilt")
    string(APPEND project "add_library(parse STATIC IMPORTED)
set_target_properties(parse PROPERTIES IMPORTED_LOCATION \"${WORK}/prebuilt/libparse.a\")
target_link_libraries(${MODULE} PRIVATE parse)
")
  endif()
  if(SESSION)
    string(REPLACE ";" " " words "${COMMAND}")
    string(APPEND project "vokstub_add_server_test(${MODULE}_target MODULES ${MODULE} TARGET_FORM
  EXPECTED \"${SESSION}\" COMMAND ${words})
")
    if(BOTH_FORMS)
      string(APPEND project "vokstub_add_server_test(${MODULE}_shared MODULES ${MODULE}
  EXPECTED \"${SESSION}\" COMMAND ${words})
")
    endif()
  endif()
  file(WRITE "${WORK}/src/CMakeLists.txt" "${project}")
endfunction()

write_project("${DEFINITIONS}")
set(options "")
if(BUILD_TYPE)
  list(APPEND options "-DCMAKE_BUILD_TYPE=${BUILD_TYPE}")
endif()
if(KERNEL_LIST OR KERNEL_LINES)
  list(APPEND KERNEL_LINES ${KERNEL_LIST})
  list(JOIN KERNEL_LINES "\n" lines)
  file(WRITE "${WORK}/kernel.nm" "${lines}\n")
  list(APPEND options "-DVOKSTUB_KERNEL_SYMBOLS=${WORK}/kernel.nm")
elseif(KERNEL_FILE)
  list(APPEND options "-DVOKSTUB_KERNEL_SYMBOLS=${KERNEL_FILE}")
endif()

# Says each text of <texts> (in <said>, blanks made single), or fails.
function(expect_said said texts)
  string(REGEX REPLACE "[ \n]+" " " flat "${said}")
  foreach(text IN LISTS texts)
    string(FIND "${flat}" "${text}" at)
    if(at EQUAL -1)
      message(FATAL_ERROR "It failed without saying \"${text}\":\n${said}")
    endif()
  endforeach()
endfunction()

step(said "${CMAKE_COMMAND}" -G Ninja -S "${WORK}/src" -B "${WORK}/build"
     "--toolchain" "${TOOLCHAIN}" "-DVokStub_DIR=${KIT_DIR}" ${options})
if(CONFIGURE_FAILS)
  if(said_rc EQUAL 0)
    message(FATAL_ERROR "Configuring the project passed; expected it to fail with: ${EXPECT}")
  endif()
  expect_said("${said}" "${EXPECT}")
  return()
endif()
if(NOT said_rc EQUAL 0)
  message(FATAL_ERROR "KitTargetForm: configuring the project failed:\n${said}")
endif()
set(build_target "")
if(BUILD_TARGET)
  set(build_target --target "${BUILD_TARGET}")
endif()
set(form "${WORK}/build/target-form/${MODULE}.out")

# Builds, and checks the outcome against <expect>.
function(build_and_check expect)
  step(said "${CMAKE_COMMAND}" --build "${WORK}/build" ${build_target})
  string(REGEX REPLACE "[ \n]+" " " flat "${said}")
  foreach(text IN LISTS ABSENT)
    string(FIND "${flat}" "${text}" at)
    if(NOT at EQUAL -1)
      message(FATAL_ERROR "The build said \"${text}\":\n${said}")
    endif()
  endforeach()
  if(expect STREQUAL "")
    if(NOT said_rc EQUAL 0)
      message(FATAL_ERROR "The target form of ${MODULE}.out was refused:\n${said}")
    endif()
    if(NOT EXISTS "${form}")
      message(FATAL_ERROR "The build passed without writing target-form/${MODULE}.out")
    endif()
  else()
    if(said_rc EQUAL 0)
      message(FATAL_ERROR "The build passed; expected it to fail with: ${expect}")
    endif()
    expect_said("${said}" "${expect}")
    if(EXISTS "${form}")
      message(FATAL_ERROR "A refused target form was written all the same")
    endif()
  endif()
endfunction()

if(STALE)
  build_and_check("")
else()
  build_and_check("${EXPECT}")
endif()
if(SESSION AND (STALE OR NOT EXPECT))
  execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --output-on-failure
                  WORKING_DIRECTORY "${WORK}/build"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "The session against ${MODULE}.out failed:\n${said}${err}")
  endif()
endif()
if(STALE)
  write_project("${DEFINITIONS};${STALE}")
  build_and_check("${EXPECT}")
  execute_process(COMMAND "${CMAKE_CTEST_COMMAND}" --output-on-failure
                  WORKING_DIRECTORY "${WORK}/build"
                  RESULT_VARIABLE rc OUTPUT_VARIABLE said ERROR_VARIABLE err)
  if(rc EQUAL 0)
    message(FATAL_ERROR "The session passed after the target form was refused:\n${said}${err}")
  endif()
endif()
