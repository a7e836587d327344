# vok_defined_symbols(<out> <nm> <module> [-D]): the names of the code and data
# symbols that <module> defines, version suffixes ("@...") dropped; with -D
# the dynamic ones, that is those it exports. Fails when nm cannot read it.
function(vok_defined_symbols out nm module)
  execute_process(COMMAND "${nm}" ${ARGN} --defined-only --format=posix "${module}"
                  OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    get_filename_component(file "${module}" NAME)
    message(FATAL_ERROR "vokstub: cannot list the symbols of ${file} with ${nm}: ${err}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    if(line MATCHES "^([^ ]+) [TtWiDdBbRrVv]( |$)")
      string(REGEX REPLACE "@.*" "" name "${CMAKE_MATCH_1}")
      list(APPEND names "${name}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()
