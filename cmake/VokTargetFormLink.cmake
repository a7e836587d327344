# Links a module's target form from its compiled objects and checks it
# (cmake -P). The object is written only when every step passes; an older
# one is removed first, so that nothing stale stays behind a failed build.
#
#   -DOUTPUT=<file>      the target form to write
#   -DNAME=<name>        its name in messages (default: OUTPUT's file name)
#   -DOBJECTS=<a|b|...>  the module's objects
#   -DARCHIVES=<a|...>   static libraries the module links: the partial link
#                        takes the members it needs, as a link of the shared
#                        form does
#   -DPREBUILT=<a|...>   those of them that were not built with the target
#                        form's options (a refusal names them)
#   -DWORK=<dir>         where the intermediate files go (default:
#                        <NAME>.work in the current directory)
#   -DLINKER=, -DNM=, -DREADELF=, -DOBJCOPY=, -DCXX=
#                        the target's binutils and C++ compiler; each
#                        defaults to CXX's name with its last word replaced
#                        (powerpc-linux-gnu-g++ -> powerpc-linux-gnu-ld, ...)
#   -DSTATIC_OBJECTS=ON  collect the static constructors and destructors
#                        into _ctors and _dtors (VokTargetFormTables.cmake)
#   -DENTRIES=ON         check the server entries as the shared form's link
#                        does (VokStubCheckEntries.cmake), with -DREQUIRE=
#   -DALLOWED=, -DGROUPS=, -DPROVIDED=, -DKERNEL_LIST=, -DSHARED_LIBRARIES=
#                        what the interface check takes
#                        (VokTargetFormCheck.cmake)
#
# Steps: ld -r of the objects and archives; the static-object tables; the
# interface check; the entry check; the copy to OUTPUT.
cmake_minimum_required(VERSION 3.25)
include("${CMAKE_CURRENT_LIST_DIR}/VokTargetForm.cmake")

foreach(var OUTPUT OBJECTS)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "VokTargetFormLink: -D${var}= is required")
  endif()
endforeach()
foreach(var OBJECTS ARCHIVES PREBUILT)
  string(REPLACE "|" ";" ${var} "${${var}}")
endforeach()
get_filename_component(OUTPUT "${OUTPUT}" ABSOLUTE)
if(NOT NAME)
  get_filename_component(NAME "${OUTPUT}" NAME)
endif()
if(NOT WORK)
  set(WORK "${CMAKE_CURRENT_BINARY_DIR}/${NAME}.work")
endif()

# The tools, from the compiler's name where not given; the tables need the
# compiler and objcopy.
set(tools LINKER|ld NM|nm READELF|readelf)
if(STATIC_OBJECTS)
  list(APPEND tools OBJCOPY|objcopy)
  if(NOT CXX)
    message(FATAL_ERROR "VokTargetFormLink: -DCXX=<compiler> is required")
  endif()
endif()
foreach(pair IN LISTS tools)
  string(REPLACE "|" ";" pair "${pair}")
  list(GET pair 0 var)
  list(GET pair 1 tool)
  if(NOT ${var})
    if(NOT CXX)
      message(FATAL_ERROR "VokTargetFormLink: give -DCXX=<compiler> or -D${var}=")
    endif()
    string(REGEX REPLACE "[^-/]+$" "${tool}" ${var} "${CXX}")
  endif()
endforeach()

file(REMOVE "${OUTPUT}")
file(REMOVE_RECURSE "${WORK}")
file(MAKE_DIRECTORY "${WORK}")
get_filename_component(dir "${OUTPUT}" DIRECTORY)
file(MAKE_DIRECTORY "${dir}")

function(vok_run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "${NAME}: ${command} failed:\n${out}${err}")
  endif()
endfunction()

set(linked "${WORK}/linked.o")
set(archives "")
if(ARCHIVES)
  set(archives --start-group ${ARCHIVES} --end-group)
endif()
vok_run("${LINKER}" -r -o "${linked}" ${OBJECTS} ${archives})

set(object "${linked}")
if(STATIC_OBJECTS)
  include("${CMAKE_CURRENT_LIST_DIR}/VokTargetFormTables.cmake")
  vok_target_form_tables("${linked}" "${WORK}" object)
endif()

# The interface check, with the inputs that may have brought an offender in.
set(INPUTS ${OBJECTS} ${ARCHIVES})
string(REPLACE ";" "|" INPUTS "${INPUTS}")
string(REPLACE ";" "|" PREBUILT "${PREBUILT}")
set(OBJECT "${object}")
include("${CMAKE_CURRENT_LIST_DIR}/VokTargetFormCheck.cmake")

# The entry check runs on its own, so that its warnings and errors read as
# those of the shared form's link.
if(ENTRIES)
  execute_process(COMMAND "${CMAKE_COMMAND}" "-DMODULE=${object}" "-DMODULE_NAME=${NAME}"
                          "-DREADELF=${READELF}" "-DREQUIRE=${REQUIRE}"
                          -P "${CMAKE_CURRENT_LIST_DIR}/VokStubCheckEntries.cmake"
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NAME}: the target form is not written (the entry check above)")
  endif()
endif()

file(COPY_FILE "${object}" "${OUTPUT}")
