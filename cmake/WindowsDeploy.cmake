# Run at install time (cmake -P, or install(CODE) through WindowsPackaging.cmake):
# copies beside the programs every DLL they import, and the DLLs those import,
# found in SEARCH_DIRS; Qt's platform and style plugins go into their folders
# with what they import. Nothing else: a DLL that no file imports stays out.
# A name found in none of SEARCH_DIRS is Windows' own (kernel32, user32, ...)
# and is listed in windows-dlls.txt of the build folder for the record.
#   DEST        the folder the programs were installed to
#   PROGRAMS    the installed programs' file names
#   PLUGINS     plugins as FOLDER/NAME.dll under PLUGIN_DIR
#   PLUGIN_DIR  the prefix's plugins folder
#   OPENED      DLLs the programs open at run time rather than import (libpq.dll)
#   SEARCH_DIRS where DLLs are looked for, in order
#   OBJDUMP     the target's objdump
#   RECORD      file to list Windows' own DLLs in

set(_found "")       # lower-case names already copied
set(_system "")      # lower-case names left to Windows
set(_queue "")

function(_smtp_imports file out)
  execute_process(COMMAND "${OBJDUMP}" -p "${file}" OUTPUT_VARIABLE text RESULT_VARIABLE rc)
  if(NOT rc EQUAL 0)
    message(FATAL_ERROR "${OBJDUMP} cannot read ${file}")
  endif()
  string(REGEX MATCHALL "DLL Name: [^\r\n]+" lines "${text}")
  set(names "")
  foreach(line IN LISTS lines)
    string(REGEX REPLACE "^DLL Name: " "" name "${line}")
    string(STRIP "${name}" name)
    list(APPEND names "${name}")
  endforeach()
  set(${out} "${names}" PARENT_SCOPE)
endfunction()

# Case-insensitive search, as Windows looks names up.
function(_smtp_locate name out)
  string(TOLOWER "${name}" lower)
  foreach(dir IN LISTS SEARCH_DIRS)
    file(GLOB candidates "${dir}/*.dll" "${dir}/*.DLL")
    foreach(c IN LISTS candidates)
      get_filename_component(base "${c}" NAME)
      string(TOLOWER "${base}" b)
      if(b STREQUAL lower)
        set(${out} "${c}" PARENT_SCOPE)
        return()
      endif()
    endforeach()
  endforeach()
  set(${out} "" PARENT_SCOPE)
endfunction()

foreach(p IN LISTS PROGRAMS)
  list(APPEND _queue "${DEST}/${p}")
endforeach()
foreach(plugin IN LISTS PLUGINS)
  get_filename_component(folder "${plugin}" DIRECTORY)
  if(NOT EXISTS "${PLUGIN_DIR}/${plugin}")
    message(FATAL_ERROR "no plugin ${PLUGIN_DIR}/${plugin}")
  endif()
  file(COPY "${PLUGIN_DIR}/${plugin}" DESTINATION "${DEST}/${folder}")
  list(APPEND _queue "${DEST}/${plugin}")
endforeach()

set(_roots "${OPENED}")
while(_queue OR _roots)
  if(_roots)
    set(names "${_roots}")
    set(_roots "")
    set(_opened TRUE)
  else()
    list(POP_FRONT _queue file)
    _smtp_imports("${file}" names)
    set(_opened FALSE)
  endif()
  foreach(name IN LISTS names)
    string(TOLOWER "${name}" lower)
    list(FIND _found "${lower}" seen)
    list(FIND _system "${lower}" left)
    if(seen GREATER -1 OR left GREATER -1)
      continue()
    endif()
    _smtp_locate("${name}" path)
    if(path)
      list(APPEND _found "${lower}")
      file(COPY "${path}" DESTINATION "${DEST}")
      get_filename_component(base "${path}" NAME)
      list(APPEND _queue "${DEST}/${base}")
    elseif(_opened)
      message(FATAL_ERROR "${name} is in none of: ${SEARCH_DIRS}")
    else()
      list(APPEND _system "${lower}")
    endif()
  endforeach()
endwhile()

list(SORT _found)
list(SORT _system)
string(REPLACE ";" " " _shown "${_found}")
message(STATUS "DLLs beside the programs: ${_shown}")
if(RECORD)
  string(REPLACE ";" "\n" _lines "${_system}")
  file(WRITE "${RECORD}" "${_lines}\n")
endif()
