# createView makes the editor, whose library in turn builds on the controller.
target_link_libraries(rvl_controller PUBLIC rvl_editor)
