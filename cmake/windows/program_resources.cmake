# kwb_windows_program_resources(<target> <version>)
# The Windows program's icon (icons/icon.ico), version resource and manifest
# (program.rc.in and program.manifest beside this file) for <version>, a semantic
# version: its text whole (1.1.0-rc.1) as ProductVersion and FileVersion, which the
# installers and the release check read, and its three numbers and 0 as the fixed
# version, marked as a pre-release when it has a pre-release part. The shell has
# them, and so does the installer tests' stand-in at the versions it is built at.
function(kwb_windows_program_resources target version)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)(-[^+]*)?" _ "${version}")
  set(KWB_VERSION "${version}")
  set(KWB_VERSION_COMMAS "${CMAKE_MATCH_1},${CMAKE_MATCH_2},${CMAKE_MATCH_3},0")
  set(KWB_VERSION_NUMBERS "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${CMAKE_MATCH_3}.0")
  set(KWB_VERSION_FLAGS 0)
  if(CMAKE_MATCH_4)
    set(KWB_VERSION_FLAGS VS_FF_PRERELEASE)
  endif()
  set(KWB_PRODUCT_NAME "Vontaro")
  set(KWB_ICON_FILE "${PROJECT_SOURCE_DIR}/icons/icon.ico")
  set(generated "${CMAKE_CURRENT_BINARY_DIR}/generated/${target}")
  set(KWB_MANIFEST_FILE "${generated}.manifest")
  configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/program.manifest" "${KWB_MANIFEST_FILE}" @ONLY)
  configure_file("${PROJECT_SOURCE_DIR}/cmake/windows/program.rc.in" "${generated}.rc" @ONLY)
  target_sources(${target} PRIVATE "${generated}.rc")
  set_source_files_properties("${generated}.rc" PROPERTIES OBJECT_DEPENDS "${KWB_ICON_FILE};${KWB_MANIFEST_FILE}")
endfunction()
