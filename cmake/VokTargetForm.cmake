# The target form of a module: what the target's loader takes. A 32-bit
# big-endian PowerPC relocatable object (ET_REL), partially linked (ld -r)
# from objects compiled without PIC, with long calls that need no PLT and
# without small data. Its start-up runs only through the tables _ctors and
# _dtors. VokTargetFormLink.cmake links it and checks that it needs nothing
# the target lacks (VokTargetFormCheck.cmake); a failed check leaves no
# object and fails the build.
#
#   vok_target_form_compile(<object library>)
#     Compiles the library's sources as the target does.
#   vok_target_form_link(<target> OUTPUT <file> OBJECTS <object library>...
#                        [ALLOWED_GROUPS <group>...] [PROVIDED <file>...])
#     Links <file> from the objects and checks it against the groups of
#     cmake/TargetInterfaces.txt (default: platform runtime) and the names
#     listed in the PROVIDED files (one per line, or lines of nm).
#   vok_target_form_write_lists(<dir> <vok.map>)
#     Writes the kit's lists into <dir>: VokStubExports.txt (the stub's
#     exported entries, from vok.map), VokStubRuntimeSymbols.txt (what the
#     toolchain's language runtime defines) and VokStubKernelSymbols.txt (the
#     kit's default kernel symbol list). TargetInterfaces.txt says what each
#     holds.
#
# The kit's own target forms of server modules go through
# VokStubTargetForm.cmake (see VokStubFunctions.cmake).

set(_VOK_TARGET_FORM_DIR "${CMAKE_CURRENT_LIST_DIR}")

# The compiler options of the target form, also used by the kit.
set(VOK_TARGET_FORM_OPTIONS -fno-pic -mlongcall -mno-pltseq -msdata=none -fno-common)

# Script mode (VokTargetFormLink.cmake includes this file for the options).
if(CMAKE_SCRIPT_MODE_FILE)
  return()
endif()

function(vok_target_form_compile target)
  set_target_properties(${target} PROPERTIES POSITION_INDEPENDENT_CODE OFF)
  target_compile_options(${target} PRIVATE ${VOK_TARGET_FORM_OPTIONS})
  target_compile_definitions(${target} PRIVATE KA_TOV_TARGET_FORM=1)
  # The file calls keep the target's names whatever the C library's headers
  # make of them (lib/osdep/FileCalls.h); the interface check would name a
  # large-file name such as lseek64. The build's _FILE_OFFSET_BITS stays, so
  # that struct stat is laid out as platform/files, which serves these calls
  # to the emulated target, has it.
endfunction()

function(vok_target_form_link target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OUTPUT" "OBJECTS;ALLOWED_GROUPS;PROVIDED")
  if(NOT ARG_OUTPUT OR NOT ARG_OBJECTS)
    message(FATAL_ERROR "vok_target_form_link(${target}): OUTPUT and OBJECTS are required")
  endif()
  if(NOT ARG_ALLOWED_GROUPS)
    set(ARG_ALLOWED_GROUPS platform runtime)
  endif()
  set(objects "")
  foreach(lib IN LISTS ARG_OBJECTS)
    list(APPEND objects "$<TARGET_OBJECTS:${lib}>")
  endforeach()
  get_filename_component(name "${ARG_OUTPUT}" NAME)
  string(REPLACE ";" "|" groups "${ARG_ALLOWED_GROUPS}")
  string(REPLACE ";" "|" provided "${ARG_PROVIDED}")
  add_custom_command(OUTPUT "${ARG_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${ARG_OUTPUT}" "-DNAME=${name}"
            "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/${target}.work"
            "-DOBJECTS=$<JOIN:${objects},|>"
            "-DLINKER=${CMAKE_LINKER}" "-DNM=${CMAKE_NM}" "-DREADELF=${CMAKE_READELF}"
            "-DALLOWED=${_VOK_TARGET_FORM_DIR}/TargetInterfaces.txt"
            "-DGROUPS=${groups}" "-DPROVIDED=${provided}"
            -P "${_VOK_TARGET_FORM_DIR}/VokTargetFormLink.cmake"
    DEPENDS ${objects} ${ARG_PROVIDED}
            "${_VOK_TARGET_FORM_DIR}/TargetInterfaces.txt"
            "${_VOK_TARGET_FORM_DIR}/VokTargetFormLink.cmake"
            "${_VOK_TARGET_FORM_DIR}/VokTargetFormCheck.cmake"
    COMMENT "Target form ${name}: partial link and interface check"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${target} ALL DEPENDS "${ARG_OUTPUT}")
  add_dependencies(${target} ${ARG_OBJECTS})
  if(TARGET vok_target_forms)
    add_dependencies(vok_target_forms ${target})
  endif()
endfunction()

# The names of one group of TargetInterfaces.txt.
function(_vok_interface_group out wanted)
  file(STRINGS "${_VOK_TARGET_FORM_DIR}/TargetInterfaces.txt" lines)
  set(group "")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line MATCHES "^\\[(.+)\\]$")
      set(group "${CMAKE_MATCH_1}")
    elseif(group STREQUAL wanted AND NOT line STREQUAL "")
      list(APPEND names "${line}")
    endif()
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# The global names a library of the toolchain defines ("lib<x>.so" or
# "lib<x>.a", found with the compiler's -print-file-name), as a text of one
# name per line, version suffixes dropped; KEEP, when given, is a regular
# expression a name must match. The library's path goes to <file_out>, or
# "" when the toolchain has no such library.
function(_vok_toolchain_names text_out file_out library keep)
  execute_process(COMMAND "${CMAKE_CXX_COMPILER}" "-print-file-name=${library}"
                  OUTPUT_VARIABLE path OUTPUT_STRIP_TRAILING_WHITESPACE RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0 OR NOT IS_ABSOLUTE "${path}" OR NOT EXISTS "${path}")
    set(${text_out} "" PARENT_SCOPE)
    set(${file_out} "" PARENT_SCOPE)
    return()
  endif()
  file(REAL_PATH "${path}" path)
  if(library MATCHES "\\.a$")
    set(options -g --defined-only)
  else()
    set(options -D --defined-only)
  endif()
  execute_process(COMMAND "${CMAKE_NM}" ${options} "${path}"
                  OUTPUT_VARIABLE text ERROR_QUIET RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "vokstub: cannot list the symbols of ${path} with ${CMAKE_NM}")
  endif()
  # "<value> <type> <name>[@version]" of a defined code or data symbol; the
  # version names (type A), member headers and blank lines go.
  string(REGEX REPLACE "[0-9a-fA-F]+ [BDGRSTVWiu] ([^ @\n]+)[^\n]*\n" "=\\1\n" text "${text}")
  string(REGEX REPLACE "(^|\n)[^=\n][^\n]*" "" text "${text}")
  string(REGEX REPLACE "(^|\n)=" "\\1" text "${text}")
  string(REGEX REPLACE "\n+" ";" names "${text}")
  list(REMOVE_ITEM names "")
  if(NOT keep STREQUAL "")
    list(FILTER names INCLUDE REGEX "${keep}")
  endif()
  set(${text_out} "${names}" PARENT_SCOPE)
  set(${file_out} "${path}" PARENT_SCOPE)
endfunction()

# The names the toolchain's libraries define (_vok_toolchain_names, with
# keep_<library> of the caller as KEEP), and lines "#   <path>" naming them.
function(_vok_toolchain_libraries names_out sources_out)
  set(names "")
  set(sources "")
  foreach(library IN LISTS ARGN)
    _vok_toolchain_names(found path "${library}" "${keep_${library}}")
    if(path)
      list(APPEND names ${found})
      string(APPEND sources "#   ${path}\n")
    endif()
  endforeach()
  set(${names_out} "${names}" PARENT_SCOPE)
  set(${sources_out} "${sources}" PARENT_SCOPE)
endfunction()

function(vok_target_form_write_lists dir map)
  file(READ "${map}" text)
  string(REGEX MATCHALL "vok[A-Za-z0-9_]+" names "${text}")
  list(JOIN names "\n" names)
  file(CONFIGURE OUTPUT "${dir}/VokStubExports.txt"
       CONTENT "# The entries vokstub.out exports, one per line.\n${names}\n")

  # The language runtime, as the toolchain's own libraries define it: the
  # C++ library and libgcc_s whole, and of the static libgcc and libgcc_eh
  # the support routines, whose names the compiler reserves (__..., and
  # the register saves _savegpr_... of -Os). Left out: libgcc's wrapper of
  # pthread_create and its old constructor lists.
  set(keep_libgcc.a "^(__|_save|_rest)")
  set(keep_libgcc_eh.a "^(__|_Unwind_)")
  _vok_toolchain_libraries(runtime sources libstdc++.so libgcc_s.so.1 libgcc.a libgcc_eh.a)
  list(FILTER runtime EXCLUDE REGEX "^(__wrap_.*|__CTOR_LIST__|__DTOR_LIST__)$")
  _vok_interface_group(support language-support)
  list(APPEND runtime ${support})
  list(REMOVE_DUPLICATES runtime)
  list(SORT runtime)
  list(JOIN runtime "\n" runtime)
  file(CONFIGURE OUTPUT "${dir}/VokStubRuntimeSymbols.txt"
       CONTENT "# The language runtime a server module may use, one name per line: what the
# libraries of the toolchain this kit was configured with define,
${sources}# and the [language-support] group of TargetInterfaces.txt.
${runtime}
")

  # The default kernel list: the target's interfaces, and the C standard
  # library as the toolchain's C library has it.
  _vok_interface_group(platform platform)
  _vok_interface_group(iso_c c-library)
  _vok_toolchain_libraries(defined sources libc.so.6 libm.so.6)
  set(c_names "")
  foreach(name IN LISTS iso_c)
    if(name IN_LIST defined)
      list(APPEND c_names "${name}")
    endif()
  endforeach()
  set(names ${platform} ${c_names})
  list(REMOVE_DUPLICATES names)
  list(JOIN names "\n" names)
  file(CONFIGURE OUTPUT "${dir}/VokStubKernelSymbols.txt"
       CONTENT "# What the target's kernel and system modules provide a module, one name per
# line (or lines of nm: \"<value> <type> <name>\", where only a defined global
# or weak symbol provides its name): the default list of the kit, for a
# kernel with the C standard library configured in. It holds the [platform]
# group of TargetInterfaces.txt and the names of its [c-library] group that
# the toolchain's C library defines,
${sources}# An integrator names the list of their own kernel image with
# -DVOKSTUB_KERNEL_SYMBOLS=<file>.
${names}
")
endfunction()
