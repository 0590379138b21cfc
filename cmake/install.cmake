# Installation: the plug-in and the host library to lib, the host's ABI headers to include,
# the tools to bin, and the CMake package with which a host application builds against the
# host library: find_package(qtxhost) and target_link_libraries(app qtxhost::qtxhost).
include(CMakePackageConfigHelpers)

set(QTXHOST_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qtxhost)

install(TARGETS qtxhost EXPORT qtxhostTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
install(TARGETS Korvane LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})

# The installed tools find the host library in the lib folder beside their bin folder.
set_target_properties(korvane-db korvane-sim korvane-host PROPERTIES
  INSTALL_RPATH "$ORIGIN/../${CMAKE_INSTALL_LIBDIR}")
install(TARGETS korvane-db korvane-sim korvane-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})

install(EXPORT qtxhostTargets NAMESPACE qtxhost:: DESTINATION ${QTXHOST_CMAKE_DIR})
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qtxhostConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/qtxhostConfig.cmake
  INSTALL_DESTINATION ${QTXHOST_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/qtxhostConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/qtxhostConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/qtxhostConfigVersion.cmake
  DESTINATION ${QTXHOST_CMAKE_DIR})
