# The window test hosts the editor with the small host's run loop and plug frame.
if(TARGET editor_xvfb_test AND TARGET rvl_host)
  target_link_libraries(editor_xvfb_test PRIVATE rvl_host)
endif()
