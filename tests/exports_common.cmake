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

# check_exported_names(<library> <name regex> <export macro> <header>...)
# Appends to `problems` every name the library defines that does not match
# the regex, and every name declared with the macro in the headers that the
# library does not define; sets `declared_count` and `declared_names`. Declared names are the
# identifier before "(" (functions) or "[" (tables) in each declaration.
# Preprocessor lines are skipped, so the macro's own definition is not read,
# and "[" becomes "(" because CMake lists treat brackets as quoting.
function(check_exported_names library regex macro)
  run_tool(defined_text ${NM} -D --defined-only ${library})
  symbol_names(defined "${defined_text}")
  foreach(name IN LISTS defined)
    if(NOT name MATCHES "${regex}")
      list(APPEND problems "exports '${name}', which is not one of its names")
    endif()
  endforeach()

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
    if(NOT name IN_LIST defined)
      list(APPEND problems "does not export '${name}', declared in the header")
    endif()
  endforeach()
  list(LENGTH declarations count)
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
