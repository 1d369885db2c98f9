# Host-level tests load the built bundle through the hosting library, as a DAW does.
if(TARGET bundle_host_test)
  target_link_libraries(bundle_host_test PRIVATE rvl_host)
  add_dependencies(bundle_host_test ravenlute)
  target_compile_definitions(bundle_host_test PRIVATE RVL_BUNDLE_PATH="${RVL_BUNDLE_DIR}")
endif()
