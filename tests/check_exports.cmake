# Checks the dynamic interface of the built engine library:
#  - it defines only names beginning with "tav" or "__tav", and every function
#    and variable its installed headers (lib/tavelo-audio*.h) declare;
#  - every OpenAL function it calls is one the test interposers cover, so
#    "no OpenAL call was made" can be counted;
#  - it has its SONAME and no NEEDED entry for libopenal (the program that
#    loads it provides OpenAL).
# cmake -DLIBRARY= -DSONAME= -DHEADER_DIR= -DINTERPOSERS= -DNM= -DREADELF= -P check_exports.cmake
cmake_policy(VERSION 3.20)

function(run_tool out)
  execute_process(COMMAND ${ARGN} OUTPUT_VARIABLE text RESULT_VARIABLE rc ERROR_VARIABLE err)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "'${ARGN}' failed (${rc}): ${err}")
  endif()
  set(${out} "${text}" PARENT_SCOPE)
endfunction()

# Symbol names from `nm -D` output, without version suffixes.
function(symbol_names out text)
  string(REGEX MATCHALL "[^\n]+" lines "${text}")
  set(names)
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^.* ([^ @]+)(@.*)?$" "\\1" name "${line}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

set(problems)

run_tool(defined_text ${NM} -D --defined-only ${LIBRARY})
symbol_names(defined "${defined_text}")
foreach(name IN LISTS defined)
  if(NOT name MATCHES "^(__)?tav")
    list(APPEND problems "exports '${name}', which is not an engine name")
  endif()
endforeach()

# Declared names: the identifier before "(" (functions) or "[" (the group
# table) in each TAV_API declaration. Preprocessor lines are skipped, so the
# macro's own definition is not read, and "[" becomes "(" because CMake lists
# treat brackets as quoting.
file(GLOB headers ${HEADER_DIR}/tavelo-audio*.h)
set(header)
foreach(file IN LISTS headers)
  file(READ ${file} text)
  string(APPEND header "\n${text}")
endforeach()
string(REGEX REPLACE "\n[ \t]*#[^\n]*" "\n" header "${header}")
string(REPLACE "[" "(" header "${header}")
string(REGEX MATCHALL "TAV_API [^;({]*[ *][A-Za-z_][A-Za-z0-9_]*[ ]*[(]" declarations "${header}")
if(NOT declarations)
  message(FATAL_ERROR "no TAV_API declaration found in ${headers}")
endif()
foreach(declaration IN LISTS declarations)
  string(REGEX REPLACE "^.*[ *]([A-Za-z_][A-Za-z0-9_]*)[ ]*[(]$" "\\1" name "${declaration}")
  if(NOT name IN_LIST defined)
    list(APPEND problems "does not export '${name}', declared in the header")
  endif()
endforeach()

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

if(problems)
  list(JOIN problems "\n  " report)
  message(FATAL_ERROR "${LIBRARY}:\n  ${report}")
endif()
list(LENGTH declarations declared)
message(STATUS "${LIBRARY}: ${declared} declared names exported, nothing else; SONAME ${SONAME}; no libopenal")
