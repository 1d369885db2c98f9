if(TARGET module_entry_test)
  target_sources(module_entry_test PRIVATE "${CMAKE_SOURCE_DIR}/plugin/entry/linux_module_entry.cpp")
  target_link_libraries(module_entry_test PRIVATE rvl_vstgui)
endif()
