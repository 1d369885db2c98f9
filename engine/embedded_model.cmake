# The polyphonic model goes into the engine as a byte array generated at build time. Until the
# model file exists the array is empty (sessions then fail cleanly); the glob notices when it lands.
# RVL_POLYPHONIC_MODEL lets a separate build tree embed a candidate model for evaluation.
find_program(RVL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
if(NOT RVL_SYSTEM_PYTHON3)
  find_program(RVL_SYSTEM_PYTHON3 python3 REQUIRED)
endif()
set(_rvl_default_model "${CMAKE_SOURCE_DIR}/resources/model/polyphonic.onnx")
set(RVL_POLYPHONIC_MODEL "${_rvl_default_model}" CACHE FILEPATH "ONNX model embedded in the engine")
get_filename_component(_rvl_model_path "${RVL_POLYPHONIC_MODEL}" ABSOLUTE BASE_DIR "${CMAKE_SOURCE_DIR}")
if(NOT _rvl_model_path STREQUAL _rvl_default_model AND NOT EXISTS "${_rvl_model_path}")
  # Only the committed model may be missing; a candidate that is not there is a typing error.
  message(FATAL_ERROR "RVL_POLYPHONIC_MODEL: no file ${_rvl_model_path}")
endif()
# The tests and the benchmark read the same file; this snippet runs inside a function.
set(RVL_POLYPHONIC_MODEL_PATH "${_rvl_model_path}" CACHE INTERNAL "")
file(GLOB _rvl_model_file CONFIGURE_DEPENDS "${_rvl_model_path}")
set(_rvl_model_cpp "${CMAKE_BINARY_DIR}/generated/embedded_model_data.cpp")
add_custom_command(
  OUTPUT "${_rvl_model_cpp}"
  COMMAND "${CMAKE_COMMAND}" -E make_directory "${CMAKE_BINARY_DIR}/generated"
  COMMAND "${RVL_SYSTEM_PYTHON3}" "${CMAKE_SOURCE_DIR}/engine/embedded_model.py" "${_rvl_model_cpp}" ${_rvl_model_file}
  DEPENDS "${CMAKE_SOURCE_DIR}/engine/embedded_model.py" ${_rvl_model_file}
  COMMENT "Embedding the polyphonic model"
  VERBATIM)
target_sources(rvl_engine PRIVATE "${_rvl_model_cpp}")
