if(TARGET polyphonic_model_bench)
  target_compile_definitions(polyphonic_model_bench PRIVATE
    RVL_MODEL_PATH="${CMAKE_SOURCE_DIR}/resources/model/polyphonic.onnx")
endif()
