# Installs the build tree into a fresh prefix, checks the installed files and
# builds and runs two small C consumers, of the engine and of the companion
# library libtavelo-sound, and the two C++ examples (effects-board,
# music-player, on a tone written by make-tone), twice each: once with
# pkg-config, once with find_package(TaveloAudio); then runs the installed
# tav-play.
# cmake -DBUILD_DIR= -DWORK_DIR= -DCONSUMER_DIR= -DCC= -DCXX= -DCONSUMER_FLAGS= -DLIBDIR=
#       -DSONAME= -DLIBFILE= -DSOUND_SONAME= -DSOUND_LIBFILE= -DEXAMPLES_DIR= -DMAKE_TONE=
#       -P check_install.cmake

function(run)
  execute_process(COMMAND ${ARGN} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "'${ARGN}' failed (${rc}):\n${out}")
  endif()
  set(run_output "${out}" PARENT_SCOPE)
endfunction()

set(prefix ${WORK_DIR}/prefix)
set(libdir ${prefix}/${LIBDIR})
file(REMOVE_RECURSE ${WORK_DIR})
file(MAKE_DIRECTORY ${WORK_DIR})

run(${CMAKE_COMMAND} --install ${BUILD_DIR} --prefix ${prefix})

foreach(file
    include/tavelo-audio.h
    include/tavelo-audio-internal.h
    include/tavelo-audio-ext.h
    include/tavelo-sound.h
    include/tavelo-audio.hpp
    include/tavelo-version.h
    bin/tav-play
    ${LIBDIR}/${LIBFILE}
    ${LIBDIR}/${SOUND_LIBFILE}
    ${LIBDIR}/pkgconfig/tavelo-audio.pc
    ${LIBDIR}/pkgconfig/tavelo-sound.pc
    ${LIBDIR}/cmake/TaveloAudio/TaveloAudioConfig.cmake
    ${LIBDIR}/cmake/TaveloAudio/TaveloAudioConfigVersion.cmake
    ${LIBDIR}/cmake/TaveloAudio/TaveloAudioTargets.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# libNAME.so -> SONAME -> the versioned file.
foreach(pair "libtavelo-audio.so;${SONAME}" "libtavelo-sound.so;${SOUND_SONAME}")
  list(GET pair 0 devlink)
  list(GET pair 1 soname)
  foreach(link ${devlink} ${soname})
    if(NOT IS_SYMLINK ${libdir}/${link})
      message(FATAL_ERROR "not installed as a symbolic link: ${LIBDIR}/${link}")
    endif()
  endforeach()
  file(READ_SYMLINK ${libdir}/${devlink} target)
  if(NOT target STREQUAL soname)
    message(FATAL_ERROR "${devlink} points to ${target}, not ${soname}")
  endif()
endforeach()

separate_arguments(consumer_flags UNIX_COMMAND "${CONSUMER_FLAGS}")

# Runs a consumer program against the installed libraries, which it must find
# by its own run path (nothing is added to the loader's search path); it must
# say `expected`. Further arguments go to the program; INPUT names a file for
# its standard input.
function(run_consumer program expected)
  cmake_parse_arguments(PARSE_ARGV 2 ARG "" "INPUT" "")
  set(input /dev/null)
  if(ARG_INPUT)
    set(input ${ARG_INPUT})
  endif()
  execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${program}
      ${ARG_UNPARSED_ARGUMENTS}
    INPUT_FILE ${input} RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE out)
  if(NOT rc EQUAL 0 OR NOT out MATCHES "${expected}")
    message(FATAL_ERROR "${program} ${ARG_UNPARSED_ARGUMENTS} (${rc}) said: ${out}")
  endif()
endfunction()

# The C++ examples play a short tone: a pad played twice (the second time to
# the left, an octave up), and a stream played out and one looped.
set(tone ${WORK_DIR}/tone.wav)
run(${MAKE_TONE} ${tone} 440 0.4)
file(WRITE ${WORK_DIR}/board-input "1\n1 -1 2\n")
function(run_examples dir)
  run_consumer(${dir}/effects-board "pad 1 finished.*pad 1 finished.*2 sounds played" ${tone}
    INPUT ${WORK_DIR}/board-input)
  run_consumer(${dir}/music-player "0.40 s.*played out" ${tone})
  run_consumer(${dir}/music-player "0.40 s.*stopped" ${tone} --loop --from 0.2 --for 1)
endfunction()

set(engine_says "consumer: started 1, pooled sources 2")
set(sound_says "sound consumer: loaded 1, frames 100, missing named 1")

# pkg-config. As the README says for a prefix outside the loader's path, the
# programs get a run path to the package's libdir.
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
    ${PKG_CONFIG} --variable=libdir tavelo-audio
  OUTPUT_VARIABLE pc_libdir OUTPUT_STRIP_TRAILING_WHITESPACE)
set(pc_rpath -Wl,-rpath,${pc_libdir})
foreach(consumer "consumer;tavelo-audio;engine_says" "consumer_sound;tavelo-sound;sound_says")
  list(GET consumer 0 source)
  list(GET consumer 1 package)
  list(GET consumer 2 says)
  execute_process(
    COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
      ${PKG_CONFIG} --cflags --libs ${package}
    RESULT_VARIABLE rc OUTPUT_VARIABLE pc_flags ERROR_VARIABLE pc_error
    OUTPUT_STRIP_TRAILING_WHITESPACE)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "pkg-config ${package} failed: ${pc_error}")
  endif()
  separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
  run(${CC} -std=c11 -Wall -Wextra -Werror ${consumer_flags}
    ${CONSUMER_DIR}/${source}.c ${pc_flags} ${pc_rpath} -o ${WORK_DIR}/${source}-pkg-config)
  run_consumer(${WORK_DIR}/${source}-pkg-config "${${says}}")
endforeach()
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
    ${PKG_CONFIG} --cflags --libs tavelo-sound
  OUTPUT_VARIABLE pc_flags OUTPUT_STRIP_TRAILING_WHITESPACE)
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
file(MAKE_DIRECTORY ${WORK_DIR}/examples-pkg-config)
foreach(example effects-board music-player)
  run(${CXX} -std=c++17 -Wall -Wextra -Werror ${consumer_flags} ${EXAMPLES_DIR}/${example}.cpp
    ${pc_flags} ${pc_rpath} -o ${WORK_DIR}/examples-pkg-config/${example})
endforeach()
run_examples(${WORK_DIR}/examples-pkg-config)

# find_package
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer-build
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${CC} -DCMAKE_CXX_COMPILER=${CXX}
  -DEXAMPLES_DIR=${EXAMPLES_DIR}
  "-DCMAKE_C_FLAGS=${CONSUMER_FLAGS}" "-DCMAKE_CXX_FLAGS=${CONSUMER_FLAGS}"
  "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer-build)
run_consumer(${WORK_DIR}/consumer-build/consumer "${engine_says}")
run_consumer(${WORK_DIR}/consumer-build/consumer-sound "${sound_says}")
run_examples(${WORK_DIR}/consumer-build)

# The installed player, from the prefix.
run_consumer(${prefix}/bin/tav-play "usage: tav-play" --help)

# An installed demo starts from the prefix too (without a file it says so
# and ends, after starting an engine on the null device).
execute_process(COMMAND ${CMAKE_COMMAND} -E env --unset=LD_LIBRARY_PATH ${prefix}/bin/wav-player-demo
  RESULT_VARIABLE rc OUTPUT_VARIABLE out ERROR_VARIABLE err)
if(NOT out MATCHES "please provide a WAV sound filename")
  message(FATAL_ERROR "the installed wav-player-demo did not start (${rc}): ${out}${err}")
endif()

message(STATUS "installed into ${prefix}; pkg-config and find_package consumers, tav-play and a demo run")
