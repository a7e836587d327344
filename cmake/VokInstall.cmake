# Installation: the module and the sample modules in an installed target
# root (<prefix>/share/vokstub/target/c/tarva/system), the headers under
# <prefix>/include/vokstub, the host platform libraries, vokctl, the
# PowerPC toolchain file, and a package config so that a server module
# author's project can find_package(VokStub). Every path the package uses is
# derived from where it is installed, so a moved tree and the multiarch
# library directory (lib/x86_64-linux-gnu) work.
if(NOT TARGET vokstub)
  return()
endif()
include(CMakePackageConfigHelpers)

set(VOK_INSTALL_TARGET_ROOT ${CMAKE_INSTALL_DATADIR}/vokstub/target)
set(VOK_INSTALL_MODULE_DIR ${VOK_INSTALL_TARGET_ROOT}/c/tarva/system)
set(VOK_INSTALL_INCLUDEDIR ${CMAKE_INSTALL_INCLUDEDIR}/vokstub)
set(VOK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VokStub)
set(VOK_INSTALL_TOOLCHAIN ${CMAKE_INSTALL_DATADIR}/vokstub/toolchain-ppc.cmake)

# Run paths relative to the installed file, so that a moved tree still finds
# the host libraries. (A stub copied elsewhere finds them in the process: see
# vokctl's link in the top-level CMakeLists.)
function(vok_relative_libdir out from)
  file(RELATIVE_PATH path /prefix/${from} /prefix/${CMAKE_INSTALL_LIBDIR})
  set(${out} "$ORIGIN/${path}" PARENT_SCOPE)
endfunction()
vok_relative_libdir(vok_module_rpath ${VOK_INSTALL_MODULE_DIR})
vok_relative_libdir(vok_bin_rpath ${CMAKE_INSTALL_BINDIR})
set_target_properties(vokstub PROPERTIES INSTALL_RPATH "${vok_module_rpath}")
set_target_properties(vokctl PROPERTIES INSTALL_RPATH "${vok_bin_rpath}")

# Versioned host libraries; while the version is 0.x a new minor version may
# break compatibility, so the minor version is part of the soname.
if(PROJECT_VERSION_MAJOR EQUAL 0)
  set(vok_soversion ${PROJECT_VERSION_MAJOR}.${PROJECT_VERSION_MINOR})
  set(vok_compatibility SameMinorVersion)
else()
  set(vok_soversion ${PROJECT_VERSION_MAJOR})
  set(vok_compatibility SameMajorVersion)
endif()
set_target_properties(vxkernel vxloader voktraceflags PROPERTIES
  VERSION ${PROJECT_VERSION} SOVERSION ${vok_soversion})

install(TARGETS vokstub LIBRARY DESTINATION ${VOK_INSTALL_MODULE_DIR})
if(TARGET sample_server_vokin)
  install(TARGETS sample_server_vokin sample_server_alpha sample_component
          LIBRARY DESTINATION ${VOK_INSTALL_MODULE_DIR})
endif()
# A build of the target forms also installs them, the modules that go to
# the target, in a target root of their own:
# <prefix>/share/vokstub/target-form/c/tarva/system.
set(VOK_INSTALL_TARGET_FORM_ROOT ${CMAKE_INSTALL_DATADIR}/vokstub/target-form)
set(VOK_INSTALL_TARGET_FORM_MODULE_DIR ${VOK_INSTALL_TARGET_FORM_ROOT}/c/tarva/system)
if(VOK_TARGET_FORM)
  set(vok_target_forms ${VOK_TARGET_FORM_MODULE_DIR}/vokstub.out)
  if(TARGET sample_server_vokin)
    foreach(target sample_server_vokin sample_server_alpha sample_component)
      get_target_property(file ${target} VOKSTUB_TARGET_FORM_FILE)
      list(APPEND vok_target_forms ${file})
    endforeach()
  endif()
  install(FILES ${vok_target_forms} DESTINATION ${VOK_INSTALL_TARGET_FORM_MODULE_DIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/Source/Storage/Servers/Stub/vok.h
        DESTINATION ${VOK_INSTALL_INCLUDEDIR})
install(TARGETS vokapi vxkernel vxloader voktraceflags EXPORT VokStubTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${VOK_INSTALL_INCLUDEDIR}/platform)
install(TARGETS vokctl EXPORT VokStubTargets RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

# A cross kit's vokctl is a program for the target's processor: the launcher
# bin/vokctl-<processor> (bin/vokctl-ppc for PowerPC) runs it under the
# toolchain's emulator with its sysroot, from wherever the kit is.
if(CMAKE_CROSSCOMPILING AND CMAKE_CROSSCOMPILING_EMULATOR)
  set(vok_launcher_name vokctl-${CMAKE_SYSTEM_PROCESSOR})
  if(CMAKE_SYSTEM_PROCESSOR STREQUAL "powerpc")
    set(vok_launcher_name vokctl-ppc)
  endif()
  set(vok_emulator_words "")
  foreach(word IN LISTS CMAKE_CROSSCOMPILING_EMULATOR)
    string(REPLACE "'" "'\\''" word "${word}")
    string(APPEND vok_emulator_words "'${word}' ")
  endforeach()
  file(WRITE ${CMAKE_BINARY_DIR}/install/${vok_launcher_name}
"#!/bin/sh
# Runs the ${CMAKE_SYSTEM_PROCESSOR} vokctl of this kit (beside this script) under the emulator.
exec ${vok_emulator_words}\"$(dirname \"$0\")/vokctl\" \"$@\"
")
  install(PROGRAMS ${CMAKE_BINARY_DIR}/install/${vok_launcher_name}
          DESTINATION ${CMAKE_INSTALL_BINDIR})
endif()
foreach(dir kernel loader traceflags)
  install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/${dir}/include/
          DESTINATION ${VOK_INSTALL_INCLUDEDIR}/platform)
endforeach()
install(EXPORT VokStubTargets NAMESPACE VokStub:: DESTINATION ${VOK_INSTALL_CMAKEDIR})

# The PowerPC toolchain, installed with a line that adds the installed prefix
# to the cross search roots, so that find_package finds this package there.
file(RELATIVE_PATH vok_toolchain_to_prefix /prefix/${CMAKE_INSTALL_DATADIR}/vokstub /prefix)
file(READ ${PROJECT_SOURCE_DIR}/cmake/toolchain-ppc.cmake vok_toolchain)
string(APPEND vok_toolchain "
# Installed with the VokStub package: its prefix is a search root too.
get_filename_component(_vokstub_prefix \"\${CMAKE_CURRENT_LIST_DIR}/${vok_toolchain_to_prefix}\" ABSOLUTE)
list(APPEND CMAKE_FIND_ROOT_PATH \"\${_vokstub_prefix}\")
unset(_vokstub_prefix)
")
file(WRITE ${CMAKE_BINARY_DIR}/install/toolchain-ppc.cmake "${vok_toolchain}")
install(FILES ${CMAKE_BINARY_DIR}/install/toolchain-ppc.cmake
        DESTINATION ${CMAKE_INSTALL_DATADIR}/vokstub)

# The examples to start from, as sources: <prefix>/share/vokstub/examples,
# a project of their own with the session scripts of their golden files.
set(VOK_INSTALL_EXAMPLES ${CMAKE_INSTALL_DATADIR}/vokstub/examples)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/examples/server ${PROJECT_SOURCE_DIR}/examples/component
                  ${PROJECT_SOURCE_DIR}/examples/sessions
        DESTINATION ${VOK_INSTALL_EXAMPLES})
install(FILES ${PROJECT_SOURCE_DIR}/examples/StandaloneCMakeLists.txt
        DESTINATION ${VOK_INSTALL_EXAMPLES} RENAME CMakeLists.txt)
install(FILES ${PROJECT_SOURCE_DIR}/tools/demo-session.txt
        DESTINATION ${VOK_INSTALL_EXAMPLES}/sessions RENAME demo-session.vokctl)

# For projects built with make: <libdir>/pkgconfig/vokstub.pc gives the
# include path and the flags a server module is compiled and linked with,
# and the kit's paths as variables, all relative to where it is installed.
set(VOK_INSTALL_PKGCONFIGDIR ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
file(RELATIVE_PATH vok_pc_to_prefix /prefix/${VOK_INSTALL_PKGCONFIGDIR} /prefix)
string(REGEX REPLACE "/$" "" vok_pc_to_prefix "${vok_pc_to_prefix}")
# vokctl names the program to run: a cross kit's launcher.
set(vok_pc_vokctl vokctl)
if(vok_launcher_name)
  set(vok_pc_vokctl ${vok_launcher_name})
endif()
# The target form: its compiler flags, the step that links and checks it
# (VokStubTargetForm.cmake) and the installed target forms.
list(JOIN VOK_TARGET_FORM_OPTIONS " " vok_pc_target_options)
set(vok_pc_target_form "")
if(VOK_TARGET_FORM)
  set(vok_pc_target_form "targetformroot=\${prefix}/${VOK_INSTALL_TARGET_FORM_ROOT}\n")
endif()
file(WRITE ${CMAKE_BINARY_DIR}/install/vokstub.pc "\
prefix=\${pcfiledir}/${vok_pc_to_prefix}
includedir=\${prefix}/${VOK_INSTALL_INCLUDEDIR}
targetroot=\${prefix}/${VOK_INSTALL_TARGET_ROOT}
moduledir=\${prefix}/${VOK_INSTALL_MODULE_DIR}
vokctl=\${prefix}/${CMAKE_INSTALL_BINDIR}/${vok_pc_vokctl}
cmakedir=\${prefix}/${VOK_INSTALL_CMAKEDIR}
targetcflags=-I\${includedir} ${vok_pc_target_options} -fvisibility=hidden -fvisibility-inlines-hidden -DVOKSTUB_TARGET_FORM=1
targetform=\${cmakedir}/VokStubTargetForm.cmake
${vok_pc_target_form}
Name: vokstub
Description: Kit for server modules of the vokstub storage client: vok.h and the module flags
Version: ${PROJECT_VERSION}
Cflags: -I\${includedir} -fPIC -fvisibility=hidden -fvisibility-inlines-hidden
Libs: -shared
")
install(FILES ${CMAKE_BINARY_DIR}/install/vokstub.pc DESTINATION ${VOK_INSTALL_PKGCONFIGDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VokStubConfig.cmake.in
  ${CMAKE_BINARY_DIR}/install/VokStubConfig.cmake
  INSTALL_DESTINATION ${VOK_INSTALL_CMAKEDIR}
  PATH_VARS VOK_INSTALL_TARGET_ROOT VOK_INSTALL_MODULE_DIR CMAKE_INSTALL_BINDIR
            VOK_INSTALL_TOOLCHAIN VOK_INSTALL_TARGET_FORM_ROOT)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VokStubConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY ${vok_compatibility})
install(FILES ${CMAKE_BINARY_DIR}/install/VokStubConfig.cmake
              ${CMAKE_BINARY_DIR}/VokStubConfigVersion.cmake
              ${PROJECT_SOURCE_DIR}/cmake/VokStubFunctions.cmake
              ${PROJECT_SOURCE_DIR}/cmake/VokStubCheckEntries.cmake
              ${PROJECT_SOURCE_DIR}/cmake/VokSymbols.cmake
              ${PROJECT_SOURCE_DIR}/cmake/VokStubRunServerTest.cmake
              ${PROJECT_SOURCE_DIR}/cmake/VokStubTargetForm.cmake
              ${PROJECT_SOURCE_DIR}/cmake/VokTargetForm.cmake
              ${PROJECT_SOURCE_DIR}/cmake/VokTargetFormLink.cmake
              ${PROJECT_SOURCE_DIR}/cmake/VokTargetFormTables.cmake
              ${PROJECT_SOURCE_DIR}/cmake/VokTargetFormCheck.cmake
              ${PROJECT_SOURCE_DIR}/cmake/TargetInterfaces.txt
              ${CMAKE_BINARY_DIR}/VokStubExports.txt
              ${CMAKE_BINARY_DIR}/VokStubRuntimeSymbols.txt
              ${CMAKE_BINARY_DIR}/VokStubKernelSymbols.txt
        DESTINATION ${VOK_INSTALL_CMAKEDIR})

# The build tree is a package too: an author's project configured with
# -DVokStub_DIR=<build dir> gets the same targets and functions.
export(EXPORT VokStubTargets NAMESPACE VokStub:: FILE ${CMAKE_BINARY_DIR}/VokStubTargets.cmake)
configure_file(${PROJECT_SOURCE_DIR}/cmake/VokStubBuildTreeConfig.cmake.in
               ${CMAKE_BINARY_DIR}/VokStubConfig.cmake @ONLY)
