# tav_link_engine(<target>)
#
# Links a program against libtavelo-audio and OpenAL. The library is not linked
# against OpenAL: it takes its OpenAL functions from the program that loads it.
# So OpenAL has to stay on the program's link line even when the program itself
# calls no OpenAL function, which this toolchain's default --as-needed would
# otherwise drop. The engine library comes first so that the program's own
# definitions (test interposers) and then libopenal resolve its OpenAL calls.
# The library files are named directly: CMake would move the link items of an
# imported target such as PkgConfig::OPENAL out from between the two flags.
function(tav_link_engine target)
  target_include_directories(${target} PRIVATE ${OPENAL_INCLUDE_DIRS})
  target_link_libraries(${target} PRIVATE
    TaveloAudio::tavelo-audio
    "-Wl,--push-state,--no-as-needed" ${OPENAL_LINK_LIBRARIES} "-Wl,--pop-state")
endfunction()
