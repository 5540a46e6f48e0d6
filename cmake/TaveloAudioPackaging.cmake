# Install rules: the engine and the companion library libtavelo-sound with
# their SONAME links and public headers, a pkg-config file for each
# (tavelo-audio, tavelo-sound) and one CMake package (find_package(TaveloAudio)
# gives TaveloAudio::tavelo-audio and TaveloAudio::tavelo-sound). Both package
# descriptions bring OpenAL to the consumer, because the engine expects the
# program to provide it.
include(CMakePackageConfigHelpers)

set(TAV_INSTALL_CMAKEDIR ${CMAKE_INSTALL_LIBDIR}/cmake/TaveloAudio)

# The libraries and their headers join the export set in lib/CMakeLists.txt
# and sound/CMakeLists.txt.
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
foreach(pc tavelo-audio tavelo-sound)
  configure_file(${CMAKE_CURRENT_LIST_DIR}/${pc}.pc.in ${PROJECT_BINARY_DIR}/${pc}.pc @ONLY)
  install(FILES ${PROJECT_BINARY_DIR}/${pc}.pc DESTINATION ${CMAKE_INSTALL_LIBDIR}/pkgconfig)
endforeach()
