# cmake -DMODULE=<module> [-DMODULE2=<module>] -DNM=<nm> -DOUT=<list> -P ZmDynamicList.cmake
# Writes the linker's dynamic list of the program: every symbol that the
# modules name in their dynamic symbol tables, used or defined (so that
# a function-local static of an inline function stays one object for all).
# The program exports those of them it defines and nothing else.
set(_names)
foreach(_module IN ITEMS ${MODULE} ${MODULE2})
  execute_process(COMMAND ${NM} -D --format=posix ${_module}
                  OUTPUT_VARIABLE _symbols RESULT_VARIABLE _result)
  if(NOT _result EQUAL 0)
    message(FATAL_ERROR "${NM} cannot read ${_module}")
  endif()
  string(REPLACE "\n" ";" _lines "${_symbols}")
  foreach(_line IN LISTS _lines)
    string(REGEX MATCH "^[^ ]+" _name "${_line}")
    # Versioned names of the system's libraries ("name@GLIBC_2.2.5") are not the program's.
    if(_name AND NOT _name MATCHES "@")
      list(APPEND _names "${_name}")
    endif()
  endforeach()
endforeach()
list(REMOVE_DUPLICATES _names)
set(_text "{\n")
foreach(_name IN LISTS _names)
  string(APPEND _text "  \"${_name}\";\n")
endforeach()
string(APPEND _text "};\n")
if(EXISTS ${OUT})
  file(READ ${OUT} _old)
endif()
if(NOT _old STREQUAL _text)
  file(WRITE ${OUT} "${_text}")
endif()
