# The installed PowerPC kit with the target forms (cmake -P): what it ships
# goes to the target, and an author's project builds through it in both
# forms.
#   BUILD_DIR   the build to install (a build of the target forms)
#   WORK_DIR    scratch directory
#   AUTHOR_DIR  the author's project (tests/install/author)
#   GENERATOR   the CMake generator
# Steps: install; the target forms of the stub and the samples are
# relocatable objects in share/vokstub/target-form; pkg-config names the
# launcher vokctl-ppc, which checks a target form there; the installed
# examples build as a project of their own and pass their golden sessions in
# both forms; the author's module passes its session in both forms.
cmake_policy(VERSION 3.25)
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    list(JOIN ARGN " " command)
    message(FATAL_ERROR "failed (${rc}): ${command}\n${out}\n${err}")
  endif()
  set(STEP_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

file(REMOVE_RECURSE "${WORK_DIR}")
set(prefix "${WORK_DIR}/prefix")
step("${CMAKE_COMMAND}" -E env VOK_INSTALL_FOR_TESTS=1
     "${CMAKE_COMMAND}" --install "${BUILD_DIR}" --prefix "${prefix}")

# The target forms, beside the shared forms' root.
set(forms "${prefix}/share/vokstub/target-form/c/tarva/system")
foreach(file vokstub.out vokin.out alpha.out vokin.dll)
  if(NOT EXISTS "${forms}/${file}")
    message(FATAL_ERROR "the kit does not ship the target form ${file} in ${forms}")
  endif()
  # e_type of a big-endian ELF file: 1, a relocatable object.
  file(READ "${forms}/${file}" type OFFSET 16 LIMIT 2 HEX)
  if(NOT type STREQUAL "0001")
    message(FATAL_ERROR "${forms}/${file} is not a relocatable object (e_type ${type})")
  endif()
endforeach()

# pkg-config's vokctl runs: the PowerPC kit's launcher.
file(GLOB_RECURSE pc_file "${prefix}/*/vokstub.pc")
get_filename_component(pc_dir "${pc_file}" DIRECTORY)
find_program(PKG_CONFIG pkg-config REQUIRED)
step("${CMAKE_COMMAND}" -E env "PKG_CONFIG_PATH=${pc_dir}" "${PKG_CONFIG}" --variable=vokctl vokstub)
string(STRIP "${STEP_OUTPUT}" vokctl)
if(NOT vokctl MATCHES "/bin/vokctl-ppc$" OR NOT EXISTS "${vokctl}")
  message(FATAL_ERROR "pkg-config --variable=vokctl vokstub names ${vokctl}, not the launcher")
endif()
step("${vokctl}" --root "${prefix}/share/vokstub/target-form" check alpha)
if(NOT STEP_OUTPUT MATCHES "check /c/tarva/system/alpha.out: loads.*-> complete")
  message(FATAL_ERROR "vokctl-ppc check of the installed target form:\n${STEP_OUTPUT}")
endif()

set(toolchain --toolchain "${prefix}/share/vokstub/toolchain-ppc.cmake")
# The installed examples, a project of their own: four sessions, each form.
set(examples "${prefix}/share/vokstub/examples")
step("${CMAKE_COMMAND}" -S "${examples}" -B "${WORK_DIR}/examples" -G "${GENERATOR}" ${toolchain})
step("${CMAKE_COMMAND}" --build "${WORK_DIR}/examples")
step("${CMAKE_CTEST_COMMAND}" --test-dir "${WORK_DIR}/examples" --output-on-failure)
if(NOT STEP_OUTPUT MATCHES "100% tests passed, 0 tests failed out of 4")
  message(FATAL_ERROR "the installed examples' sessions:\n${STEP_OUTPUT}")
endif()

# The author's module, with no list of its own.
step("${CMAKE_COMMAND}" -S "${AUTHOR_DIR}" -B "${WORK_DIR}/author" -G "${GENERATOR}" ${toolchain})
step("${CMAKE_COMMAND}" --build "${WORK_DIR}/author")
step("${CMAKE_CTEST_COMMAND}" --test-dir "${WORK_DIR}/author" --output-on-failure)
if(NOT STEP_OUTPUT MATCHES "100% tests passed, 0 tests failed out of 2")
  message(FATAL_ERROR "the author's sessions:\n${STEP_OUTPUT}")
endif()
