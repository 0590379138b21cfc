# Installation: the plug-in and the host library to lib, the host's ABI headers to include,
# the tools to bin, the simulator's example cabinet and scenarios to share/korvane, and the
# CMake package with which a host application builds against the host library:
# find_package(qtxhost) and target_link_libraries(app qtxhost::qtxhost). Each tool finds the
# others and its data relative to its own file (host/testhost/tool_paths.h), and every RUNPATH
# is relative to $ORIGIN, so the installed folder can be copied anywhere (onto a board).
#
# Two components: "runtime" is what goes on a board (the libraries, the tools and their data),
# "development" what a host application is built with (the headers, the package, the
# library's unversioned link name).
include(CMakePackageConfigHelpers)

set(QTXHOST_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/qtxhost)

install(TARGETS qtxhost EXPORT qtxhostTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime NAMELINK_COMPONENT development)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/host/include/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR} COMPONENT development)
install(TARGETS Korvane LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR} COMPONENT runtime)

install(TARGETS korvane-db korvane-sim korvane-host RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR} COMPONENT runtime)
install(FILES ${PROJECT_SOURCE_DIR}/sim/cabinet.json DESTINATION ${CMAKE_INSTALL_DATADIR}/korvane COMPONENT runtime)
install(DIRECTORY ${PROJECT_SOURCE_DIR}/sim/scenarios DESTINATION ${CMAKE_INSTALL_DATADIR}/korvane COMPONENT runtime
  FILES_MATCHING PATTERN "*.scn")

install(EXPORT qtxhostTargets NAMESPACE qtxhost:: DESTINATION ${QTXHOST_CMAKE_DIR} COMPONENT development)
configure_package_config_file(${CMAKE_CURRENT_LIST_DIR}/qtxhostConfig.cmake.in
  ${CMAKE_CURRENT_BINARY_DIR}/qtxhostConfig.cmake
  INSTALL_DESTINATION ${QTXHOST_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_CURRENT_BINARY_DIR}/qtxhostConfigVersion.cmake
  VERSION ${PROJECT_VERSION}
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${CMAKE_CURRENT_BINARY_DIR}/qtxhostConfig.cmake
  ${CMAKE_CURRENT_BINARY_DIR}/qtxhostConfigVersion.cmake
  DESTINATION ${QTXHOST_CMAKE_DIR} COMPONENT development)
