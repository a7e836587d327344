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

# vok_object_symbols(<exported> <all> <readelf> <object>): of a relocatable
# object (a target form), the defined global and weak symbols of default
# visibility, which a target loader enters in the system symbol table, and
# every defined symbol. Fails when readelf cannot read it.
function(vok_object_symbols exported_out all_out readelf object)
  execute_process(COMMAND "${readelf}" -s -W "${object}"
                  OUTPUT_VARIABLE text ERROR_VARIABLE err RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    get_filename_component(file "${object}" NAME)
    message(FATAL_ERROR "vokstub: cannot list the symbols of ${file} with ${readelf}: ${err}")
  endif()
  string(REGEX MATCHALL "\n *[0-9]+: [^\n]*" rows "${text}")
  set(exported "")
  set(all "")
  foreach(row IN LISTS rows)
    # Num: Value Size Type Bind Vis Ndx Name
    if(NOT row MATCHES "^\n *[0-9]+: [0-9a-f]+ +[0-9a-fx]+ +(FUNC|OBJECT|NOTYPE|COMMON|TLS|GNU_IFUNC) +([A-Z_]+) +([A-Z_]+) +([A-Z0-9]+) ([^ ]+)$")
      continue()
    endif()
    set(bind "${CMAKE_MATCH_2}")
    set(visibility "${CMAKE_MATCH_3}")
    set(section "${CMAKE_MATCH_4}")
    set(name "${CMAKE_MATCH_5}")
    if(section STREQUAL "UND")
      continue()
    endif()
    list(APPEND all "${name}")
    if(visibility STREQUAL "DEFAULT" AND (bind STREQUAL "GLOBAL" OR bind STREQUAL "WEAK"))
      list(APPEND exported "${name}")
    endif()
  endforeach()
  set(${exported_out} "${exported}" PARENT_SCOPE)
  set(${all_out} "${all}" PARENT_SCOPE)
endfunction()
