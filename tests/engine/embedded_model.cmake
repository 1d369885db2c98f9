if(TARGET embedded_model_test)
  target_compile_definitions(embedded_model_test PRIVATE
    RVL_MODEL_PATH="${CMAKE_SOURCE_DIR}/resources/model/polyphonic.onnx")
endif()
