# zm_folder_sources(<target> [EXCLUDE file...]): adds the sources, headers and
# forms of the calling folder to <target>.
function(zm_folder_sources target)
  cmake_parse_arguments(A "" "" "EXCLUDE" ${ARGN})
  file(GLOB _src CONFIGURE_DEPENDS
    ${CMAKE_CURRENT_SOURCE_DIR}/*.cpp
    ${CMAKE_CURRENT_SOURCE_DIR}/*.h
    ${CMAKE_CURRENT_SOURCE_DIR}/*.ui)
  foreach(_ex IN LISTS A_EXCLUDE)
    list(REMOVE_ITEM _src ${CMAKE_CURRENT_SOURCE_DIR}/${_ex})
  endforeach()
  if(_src)
    target_sources(${target} PRIVATE ${_src})
  endif()
endfunction()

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
