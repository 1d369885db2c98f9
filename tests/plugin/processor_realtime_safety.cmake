# The realtime-safety test replaces the C library's allocation, lock, sleep and clock calls and
# ONNX Runtime's entry point inside its own program: the shared libraries bind to those
# replacements only when the program exports them, and ONNX Runtime must stay linked although the
# program itself defines the one symbol taken from it.
if(TARGET processor_realtime_safety_test)
  set_target_properties(processor_realtime_safety_test PROPERTIES ENABLE_EXPORTS ON)
  target_link_options(processor_realtime_safety_test PRIVATE "LINKER:--no-as-needed")
  target_link_libraries(processor_realtime_safety_test PRIVATE ${CMAKE_DL_LIBS})
endif()
