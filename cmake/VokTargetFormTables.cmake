# The static constructors and destructors of a partially linked module,
# collected into its _ctors and _dtors tables, as the target's own
# toolchain does when it builds a module: the target's loader runs no
# .init_array, .ctors, .fini_array or .dtors, only those two tables.
#
#   vok_target_form_tables(<object> <work dir> <out>)
#     <out> is set to the object to check: <object> itself when it has no
#     such section, otherwise a new object in <work dir> that holds the
#     generated tables and lacks the collected sections. Uses NAME, CXX,
#     LINKER, READELF and OBJCOPY of the caller (VokTargetFormLink.cmake).
#
# The order, as an ELF program runs them:
#  - constructors by priority (init_priority, constructor(N)), lowest first,
#    the default priority 65535 last; within a priority the entries of
#    .init_array in order, then those of .ctors from the last to the first
#    (the order .ctors has always been run in);
#  - destructors the other way round: by priority, highest first; within a
#    priority the entries of .dtors in order, then those of .fini_array from
#    the last to the first.
# Each entry is an R_PPC_ADDR32 relocation in its section. The functions
# are mostly local (a translation unit's _GLOBAL__sub_I_...), so each gets a
# hidden global name at its place (objcopy --add-symbol), which the table's
# source refers to; hidden names stay out of the symbol table the loader
# fills.
#
# A module that defines _ctors or _dtors itself keeps them: they are
# renamed, and the generated tables call them after the static
# constructors and before the static destructors. Destructors registered
# with __cxa_atexit under the module's __dso_handle (of namespace-scope
# objects and function-local statics) are not in these tables: the target's
# loader runs them when it unloads the module, after _dtors.

# What readelf <option> -W says of <object>.
function(_vok_readelf out option object)
  execute_process(COMMAND "${READELF}" ${option} -W "${object}" OUTPUT_VARIABLE text
                  RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${NAME}: ${READELF} ${option} ${object} failed")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# "<index>|<name>|<size>" of each section of <object>.
function(_vok_sections object out)
  _vok_readelf(text -S "${object}")
  string(REGEX MATCHALL "\\[ *[0-9]+\\] [^\n]*" rows "${text}")
  set(sections "")
  foreach(row IN LISTS rows)
    if(row MATCHES "^\\[ *([0-9]+)\\] ([^ ]*) +[A-Z_0-9]+ +[0-9a-f]+ +[0-9a-f]+ +([0-9a-f]+) ")
      math(EXPR size "0x${CMAKE_MATCH_3}")
      list(APPEND sections "${CMAKE_MATCH_1}|${CMAKE_MATCH_2}|${size}")
    endif()
  endforeach()
  set(${out} "${sections}" PARENT_SCOPE)
endfunction()

# For each symbol index, sym_<index> = "<type>|<bind>|<section index or UND/ABS>|<value>|<name>".
macro(_vok_read_symbols object)
  _vok_readelf(_text -s "${object}")
  string(REGEX MATCHALL "\n *[0-9]+: [^\n]*" _rows "${_text}")
  foreach(_row IN LISTS _rows)
    if(_row MATCHES "^\n *([0-9]+): ([0-9a-f]+) +[0-9a-fx]+ +([A-Z_]+) +([A-Z_]+) +[A-Z_]+ +([A-Z0-9]+) ?([^ ]*)")
      set(sym_${CMAKE_MATCH_1} "${CMAKE_MATCH_3}|${CMAKE_MATCH_4}|${CMAKE_MATCH_5}|${CMAKE_MATCH_2}|${CMAKE_MATCH_6}")
    endif()
  endforeach()
endmacro()

# The relocations of each section, rel_<section name> = list of
# "<offset>|<type>|<symbol index>|<addend>".
macro(_vok_read_relocations object)
  _vok_readelf(_text -r "${object}")
  string(REGEX MATCHALL "[^\n]+" _rows "${_text}")
  set(_target "")
  foreach(_row IN LISTS _rows)
    if(_row MATCHES "^Relocation section '\\.rela?([^']*)'")
      set(_target "${CMAKE_MATCH_1}")
      set(rel_${_target} "")
    elseif(_target AND _row MATCHES "^([0-9a-f]+) +([0-9a-f]+) +(R_[A-Z0-9_]+)( +[0-9a-f]+ +[^ ]+ *([-+]) *([0-9a-f]+))?")
      math(EXPR _index "0x${CMAKE_MATCH_2} >> 8")
      math(EXPR _offset "0x${CMAKE_MATCH_1}")
      set(_addend 0)
      if(CMAKE_MATCH_5 STREQUAL "-")
        math(EXPR _addend "0 - 0x${CMAKE_MATCH_6}")
      elseif(CMAKE_MATCH_6)
        math(EXPR _addend "0x${CMAKE_MATCH_6}")
      endif()
      list(APPEND rel_${_target} "${_offset}|${CMAKE_MATCH_3}|${_index}|${_addend}")
    endif()
  endforeach()
endmacro()

function(vok_target_form_tables object work out)
  _vok_sections("${object}" sections)
  # The sections to collect, and each section name's count (a name given
  # twice cannot be told apart by objcopy).
  set(collected "")
  foreach(section IN LISTS sections)
    string(REPLACE "|" ";" fields "${section}")
    list(GET fields 1 name)
    if(DEFINED count_${name})
      math(EXPR count_${name} "${count_${name}} + 1")
    else()
      set(count_${name} 1)
    endif()
    if(name MATCHES "^\\.(init_array|ctors|fini_array|dtors)(\\.([0-9]+))?$")
      list(APPEND collected "${section}")
    endif()
  endforeach()

  _vok_read_symbols("${object}")
  set(own_ctors FALSE)
  set(own_dtors FALSE)
  set(index 1)
  while(DEFINED sym_${index})
    string(REPLACE "|" ";" fields "${sym_${index}}")
    list(GET fields 2 ndx)
    list(GET fields 4 symbol)
    if(NOT ndx STREQUAL "UND" AND symbol STREQUAL "_ctors")
      set(own_ctors TRUE)
    elseif(NOT ndx STREQUAL "UND" AND symbol STREQUAL "_dtors")
      set(own_dtors TRUE)
    endif()
    math(EXPR index "${index} + 1")
  endwhile()
  if(NOT collected)
    set(${out} "${object}" PARENT_SCOPE)
    return()
  endif()

  _vok_read_relocations("${object}")
  # Each entry: "<sort key>|<C name>"; the key orders the tables.
  set(ctors "")
  set(dtors "")
  set(declarations "")
  set(add_symbols "")
  set(remove "")
  set(problems "")
  set(entry 0)
  foreach(section IN LISTS collected)
    string(REPLACE "|" ";" fields "${section}")
    list(GET fields 1 name)
    list(GET fields 2 size)
    list(APPEND remove -R "${name}" -R ".rela${name}")
    if(count_${name} GREATER 1)
      list(APPEND problems "${name} is in the object ${count_${name}} times (section groups)")
      continue()
    endif()
    name_kind_priority("${name}" kind priority)
    # Slots of the section: each needs one R_PPC_ADDR32.
    math(EXPR slots "${size} / 4")
    set(slot_names "")
    foreach(rel IN LISTS rel_${name})
      string(REPLACE "|" ";" rel "${rel}")
      list(GET rel 0 offset)
      list(GET rel 1 type)
      list(GET rel 2 symbol_index)
      list(GET rel 3 addend)
      if(type STREQUAL "R_PPC_NONE")
        continue()
      endif()
      math(EXPR slot "${offset} / 4")
      math(EXPR aligned "${slot} * 4")
      if(NOT type STREQUAL "R_PPC_ADDR32" OR NOT offset EQUAL aligned)
        list(APPEND problems "${name} has a relocation of type ${type} at ${offset}")
        continue()
      endif()
      string(REPLACE "|" ";" symbol "${sym_${symbol_index}}")
      list(GET symbol 0 symbol_type)
      list(GET symbol 2 ndx)
      list(GET symbol 3 value)
      list(GET symbol 4 symbol_name)
      set(c_name "__vok_static_${entry}")
      if(ndx STREQUAL "UND")
        # A function of another module: called by its own name.
        if(symbol_name MATCHES "^[A-Za-z_][A-Za-z0-9_]*$")
          set(c_name "${symbol_name}")
          string(APPEND declarations "void ${c_name}(void);\n")
        else()
          string(APPEND declarations "void ${c_name}(void) __asm__(\"${symbol_name}\");\n")
        endif()
      elseif(ndx MATCHES "^[0-9]+$")
        math(EXPR place "0x${value} + ${addend}")
        if(symbol_type STREQUAL "SECTION")
          math(EXPR place "${addend}")
        endif()
        set(target_section "")
        foreach(candidate IN LISTS sections)
          string(REPLACE "|" ";" candidate "${candidate}")
          list(GET candidate 0 candidate_index)
          if(candidate_index EQUAL ndx)
            list(GET candidate 1 target_section)
          endif()
        endforeach()
        if(target_section STREQUAL "" OR count_${target_section} GREATER 1)
          list(APPEND problems
            "the function of ${name} at ${offset} is in a section whose name is not unique")
          continue()
        endif()
        math(EXPR place "${place}" OUTPUT_FORMAT HEXADECIMAL)
        list(APPEND add_symbols
          --add-symbol "__vok_static_${entry}=${target_section}:${place},global,function")
        # Hidden in the table's object, so hidden in the module: the
        # partial link gives a symbol the narrowest visibility it meets
        # (an assembler name would lose the attribute).
        string(APPEND declarations
          "void ${c_name}(void) __attribute__((visibility(\"hidden\")));\n")
      else()
        list(APPEND problems "${name} names the absolute symbol ${symbol_name}")
        continue()
      endif()
      # Sort keys: priority (five digits), kind within it, then the slot,
      # counted so that the run order sorts ascending.
      math(EXPR from_end "99999 - ${slot}")
      if(kind STREQUAL "init_array")
        list(APPEND ctors "${priority}|0|${slot}|${c_name}")
      elseif(kind STREQUAL "ctors")
        list(APPEND ctors "${priority}|1|${from_end}|${c_name}")
      else()
        math(EXPR reversed "99999 - ${priority}")
        if(kind STREQUAL "dtors")
          list(APPEND dtors "${reversed}|0|${slot}|${c_name}")
        else()
          list(APPEND dtors "${reversed}|1|${from_end}|${c_name}")
        endif()
      endif()
      list(APPEND slot_names "${slot}")
      math(EXPR entry "${entry} + 1")
    endforeach()
    list(LENGTH slot_names filled)
    if(NOT filled EQUAL slots)
      list(APPEND problems "${name} has ${slots} entries but ${filled} that name a function")
    endif()
  endforeach()
  if(problems)
    list(JOIN problems "\n  " text)
    message(FATAL_ERROR "${NAME}: its static constructors and destructors cannot be collected "
                        "into _ctors and _dtors:\n  ${text}")
  endif()

  # Five-digit fields sort as numbers.
  foreach(table ctors dtors)
    set(keyed "")
    foreach(item IN LISTS ${table})
      string(REPLACE "|" ";" item "${item}")
      list(GET item 0 a)
      list(GET item 1 b)
      list(GET item 2 c)
      list(GET item 3 c_name)
      foreach(field a c)
        string(LENGTH "${${field}}" length)
        while(length LESS 5)
          set(${field} "0${${field}}")
          math(EXPR length "${length} + 1")
        endwhile()
      endforeach()
      list(APPEND keyed "${a}.${b}.${c}|${c_name}")
    endforeach()
    list(SORT keyed)
    set(${table} "")
    foreach(item IN LISTS keyed)
      string(REGEX REPLACE "^[^|]*\\|" "" item "${item}")
      list(APPEND ${table} "${item}")
    endforeach()
  endforeach()

  # The module's own tables: its _ctors after the static constructors, its
  # _dtors before the static destructors.
  set(runners "")
  set(renames "")
  foreach(table ctors dtors)
    if(NOT own_${table})
      continue()
    endif()
    list(APPEND renames --redefine-sym _${table}=__vok_module_${table})
    string(APPEND runners "extern VokStaticEntry __vok_module_${table}[] __attribute__((visibility(\"hidden\")));
// The module's own _${table} table.
static void vok_run_module_${table}(void) {
    for (VokStaticEntry* entry = __vok_module_${table}; *entry != 0; ++entry)
        (*entry)();
}
")
  endforeach()
  if(own_ctors)
    list(APPEND ctors vok_run_module_ctors)
  endif()
  if(own_dtors)
    list(PREPEND dtors vok_run_module_dtors)
  endif()
  list(APPEND ctors 0)
  list(APPEND dtors 0)
  list(JOIN ctors ", " ctors)
  list(JOIN dtors ", " dtors)
  set(source "${work}/tables.cpp")
  file(WRITE "${source}" "// The start-up tables of ${NAME}, generated from its static constructors
// and destructors (cmake/VokTargetFormTables.cmake).
extern \"C\" {
typedef void (*VokStaticEntry)(void);
${declarations}${runners}
__attribute__((visibility(\"hidden\"))) VokStaticEntry _ctors[] = {${ctors}};
__attribute__((visibility(\"hidden\"))) VokStaticEntry _dtors[] = {${dtors}};
}
")
  vok_run("${CXX}" ${VOK_TARGET_FORM_OPTIONS} -c "${source}" -o "${work}/tables.o")
  vok_run("${OBJCOPY}" ${add_symbols} ${renames} "${object}" "${work}/named.o")
  vok_run("${LINKER}" -r -o "${work}/joined.o" "${work}/named.o" "${work}/tables.o")
  vok_run("${OBJCOPY}" ${remove} "${work}/joined.o" "${work}/collected.o")
  set(${out} "${work}/collected.o" PARENT_SCOPE)
endfunction()

# The kind of a collected section and its priority (0 to 65535).
function(name_kind_priority name kind_out priority_out)
  string(REGEX MATCH "^\\.(init_array|ctors|fini_array|dtors)(\\.([0-9]+))?$" ignored "${name}")
  set(kind "${CMAKE_MATCH_1}")
  set(priority 65535)
  if(CMAKE_MATCH_3)
    math(EXPR priority "${CMAKE_MATCH_3}")
    # .ctors.N and .dtors.N carry 65535 minus the priority.
    if(kind STREQUAL "ctors" OR kind STREQUAL "dtors")
      math(EXPR priority "65535 - ${priority}")
    endif()
  endif()
  set(${kind_out} "${kind}" PARENT_SCOPE)
  set(${priority_out} "${priority}" PARENT_SCOPE)
endfunction()
