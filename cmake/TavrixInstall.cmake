# `cmake --install` puts the core library (the static library of every layer
# and Tavrix::core over them), its public headers and a CMake package into the
# prefix, so that a program outside the tree does
#   find_package(Tavrix REQUIRED)
#   target_link_libraries(app PRIVATE Tavrix::core)
include(CMakePackageConfigHelpers)

set(TAVRIX_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/Tavrix)

install(TARGETS tavrix_core ${TAVRIX_LAYERS} EXPORT TavrixTargets
  ARCHIVE DESTINATION ${CMAKE_INSTALL_LIBDIR}
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(FILES
  ${PROJECT_SOURCE_DIR}/include/tavrix/error.h
  ${PROJECT_SOURCE_DIR}/include/tavrix/grains.h
  ${PROJECT_SOURCE_DIR}/include/tavrix/map.h
  ${PROJECT_SOURCE_DIR}/include/tavrix/pictures.h
  ${PROJECT_SOURCE_DIR}/include/tavrix/tavrix.h
  ${PROJECT_BINARY_DIR}/include/tavrix/version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/tavrix)
install(EXPORT TavrixTargets NAMESPACE Tavrix:: DESTINATION ${TAVRIX_INSTALL_CMAKEDIR})

configure_package_config_file(${PROJECT_SOURCE_DIR}/cmake/TavrixConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TavrixConfig.cmake INSTALL_DESTINATION ${TAVRIX_INSTALL_CMAKEDIR})
# Before 1.0 a minor version may change the interface.
write_basic_package_version_file(${PROJECT_BINARY_DIR}/TavrixConfigVersion.cmake
  VERSION ${PROJECT_VERSION} COMPATIBILITY SameMinorVersion)
install(FILES ${PROJECT_BINARY_DIR}/TavrixConfig.cmake ${PROJECT_BINARY_DIR}/TavrixConfigVersion.cmake
  DESTINATION ${TAVRIX_INSTALL_CMAKEDIR})
