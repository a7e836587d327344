# Run after a server module is linked (cmake -P): which of the three entries
# does the module export itself?
#   MODULE  the linked module file
#   NM      the toolchain's nm
#   REQUIRE the entries that must be exported ("|"-separated, ALL for the
#           three; optional)
#   READELF the toolchain's readelf, for a target form (a relocatable
#           object): there an entry is exported when it is a defined global
#           or weak symbol of default visibility, which the target's loader
#           enters in the system symbol table (optional)
#   MODULE_NAME  the module's name in messages (default: MODULE's file name)
# None, or a required one missing: the build fails naming them, and the
# module is removed so that no later step stages it and the next build links
# it again. Some: a warning naming those that are missing and what a caller
# gets for each. An entry exported under its C++ (mangled) name, or defined
# but hidden, is named as such.
cmake_policy(VERSION 3.25)
set(entries vokOpenStorage2_vokin vokCreateStorage2_vokin vokGetConfiguration2_vokin)
# What a caller gets when the module lacks the entry: the stub calls nothing.
set(answer_vokOpenStorage2_vokin "vokOpenStorage answers 0 and leaves the output slot unset")
set(answer_vokCreateStorage2_vokin "vokCreateStorage answers 0 and leaves the output slot unset")
set(answer_vokGetConfiguration2_vokin
    "vokGetConfiguration, vokGetConfigurationEx and vokGetConfiguration2 answer 0x80004005 (a success that leaves the output slot empty is a failure)")
get_filename_component(file "${MODULE}" NAME)
if(MODULE_NAME)
  set(file "${MODULE_NAME}")
endif()

include("${CMAKE_CURRENT_LIST_DIR}/VokSymbols.cmake")

if(READELF)
  vok_object_symbols(exported all "${READELF}" "${MODULE}")
else()
  vok_defined_symbols(exported "${NM}" "${MODULE}" -D)
endif()
set(present "")
set(missing "")
foreach(entry IN LISTS entries)
  if(entry IN_LIST exported)
    list(APPEND present ${entry})
  else()
    list(APPEND missing ${entry})
  endif()
endforeach()
if(NOT missing)
  return()
endif()

# An entry declared with default visibility but without C linkage is
# exported under its mangled name ("_Z", the name's length, the name, its
# parameters); one that is defined but not exported at all was declared
# hidden (with C or C++ linkage).
if(NOT READELF)
  vok_defined_symbols(all "${NM}" "${MODULE}")
endif()
set(mangled "")
set(hidden "")
set(hint "")
foreach(entry IN LISTS missing)
  string(LENGTH "${entry}" length)
  set(cxx "")
  foreach(name IN LISTS exported)
    if(name MATCHES "^_Z.*${length}${entry}")
      set(cxx "${name}")
      break()
    endif()
  endforeach()
  if(cxx)
    list(APPEND mangled ${entry})
    string(APPEND hint "\n  ${entry}: exported as a C++ name (${cxx}); declare it with VOK_EXPORT.")
    continue()
  endif()
  foreach(name IN LISTS all)
    if(name MATCHES "${entry}")
      list(APPEND hidden ${entry})
      break()
    endif()
  endforeach()
endforeach()
if(hidden)
  string(REPLACE ";" ", " hidden_text "${hidden}")
  string(APPEND hint "\n  ${hidden_text}: defined but not exported.")
endif()
if(mangled OR hidden OR NOT present)
  # The example names an entry the author got wrong.
  set(example ${mangled} ${hidden} ${missing})
  list(GET example 0 example)
  string(APPEND hint
    "\n  Declare each entry with VOK_EXPORT from vok.h (C linkage, default visibility):"
    "\n    VOK_EXPORT int32_t ${example}(StorageRequest* request, void** output)")
endif()

string(REPLACE ";" ", " missing_text "${missing}")
if(NOT present)
  file(REMOVE "${MODULE}")
  message(FATAL_ERROR "vokstub: ${file} exports none of the server entries "
                      "${missing_text}; the stub could call nothing in it.${hint}")
endif()
string(REPLACE "|" ";" REQUIRE "${REQUIRE}")
if("ALL" IN_LIST REQUIRE)
  set(REQUIRE ${entries})
endif()
set(required_missing "")
foreach(entry IN LISTS REQUIRE)
  if(entry IN_LIST missing)
    list(APPEND required_missing ${entry})
  endif()
endforeach()
if(required_missing)
  file(REMOVE "${MODULE}")
  string(REPLACE ";" ", " required_text "${required_missing}")
  message(FATAL_ERROR "vokstub: ${file} does not export ${required_text}, which the module "
                      "is built to require (REQUIRE of vokstub_add_server_module).${hint}")
endif()
set(answers "")
foreach(entry IN LISTS missing)
  string(APPEND answers "\n  ${answer_${entry}}.")
endforeach()
message(WARNING "vokstub: ${file} does not export ${missing_text}; the stub does not call "
                "the module for those operations:${answers}${hint}")
