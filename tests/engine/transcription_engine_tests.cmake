# The engine tests build their engines with the fixture model, so they run whether or not the
# real polyphonic model is in the tree.
foreach(_rvl_engine_test transcription_engine_test transcription_engine_melody_test transcription_engine_leap_test
    transcription_engine_legato_test
    note_analysis_test
    transcription_engine_allocation_test transcription_engine_concurrency_test)
  if(TARGET ${_rvl_engine_test})
    add_dependencies(${_rvl_engine_test} rvl_model_fixtures)
    target_compile_definitions(${_rvl_engine_test} PRIVATE RVL_MODEL_FIXTURE_DIR="${RVL_MODEL_FIXTURE_DIR}")
  endif()
endforeach()
