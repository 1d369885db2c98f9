add_library(sdk_link_smoke_module MODULE "${CMAKE_CURRENT_LIST_DIR}/sdk_link_smoke_module.cpp")
target_link_libraries(sdk_link_smoke_module PRIVATE rvl_vst3sdk)
target_link_options(sdk_link_smoke_module PRIVATE -Wl,--no-undefined)
set_target_properties(sdk_link_smoke_module PROPERTIES CXX_VISIBILITY_PRESET hidden)
if(TARGET sdk_link_smoke_test)
  add_dependencies(sdk_link_smoke_test sdk_link_smoke_module)
  target_compile_definitions(sdk_link_smoke_test PRIVATE
    RVL_SDK_SMOKE_MODULE="$<TARGET_FILE:sdk_link_smoke_module>")
endif()
