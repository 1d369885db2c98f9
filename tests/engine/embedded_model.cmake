if(TARGET embedded_model_test)
  target_compile_definitions(embedded_model_test PRIVATE
    RVL_MODEL_PATH="${RVL_POLYPHONIC_MODEL_PATH}")
endif()
