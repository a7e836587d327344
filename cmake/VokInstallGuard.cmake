# Only a release build is installed: a debug build or one with allocation
# fault injection is for this project's tests. Tests that check the package
# itself set VOK_INSTALL_FOR_TESTS=1 in the environment of their install.
if(CMAKE_BUILD_TYPE STREQUAL "Debug" OR VOK_ALLOC_FAULT_INJECTION)
  set(vok_build_kind "${CMAKE_BUILD_TYPE} build")
  if(VOK_ALLOC_FAULT_INJECTION)
    string(APPEND vok_build_kind " with allocation fault injection")
  endif()
  install(CODE "
    if(NOT \"\$ENV{VOK_INSTALL_FOR_TESTS}\" STREQUAL \"1\")
      message(FATAL_ERROR \"vokstub: ${CMAKE_BINARY_DIR} is a ${vok_build_kind}, not for \"
        \"installing. Install a release build:\\n\"
        \"  cmake --workflow --preset release\\n\"
        \"  cmake --install build/release --prefix <dir>\")
    endif()")
endif()
