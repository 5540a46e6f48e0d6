# Checks the dynamic interface of the built engine library:
#  - it defines only names beginning with "tav" or "__tav", and every function
#    and variable its core headers (tavelo-audio.h, tavelo-audio-internal.h)
#    declare; the engine additions (tavelo-audio-ext.h) are checked as a list
#    of their own (all defined, none a core name); nothing is defined that
#    no header declares;
#  - every OpenAL function it calls is one the test interposers cover, so
#    "no OpenAL call was made" can be counted;
#  - it has its SONAME and no NEEDED entry for libopenal (the program that
#    loads it provides OpenAL).
# cmake -DLIBRARY= -DSONAME= -DHEADER_DIR= -DINTERPOSERS= -DNM= -DREADELF= -P check_exports.cmake
cmake_policy(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/exports_common.cmake)

set(problems)
# The core interface, then the engine additions as a list of their own: an
# addition may not reuse a core name, and every name the library defines is
# declared in one of the two.
check_exported_names(${LIBRARY} "^(__)?tav" TAV_API
  ${HEADER_DIR}/tavelo-audio.h ${HEADER_DIR}/tavelo-audio-internal.h)
declared_names(core TAV_API ${HEADER_DIR}/tavelo-audio.h ${HEADER_DIR}/tavelo-audio-internal.h)
declared_names(additions TAV_API ${HEADER_DIR}/tavelo-audio-ext.h)
defined_names(defined ${LIBRARY})
check_declared_defined(additions defined)
foreach(name IN LISTS additions)
  if(name IN_LIST core)
    list(APPEND problems "declares '${name}' both in the core headers and in tavelo-audio-ext.h")
  endif()
  if(NOT name MATCHES "^tav")
    list(APPEND problems "tavelo-audio-ext.h declares '${name}', which is not one of its names")
  endif()
endforeach()
foreach(name IN LISTS defined)
  if(NOT name IN_LIST core AND NOT name IN_LIST additions)
    list(APPEND problems "exports '${name}', which no header declares")
  endif()
endforeach()
list(LENGTH additions additions_count)
list(JOIN additions ", " additions_names)

file(STRINGS ${INTERPOSERS} interposer_lines REGEX "X\\(al")
string(REGEX MATCHALL "X\\((alc?[A-Za-z]+)\\)" interposed "${interposer_lines}")
list(TRANSFORM interposed REPLACE "X\\((.*)\\)" "\\1")
run_tool(undefined_text ${NM} -D --undefined-only ${LIBRARY})
symbol_names(undefined "${undefined_text}")
foreach(name IN LISTS undefined)
  if(name MATCHES "^alc?[A-Z]" AND NOT name IN_LIST interposed)
    list(APPEND problems "calls '${name}', which tests/support/al_interpose.h does not interpose")
  endif()
endforeach()

run_tool(dynamic ${READELF} -d ${LIBRARY})
if(NOT dynamic MATCHES "\\(SONAME\\)[^\n]*\\[${SONAME}\\]")
  list(APPEND problems "has no SONAME ${SONAME}")
endif()
if(dynamic MATCHES "\\(NEEDED\\)[^\n]*libopenal")
  list(APPEND problems "has a NEEDED entry for libopenal")
endif()

report_problems(${LIBRARY}
  "${declared_count} core names and ${additions_count} engine additions (${additions_names}) exported, nothing else; SONAME ${SONAME}; no libopenal")
