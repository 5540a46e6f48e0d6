# The capture kit (audio-kit.sh): one private PulseAudio server for the whole
# test run, started by the test kit_start (fixture audio_kit) with the known
# signal of signal-gen playing into its capture device, stopped by kit_stop.
#
# tav_kit_test_run(NAME <ctest name> EXE <exe> [NO_LAUNCHER] [FILTER ...]
#                  [LABELS ...] [ENV ...] [TIMEOUT ...])
#   tav_test_run() for a program that needs a real capture device: it runs
#   through `audio-kit.sh run`, which puts it in the kit's environment
#   (PULSE_SERVER, ALSOFT_CONF=the kit's pulse configuration at 22050 Hz mono
#   s16 with 256x3 periods, TAV_KIT_DIR, TAV_KIT_SCRIPT, ...; see
#   support/kit.h). When the kit could not start, the run is skipped (exit
#   code 77), or fails with CI=true. Kit runs take the lock audio_kit, one at
#   a time, since they share the server's playback sink and recorder.
#   NO_LAUNCHER runs the program without TAV_TEST_LAUNCHER: under valgrind
#   OpenAL Soft's mixer cannot keep the playback stream fed in real time, so
#   the server plays gaps of silence, and a check of the played sound fails.
#
# Include after tav_test_run() is defined.

set(TAV_KIT_SCRIPT ${CMAKE_CURRENT_LIST_DIR}/audio-kit.sh)
set(TAV_KIT_DIR ${PROJECT_BINARY_DIR}/kit)
set(TAV_KIT_SKIP_CODE 77)

add_executable(signal-gen ${CMAKE_CURRENT_LIST_DIR}/signal-gen.c)
target_compile_options(signal-gen PRIVATE ${TAV_WARNINGS})
# The kit's runs labelled threads need it in the ThreadSanitizer build too.
add_dependencies(threads-tests signal-gen)

add_test(NAME kit_start
  COMMAND sh -c "\"$0\" start \"$1\" && exec \"$0\" feed-signal \"$1\" \"$2\""
    ${TAV_KIT_SCRIPT} ${TAV_KIT_DIR} $<TARGET_FILE:signal-gen>)
set_tests_properties(kit_start PROPERTIES
  FIXTURES_SETUP audio_kit
  SKIP_RETURN_CODE ${TAV_KIT_SKIP_CODE}
  LABELS kit
  TIMEOUT 60)

add_test(NAME kit_stop COMMAND ${TAV_KIT_SCRIPT} stop ${TAV_KIT_DIR})
set_tests_properties(kit_stop PROPERTIES
  FIXTURES_CLEANUP audio_kit
  LABELS kit
  TIMEOUT 60)

function(tav_kit_test_run)
  cmake_parse_arguments(PARSE_ARGV 0 ARG "NO_LAUNCHER" "NAME" "")
  if(ARG_NO_LAUNCHER)
    set(TAV_TEST_LAUNCHER "")
  endif()
  # tav_test_run() puts the launcher in front of the program: the kit's
  # wrapper goes first, so that a launcher such as valgrind runs inside it.
  set(TAV_TEST_LAUNCHER ${TAV_KIT_SCRIPT} run ${TAV_KIT_DIR} -- ${TAV_TEST_LAUNCHER})
  tav_test_run(NAME ${ARG_NAME} ${ARG_UNPARSED_ARGUMENTS} CONF ${TAV_KIT_DIR}/alsoft.conf)
  set_tests_properties(${ARG_NAME} PROPERTIES
    FIXTURES_REQUIRED audio_kit
    RESOURCE_LOCK audio_kit
    SKIP_RETURN_CODE ${TAV_KIT_SKIP_CODE})
  set_property(TEST ${ARG_NAME} APPEND PROPERTY LABELS kit)
endfunction()

# Raw OpenAL only: of the test support it takes just the sound measures, not
# the engine or the OpenAL interposers.
add_executable(kit-selftest ${CMAKE_CURRENT_LIST_DIR}/kit-selftest.cpp
  ${CMAKE_CURRENT_LIST_DIR}/../support/sound_analysis.cpp)
target_compile_options(kit-selftest PRIVATE ${TAV_WARNINGS})
target_link_libraries(kit-selftest PRIVATE GTest::gtest_main PkgConfig::OPENAL)
set_property(TARGET kit-selftest PROPERTY TAV_GTEST_PROGRAM ON)
tav_kit_test_run(NAME kit_selftest EXE kit-selftest NO_LAUNCHER)
