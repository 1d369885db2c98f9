# The polyphonic benchmarks fall back to the test models when the build has no real model.
foreach(_rvl_bench model_session_bench polyphonic_runner_bench)
  if(TARGET ${_rvl_bench})
    target_compile_definitions(${_rvl_bench} PRIVATE RVL_MODEL_FIXTURE_DIR="${CMAKE_BINARY_DIR}/model-fixtures")
    if(TARGET rvl_model_fixtures)
      add_dependencies(${_rvl_bench} rvl_model_fixtures)
    endif()
  endif()
endforeach()
