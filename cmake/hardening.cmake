# Debian's hardening flags (fortified functions, stack protector, format checks,
# full RELRO with immediate binding), as Debian builds its own packages; PIE is the
# compiler's default there. Optimisation and debug flags stay the build type's.
# Not for sanitizer or unoptimised builds (fortification needs optimisation) nor for
# the Windows cross build.
if(KWB_SANITIZE OR CMAKE_CROSSCOMPILING OR CMAKE_BUILD_TYPE STREQUAL "Debug")
  return()
endif()
find_program(KWB_DPKG_BUILDFLAGS dpkg-buildflags)
if(NOT KWB_DPKG_BUILDFLAGS)
  message(STATUS "dpkg-buildflags not found: building without Debian's hardening flags")
  return()
endif()
foreach(kind CPPFLAGS CXXFLAGS LDFLAGS)
  execute_process(COMMAND "${CMAKE_COMMAND}" -E env DEB_BUILD_MAINT_OPTIONS=hardening=+all
                          "${KWB_DPKG_BUILDFLAGS}" --get ${kind}
                  OUTPUT_VARIABLE flags OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
  separate_arguments(flags UNIX_COMMAND "${flags}")
  list(FILTER flags EXCLUDE REGEX "^(-g|-O.*|-ffile-prefix-map=.*)$")
  set(kwb_hardening_${kind} ${flags})
endforeach()
add_compile_options(${kwb_hardening_CPPFLAGS} ${kwb_hardening_CXXFLAGS})
add_link_options(${kwb_hardening_LDFLAGS})
set(CMAKE_POSITION_INDEPENDENT_CODE ON)
include(CheckPIESupported)
check_pie_supported()
