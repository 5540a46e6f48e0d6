# Installs the build tree into a fresh prefix, checks the installed files and
# builds and runs a small C consumer twice: once with pkg-config, once with
# find_package(TaveloAudio).
# cmake -DBUILD_DIR= -DWORK_DIR= -DCONSUMER_DIR= -DCC= -DCONSUMER_FLAGS= -DLIBDIR=
#       -DSONAME= -DLIBFILE= -P check_install.cmake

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
    ${LIBDIR}/${LIBFILE}
    ${LIBDIR}/pkgconfig/tavelo-audio.pc
    ${LIBDIR}/cmake/TaveloAudio/TaveloAudioConfig.cmake
    ${LIBDIR}/cmake/TaveloAudio/TaveloAudioConfigVersion.cmake
    ${LIBDIR}/cmake/TaveloAudio/TaveloAudioTargets.cmake)
  if(NOT EXISTS ${prefix}/${file})
    message(FATAL_ERROR "not installed: ${file}")
  endif()
endforeach()
# libtavelo-audio.so -> SONAME -> the versioned file.
foreach(link libtavelo-audio.so ${SONAME})
  if(NOT IS_SYMLINK ${libdir}/${link})
    message(FATAL_ERROR "not installed as a symbolic link: ${LIBDIR}/${link}")
  endif()
endforeach()
file(READ_SYMLINK ${libdir}/libtavelo-audio.so target)
if(NOT target STREQUAL SONAME)
  message(FATAL_ERROR "libtavelo-audio.so points to ${target}, not ${SONAME}")
endif()

separate_arguments(consumer_flags UNIX_COMMAND "${CONSUMER_FLAGS}")

# Runs a consumer program against the installed library.
function(run_consumer program)
  run(${CMAKE_COMMAND} -E env LD_LIBRARY_PATH=${libdir} ${program})
  if(NOT run_output MATCHES "consumer: started 1, pooled sources 2")
    message(FATAL_ERROR "${program} said: ${run_output}")
  endif()
endfunction()

# pkg-config
find_program(PKG_CONFIG NAMES pkg-config pkgconf REQUIRED)
execute_process(
  COMMAND ${CMAKE_COMMAND} -E env PKG_CONFIG_PATH=${libdir}/pkgconfig
    ${PKG_CONFIG} --cflags --libs tavelo-audio
  RESULT_VARIABLE rc OUTPUT_VARIABLE pc_flags ERROR_VARIABLE pc_error
  OUTPUT_STRIP_TRAILING_WHITESPACE)
if(NOT rc EQUAL 0)
  message(FATAL_ERROR "pkg-config tavelo-audio failed: ${pc_error}")
endif()
separate_arguments(pc_flags UNIX_COMMAND "${pc_flags}")
run(${CC} -std=c11 -Wall -Wextra -Werror ${consumer_flags}
  ${CONSUMER_DIR}/consumer.c ${pc_flags} -o ${WORK_DIR}/consumer-pkg-config)
run_consumer(${WORK_DIR}/consumer-pkg-config)

# find_package
run(${CMAKE_COMMAND} -S ${CONSUMER_DIR} -B ${WORK_DIR}/consumer-build
  -DCMAKE_PREFIX_PATH=${prefix} -DCMAKE_C_COMPILER=${CC}
  "-DCMAKE_C_FLAGS=${CONSUMER_FLAGS}" "-DCMAKE_EXE_LINKER_FLAGS=${CONSUMER_FLAGS}")
run(${CMAKE_COMMAND} --build ${WORK_DIR}/consumer-build)
run_consumer(${WORK_DIR}/consumer-build/consumer)

message(STATUS "installed into ${prefix}; pkg-config and find_package consumers run")
