# The engine benchmark falls back to the fixture model while the build has no real one.
if(TARGET transcription_engine_bench)
  target_compile_definitions(transcription_engine_bench PRIVATE
    RVL_MODEL_FIXTURE_DIR="${CMAKE_BINARY_DIR}/model-fixtures")
  if(TARGET rvl_model_fixtures)
    add_dependencies(transcription_engine_bench rvl_model_fixtures)
  endif()
endif()
