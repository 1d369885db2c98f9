# The small ONNX models the polyphonic tests run instead of the real one, generated into the build.
find_program(RVL_SYSTEM_PYTHON3 python3 PATHS /usr/bin NO_DEFAULT_PATH)
set(RVL_MODEL_FIXTURE_DIR "${CMAKE_BINARY_DIR}/model-fixtures")
set(_rvl_fixture_script "${CMAKE_SOURCE_DIR}/tools/model_fixtures/make_fixtures.py")
set(_rvl_fixture_files "")
foreach(name fixed crossing nan_used nan_unused wrong_length two_dims four_dims)
  list(APPEND _rvl_fixture_files "${RVL_MODEL_FIXTURE_DIR}/${name}.onnx")
endforeach()
add_custom_command(
  OUTPUT ${_rvl_fixture_files}
  COMMAND "${RVL_SYSTEM_PYTHON3}" "${_rvl_fixture_script}" "${RVL_MODEL_FIXTURE_DIR}"
  DEPENDS "${_rvl_fixture_script}"
  COMMENT "Generating the test models"
  VERBATIM)
add_custom_target(rvl_model_fixtures ALL DEPENDS ${_rvl_fixture_files})
foreach(_rvl_fixture_user model_session_test polyphonic_runner_test polyphonic_runner_concurrency_test
                          polyphonic_allocation_test)
  if(TARGET ${_rvl_fixture_user})
    add_dependencies(${_rvl_fixture_user} rvl_model_fixtures)
    target_compile_definitions(${_rvl_fixture_user} PRIVATE RVL_MODEL_FIXTURE_DIR="${RVL_MODEL_FIXTURE_DIR}")
  endif()
endforeach()
