# Compares the dynamic symbols a module defines with the list it must export.
# With -DREADELF= the module is its target form, a relocatable object: what
# it exports is what the target loader enters in the symbol table, its
# global, weak and unique definitions of default visibility. The unique
# definitions of the standard library's inline variables (std::, such as
# std::piecewise_construct) are the runtime's, one object whichever module
# holds it, and are left out.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/VokSymbols.cmake")
if(READELF)
  execute_process(COMMAND "${READELF}" -sW "${MODULE}" OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "cannot read the symbols of ${MODULE}")
  endif()
  string(REPLACE "\n" ";" lines "${text}")
  set(found "")
  foreach(line IN LISTS lines)
    # Num: Value Size Type Bind Vis Ndx Name
    if(NOT line MATCHES "^ *[0-9]+: [0-9a-f]+ +[0-9]+ [A-Z_]+ +(GLOBAL|WEAK|UNIQUE) +DEFAULT +([0-9A-Z]+) (.+)$")
      continue()
    endif()
    set(bind "${CMAKE_MATCH_1}")
    set(section "${CMAKE_MATCH_2}")
    set(name "${CMAKE_MATCH_3}")
    if(section STREQUAL "UND" OR (bind STREQUAL "UNIQUE" AND name MATCHES "^_ZN?St"))
      continue()
    endif()
    list(APPEND found "${name}")
  endforeach()
  list(REMOVE_DUPLICATES found)
else()
  vok_defined_symbols(found "${NM}" "${MODULE}" -D)
endif()
list(REMOVE_ITEM found _init _fini)
list(SORT found)
set(expected vokCreateConfiguration vokCreateStorage vokFinalize vokGetConfiguration
    vokGetConfiguration2 vokGetConfigurationEx vokInitialize vokOpenStorage)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${found}")
