# The editor's font "Share" Bold, made from Debian's B612 Bold into the build folder. The bundle
# copies RVL_FONTS_DIR into Contents/Resources/Fonts/; RVL_RESOURCES_DIR stands for the bundle's
# Resources folder in the tests.
set(RVL_RESOURCES_DIR "${CMAKE_BINARY_DIR}/resources" CACHE INTERNAL "Resources folder the build fills")
set(RVL_FONTS_DIR "${RVL_RESOURCES_DIR}/Fonts" CACHE INTERNAL "Fonts folder the build fills")
find_file(RVL_B612_BOLD B612-Bold.otf PATHS /usr/share/fonts/opentype/b612 /usr/share/fonts/truetype/b612
  NO_DEFAULT_PATH)
set(RVL_B612_COPYRIGHT /usr/share/doc/fonts-b612/copyright)
if(NOT RVL_B612_BOLD OR NOT EXISTS "${RVL_B612_COPYRIGHT}")
  message(FATAL_ERROR "B612 Bold is missing: install the Debian package fonts-b612")
endif()
set(RVL_FONT_SCRIPT "${CMAKE_SOURCE_DIR}/tools/fonts/make_share_font.py")
add_custom_command(
  OUTPUT "${RVL_FONTS_DIR}/Share-Bold.otf" "${RVL_FONTS_DIR}/OFL.txt"
  COMMAND /usr/bin/python3 "${RVL_FONT_SCRIPT}" --source "${RVL_B612_BOLD}"
          --copyright "${RVL_B612_COPYRIGHT}" --output-dir "${RVL_FONTS_DIR}"
  DEPENDS "${RVL_FONT_SCRIPT}" "${RVL_B612_BOLD}"
  COMMENT "Building the font Share Bold"
  VERBATIM)
add_custom_target(rvl_fonts ALL DEPENDS "${RVL_FONTS_DIR}/Share-Bold.otf" "${RVL_FONTS_DIR}/OFL.txt")
