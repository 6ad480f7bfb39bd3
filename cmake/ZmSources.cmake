# zm_add_subdirectories(): adds every direct sub-folder that has a CMakeLists.txt.
macro(zm_add_subdirectories)
  file(GLOB _zm_children LIST_DIRECTORIES true ${CMAKE_CURRENT_SOURCE_DIR}/*)
  list(SORT _zm_children)
  foreach(_child IN LISTS _zm_children)
    if(IS_DIRECTORY ${_child} AND EXISTS ${_child}/CMakeLists.txt)
      add_subdirectory(${_child})
    endif()
  endforeach()
endmacro()

# zm_add_side_module(<target> <file name> SOURCES file... [LIBS lib...]): a
# module "<file name>.so" beside the program that holds libraries the start
# does not need; platform/sidemodule/zmsidemodule.h loads it on first use.
function(zm_add_side_module target file_name)
  cmake_parse_arguments(M "" "" "SOURCES;LIBS" ${ARGN})
  add_library(${target} MODULE ${M_SOURCES})
  target_link_libraries(${target} PRIVATE platform_sidemodule ${M_LIBS})
  # One entry point is exported; nothing else of the module is seen outside.
  set_target_properties(${target} PROPERTIES PREFIX "" SUFFIX ".so" OUTPUT_NAME ${file_name}
                        CXX_VISIBILITY_PRESET hidden VISIBILITY_INLINES_HIDDEN ON
                        LIBRARY_OUTPUT_DIRECTORY ${CMAKE_RUNTIME_OUTPUT_DIRECTORY})
endfunction()
