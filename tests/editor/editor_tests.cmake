# The editor tests draw with the editor's font, which the build makes.
file(GLOB _rvl_editor_test_sources CONFIGURE_DEPENDS "${CMAKE_CURRENT_SOURCE_DIR}/editor/*_test.cpp")
foreach(_rvl_source IN LISTS _rvl_editor_test_sources)
  get_filename_component(_rvl_name "${_rvl_source}" NAME_WE)
  if(TARGET ${_rvl_name})
    add_dependencies(${_rvl_name} rvl_fonts)
    target_compile_definitions(${_rvl_name} PRIVATE RVL_TEST_RESOURCES_DIR="${RVL_RESOURCES_DIR}/")
  endif()
endforeach()
