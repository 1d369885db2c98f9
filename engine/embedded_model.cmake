# The polyphonic model goes into the engine as a byte array generated at build time. Until the
# model file exists the array is empty (sessions then fail cleanly); the glob notices when it lands.
find_program(RVL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT RVL_SYSTEM_PYTHON3)
  find_program(RVL_SYSTEM_PYTHON3 python3 REQUIRED)
endif()
file(GLOB _rvl_model_file CONFIGURE_DEPENDS "${CMAKE_SOURCE_DIR}/resources/model/polyphonic.onnx")
set(_rvl_model_cpp "${CMAKE_BINARY_DIR}/generated/embedded_model_data.cpp")
add_custom_command(
  OUTPUT "${_rvl_model_cpp}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND "${RVL_SYSTEM_PYTHON3}" "${CMAKE_SOURCE_DIR}/engine/embedded_model.py" "${_rvl_model_cpp}" ${_rvl_model_file}
  DEPENDS "${CMAKE_SOURCE_DIR}/engine/embedded_model.py" ${_rvl_model_file}
  COMMENT "Embedding the polyphonic model"
  VERBATIM)
target_sources(rvl_engine PRIVATE "${_rvl_model_cpp}")
