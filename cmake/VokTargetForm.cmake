# The target form of a module: what the target's loader takes. A 32-bit
# big-endian PowerPC relocatable object (ET_REL), partially linked (ld -r)
# from objects compiled without PIC, with long calls that need no PLT and
# without small data. Its start-up runs only through the tables _ctors and
# _dtors. After the partial link, VokTargetFormCheck.cmake checks that the
# object needs nothing the target lacks; a failed check removes the object
# and fails the build.
#
#   vok_target_form_compile(<object library>)
#     Compiles the library's sources as the target does.
#   vok_target_form_link(<target> OUTPUT <file> OBJECTS <object library>...
#                        [ALLOWED_GROUPS <group>...] [PROVIDED <file>...])
#     Links <file> from the objects and checks it against the groups of
#     cmake/TargetInterfaces.txt (default: platform runtime) and the names
#     listed one per line in the PROVIDED files. SHARED_LIBRARIES names a
#     file listing the shared libraries the module links (the check refuses
#     any).
#   vok_target_form_module(<target> OUTPUT <file> SOURCES <source>...
#                          [LIBS <interface library>...] [DEFINITIONS <def>...])
#     A module of its own sources: compiled with the include directories and
#     definitions of the LIBS, hidden visibility, VOKSTUB_TARGET_FORM=1, and
#     checked as a module that the stub's exports also serve (a server module
#     or a legacy component).
#   vok_target_form_write_lists(<dir>)
#     Writes <dir>/VokStubExports.txt (the stub's exported entries, from
#     vok.map) and <dir>/VokStubKernelSymbols.txt (the [platform] group of
#     TargetInterfaces.txt: the kit's default kernel symbol list).

set(_VOK_TARGET_FORM_DIR "${CMAKE_CURRENT_LIST_DIR}")

# The compiler options of the target form, also used by the kit.
set(VOK_TARGET_FORM_OPTIONS -fno-pic -mlongcall -mno-pltseq -msdata=none -fno-common)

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
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OUTPUT;SHARED_LIBRARIES" "OBJECTS;ALLOWED_GROUPS;PROVIDED")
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
  get_filename_component(dir "${ARG_OUTPUT}" DIRECTORY)
  get_filename_component(name "${ARG_OUTPUT}" NAME)
  set(unchecked "${CMAKE_CURRENT_BINARY_DIR}/${target}.unchecked.o")
  string(REPLACE ";" "|" groups "${ARG_ALLOWED_GROUPS}")
  string(REPLACE ";" "|" provided "${ARG_PROVIDED}")
  add_custom_command(OUTPUT "${ARG_OUTPUT}"
    COMMAND "${CMAKE_COMMAND}" -E make_directory "${dir}"
    COMMAND "${CMAKE_LINKER}" -r -o "${unchecked}" ${objects}
    COMMAND "${CMAKE_COMMAND}" "-DNM=${CMAKE_NM}" "-DREADELF=${CMAKE_READELF}"
            "-DOBJECT=${unchecked}" "-DNAME=${name}"
            "-DINPUTS=$<JOIN:${objects},|>"
            "-DALLOWED=${_VOK_TARGET_FORM_DIR}/TargetInterfaces.txt"
            "-DGROUPS=${groups}" "-DPROVIDED=${provided}"
            "-DSHARED_LIBRARIES=${ARG_SHARED_LIBRARIES}"
            -P "${_VOK_TARGET_FORM_DIR}/VokTargetFormCheck.cmake"
    COMMAND "${CMAKE_COMMAND}" -E copy "${unchecked}" "${ARG_OUTPUT}"
    DEPENDS ${objects} ${ARG_PROVIDED} ${ARG_SHARED_LIBRARIES}
            "${_VOK_TARGET_FORM_DIR}/TargetInterfaces.txt"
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

function(vok_target_form_module target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "OUTPUT" "SOURCES;LIBS;DEFINITIONS")
  add_library(${target}_objects OBJECT ${ARG_SOURCES})
  foreach(lib IN LISTS ARG_LIBS)
    target_include_directories(${target}_objects PRIVATE
      $<TARGET_PROPERTY:${lib},INTERFACE_INCLUDE_DIRECTORIES>)
    target_compile_definitions(${target}_objects PRIVATE
      $<TARGET_PROPERTY:${lib},INTERFACE_COMPILE_DEFINITIONS>)
  endforeach()
  target_compile_definitions(${target}_objects PRIVATE VOKSTUB_TARGET_FORM=1 ${ARG_DEFINITIONS})
  set_target_properties(${target}_objects PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  vok_target_form_compile(${target}_objects)
  vok_target_form_link(${target} OUTPUT "${ARG_OUTPUT}" OBJECTS ${target}_objects
    PROVIDED "${VOK_STUB_EXPORTS_FILE}")
endfunction()

function(vok_target_form_write_lists dir map)
  file(READ "${map}" text)
  string(REGEX MATCHALL "vok[A-Za-z0-9_]+" names "${text}")
  list(JOIN names "\n" names)
  file(CONFIGURE OUTPUT "${dir}/VokStubExports.txt"
       CONTENT "# The entries vokstub.out exports, one per line.\n${names}\n")
  file(STRINGS "${_VOK_TARGET_FORM_DIR}/TargetInterfaces.txt" lines)
  set(group "")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "#.*" "" line "${line}")
    string(STRIP "${line}" line)
    if(line MATCHES "^\\[(.+)\\]$")
      set(group "${CMAKE_MATCH_1}")
    elseif(group STREQUAL "platform" AND NOT line STREQUAL "")
      list(APPEND names "${line}")
    endif()
  endforeach()
  list(JOIN names "\n" names)
  file(CONFIGURE OUTPUT "${dir}/VokStubKernelSymbols.txt"
       CONTENT "# What the target's kernel and system modules provide a module, one name per
# line as nm prints it: the default list of the kit. An integrator names the
# list of their own kernel image with -DVOKSTUB_KERNEL_SYMBOLS=<file>.
${names}
")
endfunction()
