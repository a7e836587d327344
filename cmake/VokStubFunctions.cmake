# The server-module author's CMake functions, the same in the build tree and
# in the installed package. They expect the targets VokStub::vokapi and
# VokStub::vokctl and the variable VokStub_MODULE (the stub module file);
# VokStub_TARGET_FORM_MODULE, when set, is the stub's target form.
#
#   vokstub_add_server_module(<target> <name> <source>...
#                             [REQUIRE ALL | <entry>...] [TARGET_FORM])
#   vokstub_add_server_test(<test> MODULES <target>... [DEFAULT <target>]
#                           EXPECTED <file> [SCRIPT <file> | COMMAND <word>...]
#                           [OPTIONS <vokctl option>...] [LIBRARIES <target|file>...]
#                           [DATA <file|dir>... [DESTINATION <target dir>]]
#                           [TARGET_FORM])
#   TARGET_FORM stages the stub's and the modules' target forms (PowerPC
#   kit), which the loader places itself as the target's loader does.
#   EXPECTED may hold <bits>, which stands for the build's pointer width (32
#   or 64): one golden file per record layout. The target <test>_accept
#   copies the latest run's output over the golden file.
set(_VOKSTUB_SCRIPTS_DIR "${CMAKE_CURRENT_LIST_DIR}")
include("${_VOKSTUB_SCRIPTS_DIR}/VokTargetForm.cmake")
# Where VokStubExports.txt, VokStubRuntimeSymbols.txt and
# VokStubKernelSymbols.txt are: beside these scripts in an installed kit, in
# the stub's build directory otherwise.
if(NOT VokStub_KIT_LISTS_DIR)
  set(VokStub_KIT_LISTS_DIR "${_VOKSTUB_SCRIPTS_DIR}")
endif()
set(VOKSTUB_KERNEL_SYMBOLS "${VokStub_KIT_LISTS_DIR}/VokStubKernelSymbols.txt" CACHE FILEPATH
    "What the target's kernel image provides a module: one name per line, or the lines nm prints (target-form check)")
set(VOKSTUB_TARGET_FORM_DIR "" CACHE PATH
    "Where target-form server modules are written (default: <build dir>/target-form)")

# <name>.out from the sources: everything hidden except what is declared with
# VOK_EXPORT, with the run path $ORIGIN, so that it finds a library shipped
# beside it. After each link the module's own exports are checked: none of
# the three entries fails the build, some missing gives a warning. REQUIRE
# makes the entries it names (ALL: the three) a condition of the build: one
# of them missing fails it.
#
# TARGET_FORM (PowerPC kit) also builds the module as the target's loader
# takes it: <target>_target writes <VOKSTUB_TARGET_FORM_DIR or <build
# dir>/target-form>/<name>.out, a PowerPC relocatable object compiled from
# the same sources with the same include directories, definitions and
# options, plus the target's code options and VOKSTUB_TARGET_FORM=1, and
# partially linked with the static libraries the module links (those of
# this project compiled again with the target's options; prebuilt archives
# as they are). Its static constructors and destructors are collected into
# its _ctors and _dtors tables (VokTargetFormTables.cmake). The build then
# fails, and leaves no target form, when the object needs a symbol that
# neither the stub's exports, the language runtime nor the kernel list
# VOKSTUB_KERNEL_SYMBOLS provides, has a section or a relocation the
# target's loader does not take, links a shared library, or fails the same
# entry check as the shared form. A native kit has no target form: there
# <target>_target only says so.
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
  _vokstub_add_module_library(${target} ${name}.out ${sources})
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
    _vokstub_add_target_form(${target} ${name}.out "${require}" ON ${sources})
  endif()
endfunction()

# <name>.dll, a legacy component (docs/server-modules.md, "The legacy
# component"), from the sources: built as a server module is, without the
# check of the server entries. TARGET_FORM as for a server module.
function(vokstub_add_legacy_component target name)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "TARGET_FORM" "" "")
  set(sources ${ARG_UNPARSED_ARGUMENTS})
  if(NOT sources)
    message(FATAL_ERROR "vokstub_add_legacy_component(${target} ${name}): no sources given")
  endif()
  _vokstub_add_module_library(${target} ${name}.dll ${sources})
  if(ARG_TARGET_FORM)
    _vokstub_add_target_form(${target} ${name}.dll "" OFF ${sources})
  endif()
endfunction()

# The shared form of a module, the file <file> (hello.out): everything
# hidden except what is declared with VOK_EXPORT, and the run path $ORIGIN.
function(_vokstub_add_module_library target file)
  get_filename_component(name "${file}" NAME_WE)
  get_filename_component(suffix "${file}" EXT)
  add_library(${target} MODULE ${ARGN})
  target_link_libraries(${target} PRIVATE VokStub::vokapi)
  set_target_properties(${target} PROPERTIES
    PREFIX "" SUFFIX "${suffix}" OUTPUT_NAME ${name}
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    BUILD_RPATH "$ORIGIN" INSTALL_RPATH "$ORIGIN")
endfunction()

# The compile settings of <from> that a twin built for the target form
# takes over: the usage requirements (through the generator expressions,
# which follow what <from> links) and the language settings.
function(_vokstub_copy_compile_settings from to)
  foreach(property INCLUDE_DIRECTORIES COMPILE_DEFINITIONS COMPILE_OPTIONS COMPILE_FEATURES)
    set_property(TARGET ${to} PROPERTY ${property} "$<TARGET_PROPERTY:${from},${property}>")
  endforeach()
  foreach(property C_STANDARD C_STANDARD_REQUIRED C_EXTENSIONS CXX_STANDARD
                   CXX_STANDARD_REQUIRED CXX_EXTENSIONS C_VISIBILITY_PRESET
                   CXX_VISIBILITY_PRESET VISIBILITY_INLINES_HIDDEN)
    get_target_property(value ${from} ${property})
    if(NOT value STREQUAL "value-NOTFOUND")
      set_property(TARGET ${to} PROPERTY ${property} "${value}")
    endif()
  endforeach()
  target_compile_definitions(${to} PRIVATE VOKSTUB_TARGET_FORM=1)
  vok_target_form_compile(${to})
endfunction()

# The target form of the module <target>, the file <name> (hello.out);
# entries: ON to check the server entries.
function(_vokstub_add_target_form target name require entries)
  # One project serves both kits: a native build has no target form, and
  # <target>_target says so.
  if(NOT CMAKE_SYSTEM_PROCESSOR STREQUAL "powerpc")
    message(STATUS "${name}: the target form is built by the PowerPC kit only")
    add_custom_target(${target}_target
      COMMAND "${CMAKE_COMMAND}" -E echo
              "${name}: this build has no target form; configure the project with the PowerPC kit's toolchain file (share/vokstub/toolchain-ppc.cmake) to build it"
      COMMAND "${CMAKE_COMMAND}" -E false
      VERBATIM)
    return()
  endif()
  if(NOT EXISTS "${VOKSTUB_KERNEL_SYMBOLS}")
    message(FATAL_ERROR "${target}: the kernel symbol list "
                        "${VOKSTUB_KERNEL_SYMBOLS} (VOKSTUB_KERNEL_SYMBOLS) does not exist")
  endif()
  set(dir "${VOKSTUB_TARGET_FORM_DIR}")
  if(NOT dir)
    set(dir "${CMAKE_BINARY_DIR}/target-form")
  endif()
  set(output "${dir}/${name}")
  add_library(${target}_target_objects OBJECT ${ARGN})
  _vokstub_copy_compile_settings(${target} ${target}_target_objects)
  set_target_properties(${target}_target_objects PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON)
  # The libraries the module links, known once its directory is read.
  set(libraries "${CMAKE_CURRENT_BINARY_DIR}/${target}_target.libraries.txt")
  cmake_language(EVAL CODE
    "cmake_language(DEFER CALL _vokstub_target_form_libraries [[${target}]] [[${libraries}]])")
  # Where vokstub_add_server_test(... TARGET_FORM) finds it.
  set_property(TARGET ${target} PROPERTY VOKSTUB_TARGET_FORM_FILE "${output}")
  set(property "$<GENEX_EVAL:$<TARGET_PROPERTY:${target},VOKSTUB_TARGET_FORM")
  set(archives "${property}_ARCHIVES>>")
  set(prebuilt "${property}_PREBUILT>>")
  set(library_objects "${property}_OBJECTS>>")
  set(objects "$<TARGET_OBJECTS:${target}_target_objects>" "${library_objects}")
  add_custom_command(OUTPUT "${output}"
    COMMAND "${CMAKE_COMMAND}" "-DOUTPUT=${output}" "-DNAME=${name}" "-DENTRIES=${entries}"
            "-DWORK=${CMAKE_CURRENT_BINARY_DIR}/${target}_target.work"
            "-DOBJECTS=$<JOIN:${objects},|>" "-DARCHIVES=$<JOIN:${archives},|>"
            "-DPREBUILT=$<JOIN:${prebuilt},|>" "-DSHARED_LIBRARIES=${libraries}"
            "-DREQUIRE=${require}" "-DLISTS_DIR=${VokStub_KIT_LISTS_DIR}"
            "-DKERNEL_SYMBOLS=${VOKSTUB_KERNEL_SYMBOLS}"
            "-DCXX=${CMAKE_CXX_COMPILER}" "-DLINKER=${CMAKE_LINKER}" "-DNM=${CMAKE_NM}"
            "-DREADELF=${CMAKE_READELF}" "-DOBJCOPY=${CMAKE_OBJCOPY}"
            -P "${_VOKSTUB_SCRIPTS_DIR}/VokStubTargetForm.cmake"
    DEPENDS ${objects} ${archives} "${libraries}" "${VOKSTUB_KERNEL_SYMBOLS}"
            "${VokStub_KIT_LISTS_DIR}/VokStubExports.txt"
            "${VokStub_KIT_LISTS_DIR}/VokStubRuntimeSymbols.txt"
            "${_VOKSTUB_SCRIPTS_DIR}/VokStubTargetForm.cmake"
            "${_VOKSTUB_SCRIPTS_DIR}/VokTargetFormLink.cmake"
            "${_VOKSTUB_SCRIPTS_DIR}/VokTargetFormTables.cmake"
            "${_VOKSTUB_SCRIPTS_DIR}/VokTargetFormCheck.cmake"
            "${_VOKSTUB_SCRIPTS_DIR}/VokStubCheckEntries.cmake"
    COMMENT "Target form ${name}: partial link, start-up tables and checks"
    COMMAND_EXPAND_LISTS
    VERBATIM)
  add_custom_target(${target}_target ALL DEPENDS "${output}")
  add_dependencies(${target}_target ${target}_target_objects)
  if(TARGET vok_target_forms)
    add_dependencies(vok_target_forms ${target}_target)
  endif()
endfunction()

# What the target form of <target> takes from the libraries it links, once
# its directory is read. Shared libraries are written to <file>, one per
# line (on the target a module has nothing to link them with; the check
# refuses them). A static library of this project gets a twin built from
# its sources with the target form's options, so that the partial link
# takes the members it needs; an object library likewise, all of whose
# objects the module takes; a prebuilt archive is taken as it is. Each
# library's own dependencies are followed.
function(_vokstub_target_form_libraries target file)
  get_target_property(pending ${target} LINK_LIBRARIES)
  if(NOT pending)
    set(pending "")
  endif()
  set(seen "")
  set(shared "")
  set(archives "")
  set(prebuilt "")
  set(objects "")
  set(twins "")
  while(pending)
    list(POP_FRONT pending item)
    if(item MATCHES "^\\$<LINK_ONLY:(.+)>$")
      set(item "${CMAKE_MATCH_1}")
    endif()
    # Generator expressions, and the directory marks ("::@(...)") of a
    # target_link_libraries called from another directory, name nothing.
    if(item STREQUAL "" OR item MATCHES "^(\\$<|::@)" OR item IN_LIST seen)
      continue()
    endif()
    list(APPEND seen "${item}")
    if(NOT TARGET "${item}")
      if(item MATCHES "\\.a$")
        list(APPEND archives "${item}")
        list(APPEND prebuilt "${item}")
      elseif(item MATCHES "\\.so(\\.[0-9]+)*$" OR item MATCHES "^-l"
             OR NOT item MATCHES "^-|[/.]")
        list(APPEND shared "${item}")
      endif()
      continue()
    endif()
    get_target_property(real "${item}" ALIASED_TARGET)
    if(real)
      set(item "${real}")
    endif()
    get_target_property(type "${item}" TYPE)
    get_target_property(imported "${item}" IMPORTED)
    if(type STREQUAL "SHARED_LIBRARY" OR type STREQUAL "MODULE_LIBRARY")
      list(APPEND shared "${item}")
    elseif(type STREQUAL "INTERFACE_LIBRARY")
      get_target_property(more "${item}" INTERFACE_LINK_LIBRARIES)
      if(more)
        list(APPEND pending ${more})
      endif()
    elseif(imported)
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND archives "$<TARGET_FILE:${item}>")
        list(APPEND prebuilt "$<TARGET_FILE:${item}>")
      elseif(type STREQUAL "UNKNOWN_LIBRARY")
        get_target_property(location "${item}" IMPORTED_LOCATION)
        if(location MATCHES "\\.a$")
          list(APPEND archives "${location}")
          list(APPEND prebuilt "${location}")
        else()
          list(APPEND shared "${item}")
        endif()
      endif()
      get_target_property(more "${item}" INTERFACE_LINK_LIBRARIES)
      if(more)
        list(APPEND pending ${more})
      endif()
    elseif(type STREQUAL "STATIC_LIBRARY" OR type STREQUAL "OBJECT_LIBRARY")
      _vokstub_target_form_twin("${item}" twin)
      list(APPEND twins ${twin})
      if(type STREQUAL "STATIC_LIBRARY")
        list(APPEND archives "$<TARGET_FILE:${twin}>")
      else()
        list(APPEND objects "$<TARGET_OBJECTS:${twin}>")
      endif()
      get_target_property(more "${item}" LINK_LIBRARIES)
      if(more)
        list(APPEND pending ${more})
      endif()
    endif()
  endwhile()
  set_property(TARGET ${target} PROPERTY VOKSTUB_TARGET_FORM_ARCHIVES "${archives}")
  set_property(TARGET ${target} PROPERTY VOKSTUB_TARGET_FORM_PREBUILT "${prebuilt}")
  set_property(TARGET ${target} PROPERTY VOKSTUB_TARGET_FORM_OBJECTS "${objects}")
  if(twins)
    add_dependencies(${target}_target ${twins})
  endif()
  list(JOIN shared "\n" shared)
  file(CONFIGURE OUTPUT "${file}" CONTENT "${shared}\n")
endfunction()

# <library>'s twin for target forms: the same sources and compile settings,
# compiled with the target form's options, its archive under the library's
# own file name in <build dir>/target-form-libraries.
function(_vokstub_target_form_twin library out)
  string(MAKE_C_IDENTIFIER "${library}" id)
  set(twin "${id}_vokstub_target_form")
  set(${out} "${twin}" PARENT_SCOPE)
  if(TARGET ${twin})
    return()
  endif()
  get_target_property(type ${library} TYPE)
  get_target_property(sources ${library} SOURCES)
  get_target_property(source_dir ${library} SOURCE_DIR)
  get_target_property(binary_dir ${library} BINARY_DIR)
  set(files "")
  foreach(source IN LISTS sources)
    if(source MATCHES "^\\$<" OR IS_ABSOLUTE "${source}")
      list(APPEND files "${source}")
    elseif(EXISTS "${source_dir}/${source}")
      list(APPEND files "${source_dir}/${source}")
    else()
      list(APPEND files "${binary_dir}/${source}")
    endif()
  endforeach()
  if(type STREQUAL "STATIC_LIBRARY")
    add_library(${twin} STATIC ${files})
    get_target_property(output_name ${library} OUTPUT_NAME)
    if(NOT output_name)
      set(output_name "${library}")
    endif()
    set_target_properties(${twin} PROPERTIES OUTPUT_NAME "${output_name}"
      ARCHIVE_OUTPUT_DIRECTORY "${CMAKE_BINARY_DIR}/target-form-libraries")
  else()
    add_library(${twin} OBJECT ${files})
  endif()
  _vokstub_copy_compile_settings(${library} ${twin})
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
# (which vokstub_add_server_module gives it). DATA stages files (or
# directories, with their contents) that the modules read into the root's
# DESTINATION, a target directory (default /c/tarva/system). "<bits>" in
# EXPECTED becomes 32 or 64, so that a session whose lines depend on the
# record layout has a file per width. The target <test>_accept (characters
# other than letters, digits, "_", ".", "+" and "-" made "_") accepts the
# latest run's output as the golden file.
# The file a server test stages for module: its shared form, or with
# TARGET_FORM its target form (vokstub_add_server_module(... TARGET_FORM)),
# which the PowerPC kit's loader places itself. A native kit has no target
# form: the test then runs the shared form, and <shared_out> gets the
# module's name, so that the test says so once at configure time.
function(_vokstub_module_file test module target_form out shared_out)
  set(file "$<TARGET_FILE:${module}>")
  set(shared "")
  if(target_form)
    get_property(form TARGET ${module} PROPERTY VOKSTUB_TARGET_FORM_FILE)
    if(form)
      set(file "${form}")
    elseif(CMAKE_SYSTEM_PROCESSOR STREQUAL "powerpc")
      message(FATAL_ERROR "vokstub_add_server_test(${test}): ${module} has no target form; "
                          "build it with vokstub_add_server_module(... TARGET_FORM)")
    else()
      set(shared "${module}")
    endif()
  endif()
  set(${out} "${file}" PARENT_SCOPE)
  set(${shared_out} "${shared}" PARENT_SCOPE)
endfunction()

function(vokstub_add_server_test test)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "TARGET_FORM" "DEFAULT;EXPECTED;SCRIPT;DESTINATION"
                        "MODULES;COMMAND;OPTIONS;LIBRARIES;DATA")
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
  set(destination /c/tarva/system)
  if(ARG_DESTINATION)
    if(NOT ARG_DATA)
      message(FATAL_ERROR "vokstub_add_server_test(${test}): DESTINATION belongs to DATA")
    endif()
    string(REGEX REPLACE "/+$" "" destination "${ARG_DESTINATION}")
    if(NOT destination MATCHES "^/[^/]" OR destination MATCHES "(^|/)\\.\\.?(/|$)")
      message(FATAL_ERROR "vokstub_add_server_test(${test}): DESTINATION takes a target "
                          "directory such as /c/tarva/system, not '${ARG_DESTINATION}'")
    endif()
  endif()
  set(data "")
  foreach(item IN LISTS ARG_DATA)
    get_filename_component(item "${item}" ABSOLUTE)
    list(APPEND data "${item}")
  endforeach()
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
  set(shared_forms "")
  foreach(module IN LISTS ARG_MODULES)
    _vokstub_module_file(${test} ${module} "${ARG_TARGET_FORM}" file shared)
    list(APPEND modules "${file}")
    list(APPEND shared_forms ${shared})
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
    _vokstub_module_file(${test} ${ARG_DEFAULT} "${ARG_TARGET_FORM}" default shared)
    list(APPEND shared_forms ${shared})
  endif()
  # The stub goes to the target too: its target form, where the kit has one.
  set(stub "${VokStub_MODULE}")
  if(ARG_TARGET_FORM AND VokStub_TARGET_FORM_MODULE)
    set(stub "${VokStub_TARGET_FORM_MODULE}")
  endif()
  if(shared_forms)
    list(REMOVE_DUPLICATES shared_forms)
    list(JOIN shared_forms ", " shared_forms)
    message(STATUS "${test}: runs the shared form of ${shared_forms}; the target form is in "
                   "the PowerPC kit only")
  endif()
  string(REPLACE ";" "|" modules "${modules}")
  string(REPLACE ";" "|" libraries "${libraries}")
  string(REPLACE ";" "|" data "${data}")
  string(REPLACE ";" "|" args "${args}")
  string(REPLACE ";" "|" emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
  string(REGEX REPLACE "[^A-Za-z0-9_.+-]" "_" accept "${test}_accept")
  add_test(NAME ${test}
    COMMAND "${CMAKE_COMMAND}"
            "-DROOT=${CMAKE_CURRENT_BINARY_DIR}/${test}.root"
            "-DSTUB=${stub}"
            "-DMODULES=${modules}"
            "-DLIBRARIES=${libraries}"
            "-DDEFAULT=${default}"
            "-DDATA=${data}" "-DDATA_DESTINATION=${destination}"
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
