# The maker's details shown and opened by the About page.
set(RVL_COPYRIGHT_LINE "© 2026 Vaskor" CACHE STRING "Copyright line of the About page")
set(RVL_WEB_ADDRESS "https://vaskor.com/ravenlute" CACHE STRING "The maker's web page (an https address)")
set(RVL_SUPPORT_EMAIL "ravenlute@vaskor.com" CACHE STRING "Support e-mail address")
if(NOT RVL_WEB_ADDRESS MATCHES "^https://.")
  message(FATAL_ERROR "RVL_WEB_ADDRESS must be an https:// address")
endif()
if(NOT RVL_SUPPORT_EMAIL MATCHES "^[^@ ?&#]+@[^@ ?&#]+$")
  message(FATAL_ERROR "RVL_SUPPORT_EMAIL must be a plain e-mail address")
endif()
target_compile_definitions(rvl_editor PRIVATE
  "RVL_COPYRIGHT_LINE=\"${RVL_COPYRIGHT_LINE}\""
  "RVL_WEB_ADDRESS=\"${RVL_WEB_ADDRESS}\""
  "RVL_SUPPORT_EMAIL=\"${RVL_SUPPORT_EMAIL}\"")
