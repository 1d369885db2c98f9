# Imported targets for the dependencies that scripts/bootstrap installs into RVL_DEPS_DIR.
find_package(Threads REQUIRED)
find_package(PkgConfig REQUIRED)

set(RVL_VST3SDK_ROOT "${RVL_DEPS_DIR}/vst3sdk/usr")
set(RVL_VST3SDK_INCLUDE "${RVL_VST3SDK_ROOT}/include/vst3sdk")
set(RVL_VST3SDK_LIBDIR "${RVL_VST3SDK_ROOT}/lib/x86_64-linux-gnu/vst3sdk")
set(RVL_ORT_ROOT "${RVL_DEPS_DIR}/onnxruntime")
foreach(required "${RVL_VST3SDK_INCLUDE}/pluginterfaces/base/funknown.h"
                 "${RVL_ORT_ROOT}/include/onnxruntime_cxx_api.h"
                 "${RVL_ORT_ROOT}/lib/libonnxruntime.so.1")
  if(NOT EXISTS "${required}")
    message(FATAL_ERROR "${required} is missing: run scripts/bootstrap first")
  endif()
endforeach()

# Debian builds the SDK as a debug build; every user of its headers must agree on DEVELOPMENT.
set(RVL_SDK_DEFINITIONS DEVELOPMENT=1)

# The SDK's static libraries were built against newer GCC/glibc than Debian 12's.
add_library(rvl_sdk_compat STATIC "${CMAKE_CURRENT_LIST_DIR}/sdk_compat.cpp")

foreach(lib pluginterfaces base sdk_common sdk sdk_hosting vstgui vstgui_support vstgui_uidescription)
  add_library(vst3::${lib} STATIC IMPORTED)
  set_target_properties(vst3::${lib} PROPERTIES IMPORTED_LOCATION "${RVL_VST3SDK_LIBDIR}/lib${lib}.a")
endforeach()

add_library(rvl_vst3sdk INTERFACE)
target_include_directories(rvl_vst3sdk SYSTEM INTERFACE "${RVL_VST3SDK_INCLUDE}")
target_compile_definitions(rvl_vst3sdk INTERFACE ${RVL_SDK_DEFINITIONS})
# The archives reference each other in both directions.
target_link_libraries(rvl_vst3sdk INTERFACE
  "-Wl,--start-group"
  vst3::sdk vst3::sdk_common vst3::base vst3::pluginterfaces rvl_sdk_compat
  "-Wl,--end-group"
  Threads::Threads ${CMAKE_DL_LIBS})

add_library(rvl_vst3sdk_hosting INTERFACE)
target_link_libraries(rvl_vst3sdk_hosting INTERFACE
  "-Wl,--start-group" vst3::sdk_hosting vst3::sdk vst3::sdk_common vst3::base vst3::pluginterfaces rvl_sdk_compat "-Wl,--end-group"
  rvl_vst3sdk)

pkg_check_modules(RVL_GUI_LIBS REQUIRED IMPORTED_TARGET
  cairo pangocairo pangoft2 pango fontconfig freetype2 glib-2.0 gobject-2.0
  x11 xcb xcb-util xcb-cursor xcb-keysyms xcb-xkb xkbcommon xkbcommon-x11)
add_library(rvl_vstgui INTERFACE)
target_link_libraries(rvl_vstgui INTERFACE
  "-Wl,--start-group"
  vst3::vstgui_support vst3::vstgui_uidescription vst3::vstgui
  vst3::sdk vst3::sdk_common vst3::base vst3::pluginterfaces rvl_sdk_compat
  "-Wl,--end-group"
  rvl_vst3sdk PkgConfig::RVL_GUI_LIBS)

add_library(rvl_onnxruntime SHARED IMPORTED GLOBAL)
set_target_properties(rvl_onnxruntime PROPERTIES
  IMPORTED_LOCATION "${RVL_ORT_ROOT}/lib/libonnxruntime.so.1"
  IMPORTED_SONAME "libonnxruntime.so.1"
  INTERFACE_SYSTEM_INCLUDE_DIRECTORIES "${RVL_ORT_ROOT}/include"
  INTERFACE_INCLUDE_DIRECTORIES "${RVL_ORT_ROOT}/include")
set(RVL_ORT_LIBRARY "${RVL_ORT_ROOT}/lib/libonnxruntime.so.1")

pkg_check_modules(RVL_SNDFILE REQUIRED IMPORTED_TARGET sndfile)
pkg_check_modules(RVL_ALSA REQUIRED IMPORTED_TARGET alsa)
find_package(GTest REQUIRED)
find_package(benchmark QUIET)
