# What the export checks of the two libraries share (included by
# check_exports.cmake and sound/check_sound_exports.cmake).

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

# declared_names(<out> <export macro> <header>...)
# The names declared with the macro in the headers: the identifier before
# "(" (functions) or "[" (tables) in each declaration. Preprocessor lines are
# skipped, so the macro's own definition is not read, and "[" becomes "("
# because CMake lists treat brackets as quoting.
function(declared_names out macro)
  set(header)
  foreach(file IN LISTS ARGN)
    file(READ ${file} text)
    string(APPEND header "\n${text}")
  endforeach()
  string(REGEX REPLACE "\n[ \t]*#[^\n]*" "\n" header "${header}")
  string(REPLACE "[" "(" header "${header}")
  string(REGEX MATCHALL "${macro} [^;({]*[ *][A-Za-z_][A-Za-z0-9_]*[ ]*[(]" declarations "${header}")
  if(NOT declarations)
    message(FATAL_ERROR "no ${macro} declaration found in ${ARGN}")
  endif()
  set(names)
  foreach(declaration IN LISTS declarations)
    string(REGEX REPLACE "^.*[ *]([A-Za-z_][A-Za-z0-9_]*)[ ]*[(]$" "\\1" name "${declaration}")
    list(APPEND names ${name})
  endforeach()
  set(${out} ${names} PARENT_SCOPE)
endfunction()

# defined_names(<out> <library>): the names the library defines.
function(defined_names out library)
  run_tool(defined_text ${NM} -D --defined-only ${library})
  symbol_names(defined "${defined_text}")
  set(${out} ${defined} PARENT_SCOPE)
endfunction()

# check_declared_defined(<declared list var> <defined list var>)
# Appends to `problems` every declared name the library does not define.
function(check_declared_defined declared_var defined_var)
  foreach(name IN LISTS ${declared_var})
    if(NOT name IN_LIST ${defined_var})
      list(APPEND problems "does not export '${name}', declared in the header")
    endif()
  endforeach()
  set(problems ${problems} PARENT_SCOPE)
endfunction()

# check_exported_names(<library> <name regex> <export macro> <header>...)
# Appends to `problems` every name the library defines that does not match
# the regex, and every name declared with the macro in the headers that the
# library does not define; sets `declared_count`.
function(check_exported_names library regex macro)
  defined_names(defined ${library})
  foreach(name IN LISTS defined)
    if(NOT name MATCHES "${regex}")
      list(APPEND problems "exports '${name}', which is not one of its names")
    endif()
  endforeach()
  declared_names(declared ${macro} ${ARGN})
  check_declared_defined(declared defined)
  list(LENGTH declared count)
  set(problems ${problems} PARENT_SCOPE)
  set(declared_count ${count} PARENT_SCOPE)
  set(declared_names ${names} PARENT_SCOPE)
endfunction()

function(report_problems library summary)
  if(problems)
    list(JOIN problems "\n  " report)
    message(FATAL_ERROR "${library}:\n  ${report}")
  endif()
  message(STATUS "${library}: ${summary}")
endfunction()
