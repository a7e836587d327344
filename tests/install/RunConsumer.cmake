# Steps of the install test; every step must succeed.
function(step)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "failed: ${ARGN}\n${out}\n${err}")
  endif()
  set(STEP_OUTPUT "${out}" PARENT_SCOPE)
endfunction()

# Installed into one directory and then moved: the package finds everything
# from where it is.
file(REMOVE_RECURSE ${WORK_DIR})
set(prefix ${WORK_DIR}/prefix)
step(${CMAKE_COMMAND} -E env VOK_INSTALL_FOR_TESTS=1
     ${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${WORK_DIR}/installed)
file(RENAME ${WORK_DIR}/installed ${prefix})

# The examples, and the pkg-config file for projects built with make, which
# names the moved prefix's paths.
if(NOT EXISTS ${prefix}/share/vokstub/examples/server/SampleServer.cpp)
  message(FATAL_ERROR "the examples are not installed in ${prefix}/share/vokstub/examples")
endif()
file(GLOB_RECURSE pc_files ${prefix}/*/vokstub.pc)
if(NOT pc_files)
  message(FATAL_ERROR "no vokstub.pc installed under ${prefix}")
endif()
find_program(PKG_CONFIG pkg-config)
if(PKG_CONFIG)
  get_filename_component(pc_dir "${pc_files}" DIRECTORY)
  execute_process(COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${pc_dir}
                          ${PKG_CONFIG} --cflags vokstub
                  OUTPUT_VARIABLE pc_flags RESULT_VARIABLE rc)
  file(REAL_PATH ${prefix}/include/vokstub include_dir)
  if(NOT rc EQUAL 0 OR NOT pc_flags MATCHES "-I([^ ]*)/include/vokstub .*-fvisibility=hidden")
    message(FATAL_ERROR "pkg-config --cflags vokstub: ${pc_flags}")
  endif()
  file(REAL_PATH "${CMAKE_MATCH_1}/include/vokstub" flags_dir)
  if(NOT flags_dir STREQUAL include_dir)
    message(FATAL_ERROR "pkg-config names ${flags_dir}, not the moved prefix's ${include_dir}")
  endif()
endif()

string(REPLACE "|" ";" EMULATOR "${EMULATOR}")
if(CROSSCOMPILING)
  set(compiler --toolchain ${prefix}/share/vokstub/toolchain-ppc.cmake)
else()
  set(compiler -DCMAKE_CXX_COMPILER=${CXX})
endif()
step(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer -G ${GENERATOR}
     -DCMAKE_PREFIX_PATH=${prefix} ${compiler}
     "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}"
     "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
step(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer)

# While the version is 0.x only the same minor version is accepted.
execute_process(COMMAND ${CMAKE_COMMAND} -S ${CONSUMER_DIR}/../version -B ${WORK_DIR}/version
                -G ${GENERATOR} -DCMAKE_PREFIX_PATH=${prefix} ${compiler} -DVOK_WANT=0.0
                RESULT_VARIABLE rc OUTPUT_QUIET ERROR_VARIABLE err)
if(rc EQUAL 0 OR NOT err MATCHES "version: 0\\.1\\.0")
  message(FATAL_ERROR "find_package(VokStub 0.0) accepted version 0.1 (or failed otherwise):\n${err}")
endif()

# The consumer's golden session: a copy of the installed stub in a private
# root, run by the installed vokctl.
step(${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/consumer --output-on-failure)

# The build tree is a package too: the same project, found through VokStub_DIR.
if(CROSSCOMPILING)
  set(tree_compiler --toolchain ${SOURCE_DIR}/cmake/toolchain-ppc.cmake)
else()
  set(tree_compiler ${compiler})
endif()
step(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer-build-tree -G ${GENERATOR}
     -DVokStub_DIR=${BUILD_DIR} ${tree_compiler}
     "-DCMAKE_CXX_FLAGS=${CXX_FLAGS}" "-DCMAKE_SHARED_LINKER_FLAGS=${LINKER_FLAGS}"
     "-DCMAKE_EXE_LINKER_FLAGS=${LINKER_FLAGS}")
step(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer-build-tree)
step(${CMAKE_CTEST_COMMAND} --test-dir ${WORK_DIR}/consumer-build-tree --output-on-failure)

# The platform libraries linked into the author's own host program.
step(${CMAKE_COMMAND} -E env VOK_TARGET_ROOT=${prefix}/share/vokstub/target
     ${EMULATOR} ${WORK_DIR}/consumer/consumer_host)
if(NOT STEP_OUTPUT MATCHES "vokGetConfiguration found")
  message(FATAL_ERROR "the host program did not reach the stub:\n${STEP_OUTPUT}")
endif()

# The consumer's module in the installed target root beside vokin.out.
file(GLOB module ${WORK_DIR}/consumer/consumer.out)
if(NOT module)
  message(FATAL_ERROR "consumer.out was not built")
endif()
file(COPY ${module} DESTINATION ${prefix}/share/vokstub/target/c/tarva/system)

step(${EMULATOR} ${prefix}/bin/vokctl get-ex --server consumer 3 4)
if(NOT STEP_OUTPUT MATCHES "consumer got 3 4")
  message(FATAL_ERROR "the consumer module was not reached:\n${STEP_OUTPUT}")
endif()
if(NOT STEP_OUTPUT MATCHES "-> 0x00000000 \\(success\\), output slot set")
  message(FATAL_ERROR "unexpected result:\n${STEP_OUTPUT}")
endif()
step(${EMULATOR} ${prefix}/bin/vokctl get 1 2)
message(STATUS "${STEP_OUTPUT}")

# A cross kit's launcher runs its vokctl without the emulator being named.
if(CROSSCOMPILING)
  # consumer.out defines only the configuration entry: check exits with 1.
  execute_process(COMMAND ${prefix}/bin/vokctl-ppc check consumer
                  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
  if(NOT rc EQUAL 1 OR NOT out MATCHES "consumer.out: loads[^\n]*\n.*  defines vokGetConfiguration2_vokin\n")
    message(FATAL_ERROR "the launcher's check (${rc}):\n${out}\n${err}")
  endif()
endif()
