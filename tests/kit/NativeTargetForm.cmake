# A native kit and TARGET_FORM (cmake -P): a project built against the
# build tree's native kit configures; each module notes once that it has no
# target form, each server test once that it runs the shared form, and
# building <target>_target says that this build has no target form.
#   KIT_DIR   the build tree (VokStub_DIR)
#   SOURCE    a server module's source
#   WORK      scratch directory
cmake_policy(VERSION 3.25)
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}/src")
file(WRITE "${WORK}/src/CMakeLists.txt" "cmake_minimum_required(VERSION 3.25)
project(Native CXX)
enable_testing()
find_package(VokStub REQUIRED)
vokstub_add_server_module(mine mine \"${SOURCE}\" TARGET_FORM)
vokstub_add_server_test(mine_session MODULES mine DEFAULT mine TARGET_FORM
                        COMMAND get 1 2 EXPECTED session.expected)
")
execute_process(COMMAND "${CMAKE_COMMAND}" -G Ninja -S "${WORK}/src" -B "${WORK}/build"
                        "-DVokStub_DIR=${KIT_DIR}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "configuring failed:\n${out}${err}")
endif()
# Counted with the semicolons made commas: a match holding one would count
# as two list items.
string(REPLACE ";" "," said "${out}")
foreach(line "mine.out: the target form is built by the PowerPC kit only"
             "mine_session: runs the shared form of mine, the target form is in the PowerPC kit only")
  string(REGEX MATCHALL "-- ${line}\n" found "${said}")
  list(LENGTH found count)
  if(NOT count EQUAL 1)
    message(FATAL_ERROR "configuring said \"${line}\" ${count} times:\n${out}")
  endif()
endforeach()
execute_process(COMMAND "${CMAKE_COMMAND}" --build "${WORK}/build" --target mine_target
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT out MATCHES "\nmine.out: this build has no target form; configure the project with the PowerPC kit's toolchain file")
  message(FATAL_ERROR "building mine_target (${rc}):\n${out}${err}")
endif()
