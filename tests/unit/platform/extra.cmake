# The launch channel's tests run GLib's main loop, as the shell's UI thread does.
if(NOT CMAKE_SYSTEM_NAME STREQUAL "Windows")
  target_link_libraries(unit_platform PRIVATE PkgConfig::GLIB)
endif()
