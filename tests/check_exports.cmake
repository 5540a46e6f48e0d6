# Checks the dynamic interface of the built engine library:
#  - it defines only names beginning with "tav" or "__tav", and every function
#    and variable its installed headers declare: the core ones
#    (tavelo-audio.h, tavelo-audio-internal.h) and the engine additions
#    (tavelo-audio-ext.h), counted apart;
#  - every OpenAL function it calls is one the test interposers cover, so
#    "no OpenAL call was made" can be counted;
#  - it has its SONAME and no NEEDED entry for libopenal (the program that
#    loads it provides OpenAL).
# cmake -DLIBRARY= -DSONAME= -DHEADER_DIR= -DINTERPOSERS= -DNM= -DREADELF= -P check_exports.cmake
cmake_policy(VERSION 3.20)

include(${CMAKE_CURRENT_LIST_DIR}/exports_common.cmake)

set(problems)
# The core interface and the engine additions (tavelo-audio-ext.h) are
# counted apart, and the additions named, so that what the engine gained
# beyond its core stays in view.
check_exported_names(${LIBRARY} "^(__)?tav" TAV_API
  ${HEADER_DIR}/tavelo-audio.h ${HEADER_DIR}/tavelo-audio-internal.h)
set(core_count ${declared_count})
check_exported_names(${LIBRARY} "." TAV_API ${HEADER_DIR}/tavelo-audio-ext.h)
set(ext_count ${declared_count})
list(JOIN declared_names ", " ext_names)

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
  "${core_count} core names and ${ext_count} engine additions (${ext_names}) exported, nothing else; SONAME ${SONAME}; no libopenal")
