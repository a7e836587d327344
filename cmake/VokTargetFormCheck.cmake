# The interface check of a target-form module: does the object need anything
# the target does not offer? Run with cmake -P (or included by
# VokTargetFormLink.cmake):
#
#   -DOBJECT=<object>   the partially linked module
#   -DNAME=<name>       its name in messages (vokstub.out)
#   -DINPUTS=<a|b|...>  the objects and archives it was linked from, to name
#                       the one that brought an offender in (may be empty)
#   -DALLOWED=<file>    the allowed list (TargetInterfaces.txt; optional)
#   -DGROUPS=<g|...>    which of its groups count ([platform], [runtime], ...)
#   -DPROVIDED=<f|...>  more files of allowed names (a module's exports, the
#                       kit's runtime list)
#   -DKERNEL_LIST=<f>   the kernel symbol list, named as such in a refusal
#   -DPREBUILT=<a|...>  the archives among INPUTS that were not built with the
#                       target form's options (named when a section or a
#                       relocation of theirs does not fit)
#   -DSHARED_LIBRARIES=<file>  the shared libraries the module links, one
#                       per line (optional): the target has none to link
#   -DNM=, -DREADELF=   the target's binutils
#
# A PROVIDED or KERNEL_LIST file has one name per line, or lines as nm
# prints them ("<value> <type> <name>", "<type> <name>"): such a line
# provides its name only when the type is that of a defined global or weak
# symbol, A B C D G R S T V W i u. A local symbol (t, d, ...), an undefined
# one (U, w, v) and a debugging entry provide nothing. '#' starts a comment
# line.
#
# Three things are checked:
#  - each undefined symbol is allowed by the list (a name, or a prefix
#    ending in '*') or named in a PROVIDED or KERNEL_LIST file;
#  - each section is one a target loader takes: text, data, read-only data,
#    bss, exception tables, groups (and the symbol, string, note and
#    relocation sections of those); no .init_array, .fini_array, .ctors,
#    .dtors, small data, GOT or PLT;
#  - each relocation type is one the target loader applies.
# Every offender is printed with the input objects it comes from, and the
# script fails if there is one.
cmake_minimum_required(VERSION 3.25)

foreach(var OBJECT NAME NM READELF)
  if(NOT DEFINED ${var} OR "${${var}}" STREQUAL "")
    message(FATAL_ERROR "VokTargetFormCheck: -D${var}= is required")
  endif()
endforeach()
string(REPLACE "|" ";" INPUTS "${INPUTS}")
string(REPLACE "|" ";" GROUPS "${GROUPS}")
string(REPLACE "|" ";" PROVIDED "${PROVIDED}")
string(REPLACE "|" ";" PREBUILT "${PREBUILT}")

# The relocation types the target loader applies. R_PPC_NONE asks for
# nothing: a partial link leaves it where it dropped a relocation of a
# discarded duplicate (a COMDAT group kept from another object).
set(allowed_relocations R_PPC_NONE
  R_PPC_ADDR32 R_PPC_ADDR16_LO R_PPC_ADDR16_HI R_PPC_ADDR16_HA
  R_PPC_REL32 R_PPC_REL24 R_PPC_REL14)
# The sections a target loader takes, as regular expressions.
set(allowed_sections
  "^$"                                     # the null section
  "^\\.text(\\..*)?$"
  "^\\.data(\\..*)?$"
  "^\\.rodata(\\..*)?$"
  "^\\.bss(\\..*)?$"
  "^\\.gcc_except_table(\\..*)?$" "^\\.eh_frame$"
  "^\\.group$"
  "^\\.rela\\.(text|data|rodata|gcc_except_table|eh_frame)(\\..*)?$"
  "^\\.(symtab|strtab|shstrtab|comment)$"
  "^\\.note\\.GNU-stack$" "^\\.gnu\\.attributes$"
  # Debugging information, which a loader leaves unloaded.
  "^(\\.rela)?\\.debug_[a-z_]+$")

function(run_tool out)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE text ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "VokTargetFormCheck: ${ARGN} failed: ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# The allowed names: the lines of the chosen groups, comments and blank
# lines left out.
set(exact "")
set(prefixes "")
if(ALLOWED)
  file(STRINGS "${ALLOWED}" lines)
  set(group "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line STREQUAL "")
      continue()
    endif()
    if(line MATCHES "^\\[(.+)\\]$")
      set(group "${CMAKE_MATCH_1}")
      continue()
    endif()
    if(NOT group IN_LIST GROUPS)
      continue()
    endif()
    if(line MATCHES "^(.+)\\*$")
      list(APPEND prefixes "${CMAKE_MATCH_1}")
    else()
      list(APPEND exact "${line}")
    endif()
  endforeach()
endif()
foreach(file IN LISTS PROVIDED KERNEL_LIST)
  if(NOT EXISTS "${file}")
    message(FATAL_ERROR "${NAME}: the symbol list ${file} does not exist")
  endif()
  file(READ "${file}" text)
  # Whole-text replacements, each line between two newlines of its own:
  # blanks around a line and comment lines go; a line of nm with a
  # providing type becomes "=<name>"; every other line with a blank in it
  # (another type) goes; a plain name stays.
  string(REPLACE "\r" "" text "${text}")
  string(REPLACE "\n" "\n\n" text "\n${text}\n")
  string(REGEX REPLACE "\n[ \t]+" "\n" text "${text}")
  string(REGEX REPLACE "[ \t]+\n" "\n" text "${text}")
  string(REGEX REPLACE "\n#[^\n]*\n" "\n\n" text "${text}")
  string(REGEX REPLACE
    "\n([0-9a-fA-F]+[ \t]+)?([0-9a-fA-F]+[ \t]+)?[ABCDGRSTVWiu][ \t]+([^ \t\n@]+)[^ \t\n]*\n"
    "\n=\\3\n" text "${text}")
  string(REGEX REPLACE "\n[^=\n][^\n]*[ \t][^\n]*\n" "\n\n" text "${text}")
  string(REPLACE "\n=" "\n" text "${text}")
  string(REGEX REPLACE "\n+" ";" names "${text}")
  list(APPEND exact ${names})
endforeach()
list(REMOVE_ITEM exact "")

# Undefined symbols, relocation types and section names of one object.
function(read_object object undefined_out relocations_out sections_out)
  run_tool(text "${NM}" -u "${object}")
  string(REGEX MATCHALL "[^\n]+" rows "${text}")
  set(undefined "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^ *[Uw] +" "" row "${row}")
    list(APPEND undefined "${row}")
  endforeach()
  run_tool(text "${READELF}" -r -W "${object}")
  string(REGEX MATCHALL "R_PPC_[A-Z0-9_]+" relocations "${text}")
  list(REMOVE_DUPLICATES relocations)
  run_tool(text "${READELF}" -S -W "${object}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^ ]*" rows "${text}")
  set(sections "")
  foreach(row IN LISTS rows)
    string(REGEX REPLACE "^\\[ *[0-9]+\\] " "" row "${row}")
    list(APPEND sections "${row}")
  endforeach()
  set(${undefined_out} "${undefined}" PARENT_SCOPE)
  set(${relocations_out} "${relocations}" PARENT_SCOPE)
  set(${sections_out} "${sections}" PARENT_SCOPE)
endfunction()

read_object("${OBJECT}" undefined relocations sections)
set(index 0)
foreach(input IN LISTS INPUTS)
  read_object("${input}" in_undefined_${index} in_relocations_${index} in_sections_${index})
  math(EXPR index "${index} + 1")
endforeach()

# " (from a.o, b.o)" for the inputs whose <kind> list holds <item>.
function(origin kind item out)
  set(from "")
  set(index 0)
  foreach(input IN LISTS INPUTS)
    if(item IN_LIST in_${kind}_${index})
      get_filename_component(file "${input}" NAME)
      list(APPEND from "${file}")
    endif()
    math(EXPR index "${index} + 1")
  endforeach()
  if(from)
    list(JOIN from ", " from)
    set(${out} " (from ${from})" PARENT_SCOPE)
  else()
    set(${out} "" PARENT_SCOPE)
  endif()
endfunction()

set(offences "")
if(SHARED_LIBRARIES AND EXISTS "${SHARED_LIBRARIES}")
  file(STRINGS "${SHARED_LIBRARIES}" libraries)
  foreach(library IN LISTS libraries)
    list(APPEND offences
      "${NAME} links the shared library ${library}, but the target has no shared libraries to link: build its sources into the module")
  endforeach()
endif()
foreach(symbol IN LISTS undefined)
  if(symbol IN_LIST exact)
    continue()
  endif()
  set(found FALSE)
  foreach(prefix IN LISTS prefixes)
    string(FIND "${symbol}" "${prefix}" at)
    if(at EQUAL 0)
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    origin(undefined "${symbol}" from)
    list(APPEND offences "${NAME} needs `${symbol}`, which the target does not provide${from}")
  endif()
endforeach()
foreach(section IN LISTS sections)
  set(found FALSE)
  foreach(pattern IN LISTS allowed_sections)
    if(section MATCHES "${pattern}")
      set(found TRUE)
      break()
    endif()
  endforeach()
  if(NOT found)
    origin(sections "${section}" from)
    list(APPEND offences "${NAME} has the section ${section}, which the target's loader does not take${from}")
  endif()
endforeach()
foreach(type IN LISTS relocations)
  if(NOT type IN_LIST allowed_relocations)
    origin(relocations "${type}" from)
    list(APPEND offences "${NAME} has relocations of type ${type}, which the target's loader does not apply${from}")
  endif()
endforeach()

# A prebuilt archive whose objects bring in a section or a relocation the
# target's loader does not take was compiled for another kind of module.
include("${CMAKE_CURRENT_LIST_DIR}/VokTargetForm.cmake")
list(JOIN VOK_TARGET_FORM_OPTIONS " " options)
foreach(archive IN LISTS PREBUILT)
  get_filename_component(file "${archive}" NAME)
  foreach(offence IN LISTS offences)
    if(NOT offence MATCHES " has (the section|relocations of type) ")
      continue()
    endif()
    # Named among the inputs of " (from a.o, b.a)".
    string(REGEX REPLACE ".* \\(from (.*)\\)$" "\\1" from "${offence}")
    string(REPLACE ", " ";" from "${from}")
    if(file IN_LIST from)
      list(APPEND offences
        "${file} is a prebuilt archive whose objects were not compiled with the target form's options (${options}): build the library from its sources in this project, or rebuild the archive with those options")
      break()
    endif()
  endforeach()
endforeach()

if(offences)
  list(LENGTH offences count)
  set(problems "problems")
  if(count EQUAL 1)
    set(problems "problem")
  endif()
  list(JOIN offences "\n  " text)
  set(lists "")
  if(ALLOWED)
    string(REPLACE ";" ", " group_text "${GROUPS}")
    list(APPEND lists "${ALLOWED} (${group_text})")
  endif()
  list(APPEND lists ${PROVIDED})
  if(KERNEL_LIST)
    list(APPEND lists "the kernel symbol list ${KERNEL_LIST} (VOKSTUB_KERNEL_SYMBOLS)")
  endif()
  list(JOIN lists ",\n  " lists)
  message(FATAL_ERROR "${NAME} does not fit the target (${count} ${problems}):\n  ${text}\n"
    "What the target provides was taken from\n  ${lists}")
endif()
