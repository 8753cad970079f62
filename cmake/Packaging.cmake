# Install rules and package files for liblauncher, so hot-update code can be built against an
# installed library:
#   cmake --install build/release --prefix /opt/launcher
#   find_package(launcher) + target_link_libraries(code PRIVATE launcher::launcher)
#   or: pkg-config --cflags --libs launcher (with -std=c++20)
# Headers go to <prefix>/include/launcher with the source tree's layout, so code includes them as
# in the tree ("engine/scene/Component.h").
include(GNUInstallDirs)
include(CMakePackageConfigHelpers)

set(LAUNCHER_CMAKE_DIR ${CMAKE_INSTALL_LIBDIR}/cmake/launcher)
set_target_properties(liblauncher PROPERTIES EXPORT_NAME launcher)
target_include_directories(liblauncher PUBLIC
  $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}/launcher>)

install(TARGETS liblauncher EXPORT launcherTargets
  LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR})
install(DIRECTORY ${CMAKE_SOURCE_DIR}/src/ DESTINATION ${CMAKE_INSTALL_INCLUDEDIR}/launcher
  FILES_MATCHING PATTERN "*.h")
install(EXPORT launcherTargets NAMESPACE launcher:: DESTINATION ${LAUNCHER_CMAKE_DIR})

configure_package_config_file(${CMAKE_SOURCE_DIR}/cmake/launcherConfig.cmake.in
  ${CMAKE_BINARY_DIR}/launcherConfig.cmake INSTALL_DESTINATION ${LAUNCHER_CMAKE_DIR})
write_basic_package_version_file(${CMAKE_BINARY_DIR}/launcherConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES ${CMAKE_BINARY_DIR}/launcherConfig.cmake ${CMAKE_BINARY_DIR}/launcherConfigVersion.cmake
  DESTINATION ${LAUNCHER_CMAKE_DIR})

# The .pc file finds the prefix from its own place, so the tree can be installed anywhere.
file(RELATIVE_PATH LAUNCHER_PC_TO_PREFIX /${CMAKE_INSTALL_LIBDIR}/pkgconfig /)
string(REGEX REPLACE "/$" "" LAUNCHER_PC_TO_PREFIX ${LAUNCHER_PC_TO_PREFIX})
configure_file(${CMAKE_SOURCE_DIR}/cmake/launcher.pc.in ${CMAKE_BINARY_DIR}/launcher.pc @ONLY)
install(FILES ${CMAKE_BINARY_DIR}/launcher.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
