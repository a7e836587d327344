# Compares the dynamic symbols a module defines with the list it must export.
include("${CMAKE_CURRENT_LIST_DIR}/../../cmake/VokSymbols.cmake")
vok_defined_symbols(found "${NM}" "${MODULE}" -D)
list(REMOVE_ITEM found _init _fini)
list(SORT found)
set(expected vokCreateConfiguration vokCreateStorage vokFinalize vokGetConfiguration
    vokGetConfiguration2 vokGetConfigurationEx vokInitialize vokOpenStorage)
if(NOT found STREQUAL expected)
  message(FATAL_ERROR "exported: ${found}\nexpected: ${expected}")
endif()
message(STATUS "exports: ${found}")
