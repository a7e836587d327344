# The server-module author's CMake functions, the same in the build tree and
# in the installed package. They expect the targets VokStub::vokapi and
# VokStub::vokctl and the variable VokStub_MODULE (the stub module file).
#
#   vokstub_add_server_module(<target> <name> <source>...
#                             [REQUIRE ALL | <entry>...] [TARGET_FORM])
#   vokstub_add_server_test(<test> MODULES <target>... [DEFAULT <target>]
#                           EXPECTED <file> [SCRIPT <file> | COMMAND <word>...]
#                           [OPTIONS <vokctl option>...] [LIBRARIES <target|file>...]
#                           [TARGET_FORM])
#   TARGET_FORM stages the modules' target forms (PowerPC kit), which the
#   loader places itself as the target's loader does.
#   EXPECTED may hold <bits>, which stands for the build's pointer width (32
#   or 64): one golden file per record layout. The target <test>_accept
#   copies the latest run's output over the golden file.
set(_VOKSTUB_SCRIPTS_DIR "${CMAKE_CURRENT_LIST_DIR}")
include("${_VOKSTUB_SCRIPTS_DIR}/VokTargetForm.cmake")
# Where VokStubExports.txt and VokStubKernelSymbols.txt are: beside these
# scripts in an installed kit, in the stub's build directory otherwise.
if(NOT VokStub_KIT_LISTS_DIR)
  set(VokStub_KIT_LISTS_DIR "${_VOKSTUB_SCRIPTS_DIR}")
endif()
set(VOKSTUB_KERNEL_SYMBOLS "${VokStub_KIT_LISTS_DIR}/VokStubKernelSymbols.txt" CACHE FILEPATH
    "What the target's kernel image provides a module, one name per line as nm prints it (target-form check)")
set(VOKSTUB_TARGET_FORM_DIR "" CACHE PATH
    "Where target-form server modules are written (default: <build dir>/target-form)")

# <name>.out from the sources: everything hidden except what is declared with
# VOK_EXPORT, with the run path $ORIGIN, so that it finds a library shipped
# beside it. After each link the module's own exports are checked: none of
# the three entries fails the build, some missing gives a warning. REQUIRE
# makes the entries it names (ALL: the three) a condition of the build: one
# of them missing fails it.
#
# TARGET_FORM (PowerPC kit; a native build notes that it has none) also builds the module as the target's
# loader takes it: <target>_target writes <VOKSTUB_TARGET_FORM_DIR or
# <build dir>/target-form>/<name>.out, a PowerPC relocatable object
# compiled from the same sources with the same include directories,
# definitions and options, plus the target's code options and
# VOKSTUB_TARGET_FORM=1 (a module starts through its _ctors table there).
# The build then fails when the object needs a symbol that neither the
# stub's exports, the language runtime nor the kernel list
# VOKSTUB_KERNEL_SYMBOLS provides, has a section or a relocation the
# target's loader does not take, or when the module links a shared library.
function(vokstub_add_server_module target name)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "TARGET_FORM" "" "REQUIRE")
  set(sources ${ARG_UNPARSED_ARGUMENTS})
  if(NOT sources)
    message(FATAL_ERROR "vokstub_add_server_module(${target} ${name}): no sources given")
  endif()
  set(all_entries vokOpenStorage2_vokin vokCreateStorage2_vokin vokGetConfiguration2_vokin)
  set(require "")
  foreach(entry IN LISTS ARG_REQUIRE)
    if(entry STREQUAL "ALL")
      list(APPEND require ${all_entries})
    elseif(entry IN_LIST all_entries)
      list(APPEND require ${entry})
    else()
      message(FATAL_ERROR "vokstub_add_server_module(${target} ${name}): REQUIRE takes ALL or "
                          "entry names (${all_entries}), not '${entry}'")
    endif()
  endforeach()
  if("REQUIRE" IN_LIST ARG_KEYWORDS_MISSING_VALUES)
    message(FATAL_ERROR "vokstub_add_server_module(${target} ${name}): REQUIRE needs ALL or "
                        "entry names")
  endif()
  list(REMOVE_DUPLICATES require)
  string(REPLACE ";" "|" require "${require}")
  add_library(${target} MODULE ${sources})
  target_link_libraries(${target} PRIVATE VokStub::vokapi)
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX ".out" OUTPUT_NAME ${name}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
  set(nm "${CMAKE_NM}")
  if(NOT nm)
    find_program(VOKSTUB_NM nm)
    set(nm "${VOKSTUB_NM}")
  endif()
  add_custom_command(TARGET ${target} POST_BUILD
    COMMAND "${CMAKE_COMMAND}" "-DNM=${nm}" "-DMODULE=$<TARGET_FILE:${target}>"
            "-DREQUIRE=${require}" -P "${_VOKSTUB_SCRIPTS_DIR}/VokStubCheckEntries.cmake"
    COMMENT "Checking the entries ${name}.out exports"
    VERBATIM)
  if(ARG_TARGET_FORM)
    _vokstub_add_target_form(${target} ${name} ${sources})
  endif()
endfunction()

function(_vokstub_add_target_form target name)
  # One project serves both kits: a native build has no target form.
  if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "powerpc")
    message(STATUS "${name}.out: the target form is built by the PowerPC kit only")
    return()
  endif()
  set(dir "${VOKSTUB_TARGET_FORM_DIR}")
  if(NOT dir)
    set(dir "${CMAKE_BINARY_DIR}/target-form")
  endif()
  add_library(${target}_target_objects OBJECT ${ARGN})
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS)
    set_property(TARGET ${target}_target_objects PROPERTY ${property}
                 "$<TARGET_PROPERTY:${target},${property}>")
  endforeach()
  target_compile_definitions(${target}_target_objects PRIVATE VOKSTUB_TARGET_FORM=1)
  set_target_properties(${target}_target_objects PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  vok_target_form_compile(${target}_target_objects)
  # The libraries the module links, known once its directory is read.
  set(libraries "${CMAKE_CURRENT_BINARY_DIR}/${target}_target.libraries.txt")
  cmake_language(EVAL CODE
    "cmake_language(DEFER CALL _vokstub_note_shared_libraries [[${target}]] [[${libraries}]])")
  # Where vokstub_add_server_test(... TARGET_FORM) finds it.
  set_property(TARGET ${target} PROPERTY VOKSTUB_TARGET_FORM_FILE "${dir}/${name}.out")
  vok_target_form_link(${target}_target OUTPUT "${dir}/${name}.out"
    OBJECTS ${target}_target_objects ALLOWED_GROUPS runtime
    PROVIDED "${VokStub_KIT_LISTS_DIR}/VokStubExports.txt" "${VOKSTUB_KERNEL_SYMBOLS}"
    SHARED_LIBRARIES "${libraries}")
endfunction()

# Writes the shared libraries <target> links, one per line, to <file>: on
# the target a module has nothing to link them with.
function(_vokstub_note_shared_libraries target file)
  get_target_property(items ${target} LINK_LIBRARIES)
  set(shared "")
  foreach(item IN LISTS items)
    if(item MATCHES "^\\$<" OR item MATCHES "^-Wl," OR item STREQUAL "")
      continue()
    endif()
    if(TARGET "${item}")
      get_target_property(type "${item}" TYPE)
      if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
        list(APPEND shared "${item}")
      endif()
    elseif(item MATCHES "\\.so(\\.[0-9]+)*$" OR item MATCHES "^-l"
           OR NOT item MATCHES "[/.]")
      list(APPEND shared "${item}")
    endif()
  endforeach()
  list(JOIN shared "\n" shared)
  file(CONFIGURE OUTPUT "${file}" CONTENT "${shared}\n")
endfunction()

# A ctest that stages a private target root (<build dir>/<test>.root) with the
# stub module, the MODULES under their own file names and the DEFAULT module
# as vokin.out, runs vokctl there (the SCRIPT, or the COMMAND words) and
# compares what it printed with the EXPECTED golden session. On a mismatch the
# test fails showing a diff. On a cross build vokctl runs under the
# toolchain's emulator. The staged copies keep no run path into the build
# tree (only entries relative to themselves, $ORIGIN): a shared library a
# module needs is given with LIBRARIES and staged beside the modules, in
# /c/tarva/system, where the module finds it through its run path $ORIGIN
# (which vokstub_add_server_module gives it). "<bits>" in EXPECTED becomes 32 or 64, so that a
# session whose lines depend on the record layout has a file per width.
# The target <test>_accept (characters other than letters, digits, "_", ".",
# "+" and "-" made "_") accepts the latest run's output as the golden file.
# The file a server test stages for module: its shared form, or with
# TARGET_FORM its target form (vokstub_add_server_module(... TARGET_FORM)),
# which the PowerPC kit's loader places itself. A native kit has no target
# form: the test then runs the shared form and says so at configure time.
function(_vokstub_module_file test module target_form out)
  set(file "$<TARGET_FILE:${module}>")
  if(target_form)
    get_property(form TARGET ${module} PROPERTY VOKSTUB_TARGET_FORM_FILE)
    if(form)
      set(file "${form}")
    elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "powerpc")
      message(FATAL_ERROR "vokstub_add_server_test(${test}): ${module} has no target form; "
                          "build it with vokstub_add_server_module(... TARGET_FORM)")
    else()
      message(STATUS "${test}: runs the shared form of ${module}; the target form is in the "
                     "PowerPC kit only")
    endif()
  endif()
  set(${out} "${file}" PARENT_SCOPE)
endfunction()

function(vokstub_add_server_test test)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "TARGET_FORM" "DEFAULT;EXPECTED;SCRIPT"
                        "MODULES;COMMAND;OPTIONS;LIBRARIES")
  if(ARG_UNPARSED_ARGUMENTS)
    message(FATAL_ERROR "vokstub_add_server_test(${test}): unknown arguments "
                        "${ARG_UNPARSED_ARGUMENTS}")
  endif()
  if(NOT ARG_EXPECTED)
    message(FATAL_ERROR "vokstub_add_server_test(${test}): EXPECTED <file> is required")
  endif()
  if((ARG_SCRIPT AND ARG_COMMAND) OR (NOT ARG_SCRIPT AND NOT ARG_COMMAND))
    message(FATAL_ERROR "vokstub_add_server_test(${test}): give SCRIPT <file> or COMMAND <words>")
  endif()
  if(NOT TARGET VokStub::vokctl OR NOT VokStub_MODULE)
    message(FATAL_ERROR "vokstub_add_server_test(${test}): vokctl or the stub module is missing")
  endif()
  math(EXPR bits "${CMAKE_SIZEOF_VOID_P} * 8")
  string(REPLACE "<bits>" "${bits}" expected "${ARG_EXPECTED}")
  get_filename_component(expected "${expected}" ABSOLUTE)
  set(args ${ARG_OPTIONS})
  if(ARG_SCRIPT)
    get_filename_component(script "${ARG_SCRIPT}" ABSOLUTE)
    list(APPEND args --script "${script}")
  else()
    list(APPEND args ${ARG_COMMAND})
  endif()
  set(modules "")
  foreach(module IN LISTS ARG_MODULES)
    _vokstub_module_file(${test} ${module} "${ARG_TARGET_FORM}" file)
    list(APPEND modules "${file}")
  endforeach()
  set(libraries "")
  foreach(library IN LISTS ARG_LIBRARIES)
    if(TARGET ${library})
      list(APPEND libraries "$<TARGET_FILE:${library}>")
    else()
      get_filename_component(library "${library}" ABSOLUTE)
      list(APPEND libraries "${library}")
    endif()
  endforeach()
  set(default "")
  if(ARG_DEFAULT)
    _vokstub_module_file(${test} ${ARG_DEFAULT} "${ARG_TARGET_FORM}" default)
  endif()
  string(REPLACE ";" "|" modules "${modules}")
  string(REPLACE ";" "|" libraries "${libraries}")
  string(REPLACE ";" "|" args "${args}")
  string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  string(REGEX REPLACE "[^A-Za-z0-9_.+-]" "_" accept "${test}_accept")
  add_test(NAME ${test}
    COMMAND "${CMAKE_COMMAND}"
            "-DROOT=${CMAKE_CURRENT_BINARY_DIR}/${test}.root"
            "-DSTUB=${VokStub_MODULE}"
            "-DMODULES=${modules}"
            "-DLIBRARIES=${libraries}"
            "-DDEFAULT=${default}"
            "-DVOKCTL=$<TARGET_FILE:VokStub::vokctl>"
            "-DEMULATOR=${emulator}"
            "-DARGS=${args}"
            "-DEXPECTED=${expected}"
            "-DACTUAL=${CMAKE_CURRENT_BINARY_DIR}/${test}.actual"
            "-DACCEPT_TARGET=${accept}" "-DBUILD_DIR=${CMAKE_BINARY_DIR}"
            -P "${_VOKSTUB_SCRIPTS_DIR}/VokStubRunServerTest.cmake")
  set_tests_properties(${test} PROPERTIES TIMEOUT 120)
  add_custom_target(${accept}
    COMMAND "${CMAKE_COMMAND}" -DACCEPT=ON "-DEXPECTED=${expected}"
            "-DACTUAL=${CMAKE_CURRENT_BINARY_DIR}/${test}.actual"
            -P "${_VOKSTUB_SCRIPTS_DIR}/VokStubRunServerTest.cmake"
    VERBATIM)
endfunction()
