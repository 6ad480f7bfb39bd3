# cmake -DMODULE=<module> -DNM=<nm> -DOUT=<list> -P ZmDynamicList.cmake
# Writes the linker's dynamic list of the program: every symbol that the
# lesson module names in its dynamic symbol table, used or defined (so that
# a function-local static of an inline function stays one object for both).
# The program exports those of them it defines and nothing else.
execute_process(COMMAND ${NM} -D --format=posix ${MODULE}
                OUTPUT_VARIABLE _symbols RESULT_VARIABLE _result)
if(NOT _result EQUAL 0)
  message(FATAL_ERROR "${NM} cannot read ${MODULE}")
endif()
string(REPLACE "\n" ";" _lines "${_symbols}")
set(_text "{\n")
foreach(_line IN LISTS _lines)
  string(REGEX MATCH "^[^ ]+" _name "${_line}")
  # Versioned names of the system's libraries ("name@GLIBC_2.2.5") are not the program's.
  if(_name AND NOT _name MATCHES "@")
    string(APPEND _text "  \"${_name}\";\n")
  endif()
endforeach()
string(APPEND _text "};\n")
if(EXISTS ${OUT})
  file(READ ${OUT} _old)
endif()
if(NOT _old STREQUAL _text)
  file(WRITE ${OUT} "${_text}")
endif()
