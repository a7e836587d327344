# The target form of a server module, as the kit builds it (cmake -P): the
# same step for vokstub_add_server_module(... TARGET_FORM) and for a project
# built with make.
#
#   cmake -DCXX=powerpc-linux-gnu-g++ -DOBJECTS=<a.o|b.o> -DOUTPUT=<name>.out
#         [-DARCHIVES=<lib.a|...>] [-DREQUIRE=<entry|...>]
#         [-DKERNEL_SYMBOLS=<file>] -P VokStubTargetForm.cmake
#
# OBJECTS are the module's sources compiled with the target form's options
# (-fno-pic -mlongcall -mno-pltseq -msdata=none -fno-common, hidden
# visibility, VOKSTUB_TARGET_FORM=1); ARCHIVES static libraries it links.
# The step links them partially, collects the static constructors and
# destructors into _ctors and _dtors, checks what the module needs against
# the stub's exports, the kit's runtime list and the kernel symbol list
# (KERNEL_SYMBOLS, default: the kit's VokStubKernelSymbols.txt), and checks
# the server entries as the shared form's link does (REQUIRE as there;
# -DENTRIES=OFF for a legacy component).
# Only a module that passes is written. The other parameters are those of
# VokTargetFormLink.cmake.
cmake_minimum_required(VERSION 3.25)
set(_lists "${CMAKE_CURRENT_LIST_DIR}")
if(NOT LISTS_DIR)
  set(LISTS_DIR "${_lists}")
endif()
if(NOT KERNEL_SYMBOLS)
  set(KERNEL_SYMBOLS "${LISTS_DIR}/VokStubKernelSymbols.txt")
endif()
set(PROVIDED "${LISTS_DIR}/VokStubExports.txt|${LISTS_DIR}/VokStubRuntimeSymbols.txt")
set(KERNEL_LIST "${KERNEL_SYMBOLS}")
set(ALLOWED "")
# Archives given by hand are taken as built elsewhere.
if(NOT DEFINED PREBUILT)
  set(PREBUILT "${ARCHIVES}")
endif()
set(STATIC_OBJECTS ON)
if(NOT DEFINED ENTRIES)
  set(ENTRIES ON)
endif()
include("${CMAKE_CURRENT_LIST_DIR}/VokTargetFormLink.cmake")
