# kwb_windows_program_resources(<target> <version>)
# Gives a Windows program the shell's icon (icons/icon.ico) and a version resource
# for <version>, a semantic version: its text whole (1.1.0-rc.1) as FileVersion and
# ProductVersion, its three numbers and 0 as the fixed file version, marked as a
# pre-release when it has a pre-release part.
function(kwb_windows_program_resources target version)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(-[^+]*)?" _ "${version}")
  set(KWB_RC_NUMBERS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  set(KWB_RC_FLAGS 0)
  if(CMAKE_MATCH_4)
    set(KWB_RC_FLAGS VS_FF_PRERELEASE)
  endif()
  set(KWB_RC_VERSION "${version}")
  set(KWB_RC_ICON "${PROJECT_SOURCE_DIR}/icons/icon.ico")
  set(rc "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}.rc")
  configure_file("${PROJECT_SOURCE_DIR}/packaging/windows/program.rc.in" "${rc}" @ONLY)
  target_sources(${target} PRIVATE "${rc}")
endfunction()
