# The run loop test stands the small host's run loops and plug frames in for a host's windows.
if(TARGET editor_run_loop_test AND TARGET rvl_host)
  target_link_libraries(editor_run_loop_test PRIVATE rvl_host)
endif()
