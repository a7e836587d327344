# Installation: the module and the sample modules in an installed target
# root (<prefix>/share/vokstub/target/c/tarva/system), the caller's header,
# the host platform libraries, vokctl, and a package config so that a server
# module author's project can find_package(VokStub).
if(NOT TARGET vokstub)
  return()
endif()
include(CMakePackageConfigHelpers)

set(VOK_INSTALL_TARGET_ROOT ${CMAKE_INSTALL_DATADIR}/vokstub/target)
set(VOK_INSTALL_MODULE_DIR ${VOK_INSTALL_TARGET_ROOT}/c/tarva/system)
set(VOK_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/VokStub)

# From the module directory back to <prefix>, for the module's run path.
file(RELATIVE_PATH vok_module_to_prefix /prefix/${VOK_INSTALL_MODULE_DIR} /prefix)
set_target_properties(vokstub PROPERTIES
  INSTALL_RPATH "$ORIGIN/${vok_module_to_prefix}${CMAKE_INSTALL_LIBDIR}")
set_target_properties(vokctl PROPERTIES INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")

install(TARGETS vokstub LIBRARY DESTINATION ${VOK_INSTALL_MODULE_DIR})
if(TARGET sample_server_vokin)
  install(TARGETS sample_server_vokin sample_server_alpha sample_component
          LIBRARY DESTINATION ${VOK_INSTALL_MODULE_DIR})
endif()
install(FILES ${PROJECT_SOURCE_DIR}/Source/Storage/Servers/Stub/vok.h
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS vokapi vxkernel vxloader voktraceflags EXPORT VokStubTargets
        LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
        ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
        INCLUDES DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vokhost)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/platform/kernel/include/
        DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/vokhost)
install(EXPORT VokStubTargets NAMESPACE VokStub:: DESTINATION ${VOK_INSTALL_CMAKEDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/VokStubConfig.cmake.in
  ${CMAKE_BINARY_DIR}/VokStubConfig.cmake
  INSTALL_DESTINATION ${VOK_INSTALL_CMAKEDIR}
  PATH_VARS VOK_INSTALL_TARGET_ROOT)
write_basic_package_version_file(${CMAKE_BINARY_DIR}/VokStubConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/VokStubConfig.cmake ${CMAKE_BINARY_DIR}/VokStubConfigVersion.cmake
        DESTINATION ${VOK_INSTALL_CMAKEDIR})
