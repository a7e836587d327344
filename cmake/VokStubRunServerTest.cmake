# One server test (cmake -P), as vokstub_add_server_test registers it:
# stage a private target root, run vokctl in it, compare with a golden file.
#   ROOT      the private root to stage (emptied first)
#   STUB      the stub module file, staged as /c/tarva/system/vokstub.out
#   MODULES   module files staged under their own names ("|"-separated)
#   LIBRARIES shared libraries the modules need, staged beside them ("|")
#   DEFAULT   a module file staged as /c/tarva/system/vokin.out (optional)
#   DATA      files and directories the modules read ("|"), staged into the
#             target directory DATA_DESTINATION (/c/tarva/system)
#   VOKCTL    the vokctl program; EMULATOR runs it on a cross build ("|")
#   ARGS      vokctl's options and command ("|"-separated)
#   EXPECTED  the golden session; ACTUAL receives what this run printed
#   ACCEPT    ON: only copy ACTUAL over EXPECTED (the <test>_accept target)
#   ACCEPT_TARGET, BUILD_DIR  that target's name and build directory, for the
#             message of a mismatch
#
# vokctl runs without LD_LIBRARY_PATH and without the loader and trace
# settings of the caller's environment, so the session shows what a copied
# stub does on its own. Its standard output and error are kept in the order
# they were written; the staged root's path is shown as <root>, and the last
# line is vokctl's exit status.
cmake_policy(VERSION 3.25)
if(ACCEPT)
  if(NOT EXISTS "${ACTUAL}")
    message(FATAL_ERROR "vokstub: no output to accept: ${ACTUAL} does not exist; run the test first")
  endif()
  file(COPY_FILE "${ACTUAL}" "${EXPECTED}")
  message(STATUS "vokstub: accepted ${ACTUAL} as ${EXPECTED}")
  return()
endif()
foreach(var ROOT STUB VOKCTL EXPECTED ACTUAL)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "vokstub server test: ${var} not given")
  endif()
endforeach()
foreach(var MODULES LIBRARIES DATA EMULATOR ARGS)
  string(REPLACE "|" ";" ${var} "${${var}}")
endforeach()

# A staged copy keeps only the run path entries relative to itself
# ($ORIGIN...): the build tree's are gone, so that a library the module
# needs is found in the root, as on the target, or not at all.
function(vokstub_stage from to)
  file(COPY_FILE "${from}" "${to}")
  file(READ_ELF "${to}" RPATH rpath RUNPATH runpath CAPTURE_ERROR error)
  if(error)
    return()
  endif()
  set(kept "")
  set(dropped FALSE)
  string(REPLACE ":" ";" entries "${rpath};${runpath}")
  foreach(entry IN LISTS entries)
    if(entry MATCHES "^\\$(ORIGIN|{ORIGIN})")
      list(APPEND kept "${entry}")
    elseif(NOT entry STREQUAL "")
      set(dropped TRUE)
    endif()
  endforeach()
  if(NOT dropped)
    return()
  endif()
  list(REMOVE_DUPLICATES kept)
  if(kept)
    string(REPLACE ";" ":" kept "${kept}")
    file(RPATH_SET FILE "${to}" NEW_RPATH "${kept}")
  else()
    file(RPATH_REMOVE FILE "${to}")
  endif()
endfunction()

# A module whose build failed has no file (a failed check removes it): the
# test fails instead of running an older one.
foreach(file IN LISTS STUB MODULES LIBRARIES DEFAULT DATA)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "vokstub server test: ${file} does not exist: build the project first "
                        "(a module that failed its build or its checks is not written)")
  endif()
endforeach()

set(system "${ROOT}/c/tarva/system")
file(REMOVE_RECURSE "${ROOT}")
file(MAKE_DIRECTORY "${system}")
file(COPY_FILE "${STUB}" "${system}/vokstub.out")
foreach(file IN LISTS MODULES LIBRARIES)
  get_filename_component(name "${file}" NAME)
  vokstub_stage("${file}" "${system}/${name}")
endforeach()
if(DEFINED DEFAULT AND NOT DEFAULT STREQUAL "")
  vokstub_stage("${DEFAULT}" "${system}/vokin.out")
endif()
if(DATA)
  if(NOT DATA_DESTINATION)
    set(DATA_DESTINATION /c/tarva/system)
  endif()
  file(MAKE_DIRECTORY "${ROOT}${DATA_DESTINATION}")
  file(COPY ${DATA} DESTINATION "${ROOT}${DATA_DESTINATION}")
endif()

execute_process(
  COMMAND "${CMAKE_COMMAND}" -E env --unset=LD_LIBRARY_PATH --unset=LD_PRELOAD
          --unset=VOK_TARGET_ROOT --unset=VOK_LOADER_VERBOSE --unset=VOK_TRACE_FLAGS
          ${EMULATOR} "${VOKCTL}" --root "${ROOT}" ${ARGS}
  WORKING_DIRECTORY "${ROOT}"
  RESULT_VARIABLE status
  OUTPUT_VARIABLE output
  ERROR_VARIABLE output)
string(REPLACE "${ROOT}" "<root>" output "${output}")
if(NOT output STREQUAL "" AND NOT output MATCHES "\n$")
  string(APPEND output "\n")
endif()
string(APPEND output "vokctl exit status: ${status}\n")
file(WRITE "${ACTUAL}" "${output}")

file(READ "${EXPECTED}" expected)
if(output STREQUAL expected)
  return()
endif()
find_program(VOKSTUB_DIFF diff)
if(VOKSTUB_DIFF)
  execute_process(COMMAND "${VOKSTUB_DIFF}" -u "${EXPECTED}" "${ACTUAL}"
                  OUTPUT_VARIABLE difference)
else()
  set(difference "expected:\n${expected}\nactual:\n${output}")
endif()
message("${difference}")
message(FATAL_ERROR "The session differs from ${EXPECTED} (diff above).\n"
                    "This run's output is in ${ACTUAL}; if the change is intended, accept it "
                    "with\n  cmake --build ${BUILD_DIR} --target ${ACCEPT_TARGET}")
