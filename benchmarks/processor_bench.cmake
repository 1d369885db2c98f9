# The processor benchmark drives process() with the SDK's host-side parameter and event lists.
if(TARGET processor_bench)
  target_link_libraries(processor_bench PRIVATE rvl_vst3sdk_hosting)
endif()
