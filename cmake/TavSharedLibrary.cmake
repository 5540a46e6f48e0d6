# tav_shared_library(<target> SOURCES <file>... HEADERS <name>... BUILD_DEFINE <macro>)
#
# One of the project's shared libraries, made the same way for the engine and
# the sound library: C++ without exceptions or RTTI, the project's warnings,
# every symbol hidden except what exports.map (beside the sources) lets out,
# the project's version and SONAME, and installed with its public headers
# (HEADERS: names in the project's include/ folder, where every public header
# of the project is kept) in
# the TaveloAudio export set (find_package(TaveloAudio) gives
# TaveloAudio::<target>, as the build tree's alias does). BUILD_DEFINE is the
# macro that turns the headers' export macro on while the library is built.
#
# Both libraries share one version header, written from the project's
# version into the build tree's include/ and installed beside the headers.
set(TAV_GENERATED_INCLUDE_DIR ${PROJECT_BINARY_DIR}/include)
configure_file(${CMAKE_CURRENT_LIST_DIR}/tavelo-version.h.in
  ${TAV_GENERATED_INCLUDE_DIR}/tavelo-version.h @ONLY)
install(FILES ${TAV_GENERATED_INCLUDE_DIR}/tavelo-version.h
  DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})

function(tav_shared_library target)
  cmake_parse_arguments(PARSE_ARGV 1 ARG "" "BUILD_DEFINE" "SOURCES;HEADERS")
  set(map ${CMAKE_CURRENT_SOURCE_DIR}/exports.map)
  list(TRANSFORM ARG_HEADERS PREPEND ${PROJECT_SOURCE_DIR}/include/)
  add_library(${target} SHARED ${ARG_SOURCES})
  add_library(TaveloAudio::${target} ALIAS ${target})
  target_include_directories(${target}
    PUBLIC
      $<BUILD_INTERFACE:${PROJECT_SOURCE_DIR}/include>
      $<BUILD_INTERFACE:${TAV_GENERATED_INCLUDE_DIR}>
      $<INSTALL_INTERFACE:${CMAKE_INSTALL_INCLUDEDIR}>
    PRIVATE ${CMAKE_CURRENT_SOURCE_DIR} ${OPENAL_INCLUDE_DIRS})
  target_compile_definitions(${target} PRIVATE ${ARG_BUILD_DEFINE})
  target_compile_options(${target} PRIVATE ${TAV_WARNINGS} -fno-exceptions -fno-rtti)
  set_target_properties(${target} PROPERTIES
    C_VISIBILITY_PRESET hidden
    CXX_VISIBILITY_PRESET hidden
    VISIBILITY_INLINES_HIDDEN ON
    VERSION ${PROJECT_VERSION}
    SOVERSION ${PROJECT_VERSION_MAJOR}
    PUBLIC_HEADER "${ARG_HEADERS}"
    LINK_DEPENDS ${map})
  target_link_options(${target} PRIVATE -Wl,--version-script=${map})
  # The package files of the export set are written by
  # cmake/TaveloAudioPackaging.cmake.
  install(TARGETS ${target} EXPORT TaveloAudioTargets
    LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}
    PUBLIC_HEADER DESTINATION ${CMAKE_INSTALL_INCLUDEDIR})
endfunction()
