# Last on every link line that brings in VSTGUI, so that only programs without the plug-in's
# entry take its definitions.
add_library(rvl_module_stand_ins STATIC "${CMAKE_SOURCE_DIR}/editor/stand_ins/module_stand_ins.cpp")
target_link_libraries(rvl_module_stand_ins PRIVATE rvl_vst3sdk)
set_property(TARGET rvl_vstgui APPEND PROPERTY INTERFACE_LINK_LIBRARIES rvl_module_stand_ins)
