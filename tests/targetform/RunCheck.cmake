# One case of the interface check: compiles SOURCE as the target form is
# compiled (plus EXTRA flags), links it partially into <WORK>/fixture.out,
# runs cmake/VokTargetFormCheck.cmake on it and compares: with EXPECT empty
# the check must pass; otherwise it must fail and print EXPECT.
foreach(var CXX LINKER NM READELF SOURCE WORK CHECK ALLOWED)
  if(NOT ${var})
    message(FATAL_ERROR "RunCheck: -D${var}= is required")
  endif()
endforeach()
string(REPLACE "|" ";" FLAGS "${FLAGS}")
string(REPLACE "|" ";" EXTRA "${EXTRA}")
string(REPLACE "|" ";" INCLUDES "${INCLUDES}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(stem "${SOURCE}" NAME_WE)
set(object "${WORK}/${stem}.o")
set(module "${WORK}/fixture.out")
set(include_flags "")
foreach(dir IN LISTS INCLUDES)
  list(APPEND include_flags "-I${dir}")
endforeach()
execute_process(COMMAND "${CXX}" -std=c++17 -O2 -c ${FLAGS} ${EXTRA} ${include_flags}
                        "${SOURCE}" -o "${object}"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "RunCheck: compiling ${SOURCE} failed:\n${err}")
endif()
execute_process(COMMAND "${LINKER}" -r -o "${module}" "${object}"
                RESULT_VARIABLE rc ERROR_VARIABLE err)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "RunCheck: ld -r failed:\n${err}")
endif()
execute_process(COMMAND "${CMAKE_COMMAND}" "-DNM=${NM}" "-DREADELF=${READELF}"
                        "-DOBJECT=${module}" "-DNAME=fixture.out" "-DINPUTS=${object}"
                        "-DALLOWED=${ALLOWED}" "-DGROUPS=platform|runtime"
                        -P "${CHECK}"
                RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
set(said "${out}${err}")
# The message is wrapped as CMake prints errors; compare with single spaces.
string(REGEX REPLACE "[ \n]+" " " flat "${said}")
if(EXPECT STREQUAL "")
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "The check refused a module that fits the target:\n${said}")
  endif()
else()
  if(rc EQUAL 0)
    message(FATAL_ERROR "The check passed a module it must refuse (expected: ${EXPECT})")
  endif()
  string(FIND "${flat}" "${EXPECT}" at)
  if(at EQUAL -1)
    message(FATAL_ERROR "The check failed without saying \"${EXPECT}\":\n${said}")
  endif()
endif()
