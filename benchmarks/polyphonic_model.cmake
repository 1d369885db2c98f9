if(TARGET polyphonic_model_bench)
  target_compile_definitions(polyphonic_model_bench PRIVATE
    RVL_MODEL_PATH="${RVL_POLYPHONIC_MODEL_PATH}")
endif()
