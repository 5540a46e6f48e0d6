# Install rules: the library with its SONAME links, the public header, a
# pkg-config file and a CMake package (find_package(TaveloAudio) gives
# TaveloAudio::tavelo-audio). Both package descriptions bring OpenAL to the
# consumer, because the library expects the program to provide it.
include(CMakePackageConfigHelpers)

set(TAV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/TaveloAudio)

# The library and its header join the export set in lib/CMakeLists.txt.
install(EXPORT TaveloAudioTargets
  NAMESPACE TaveloAudio::
  DESTINATION ${TAV_INSTALL_CMAKEDIR})

configure_package_config_file(
  ${CMAKE_CURRENT_LIST_DIR}/TaveloAudioConfig.cmake.in
  ${PROJECT_BINARY_DIR}/TaveloAudioConfig.cmake
  INSTALL_DESTINATION ${TAV_INSTALL_CMAKEDIR})
write_basic_package_version_file(
  ${PROJECT_BINARY_DIR}/TaveloAudioConfigVersion.cmake
  COMPATIBILITY SameMajorVersion)
install(FILES
  ${PROJECT_BINARY_DIR}/TaveloAudioConfig.cmake
  ${PROJECT_BINARY_DIR}/TaveloAudioConfigVersion.cmake
  DESTINATION ${TAV_INSTALL_CMAKEDIR})

# The .pc file finds its prefix from its own location, so it stays right when
# the tree is installed with `cmake --install --prefix` somewhere else.
file(RELATIVE_PATH TAV_PC_PREFIX_FROM_PCFILEDIR
  "/prefix/${CMAKE_INSTALL_LIBDIR}/pkgconfig" "/prefix")
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavelo-audio.pc.in
  ${PROJECT_BINARY_DIR}/tavelo-audio.pc @ONLY)
install(FILES ${PROJECT_BINARY_DIR}/tavelo-audio.pc
  DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
