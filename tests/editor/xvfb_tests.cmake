# The window test hosts the editor with the small host's run loop and plug frame, in process and
# from the built bundle.
if(TARGET editor_xvfb_test AND TARGET rvl_host)
  target_link_libraries(editor_xvfb_test PRIVATE rvl_host)
  if(TARGET ravenlute)
    add_dependencies(editor_xvfb_test ravenlute)
    target_compile_definitions(editor_xvfb_test PRIVATE RVL_BUNDLE_PATH="${RVL_BUNDLE_DIR}")
  endif()
endif()
