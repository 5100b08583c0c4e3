# The shell's version is one build setting, KWB_VERSION, compiled into one generated
# file (src/app/version.cpp.in), so a new version rebuilds that file and relinks.
set(KWB_VERSION "${PROJECT_VERSION}" CACHE STRING "Version of the shell, a semantic version (user agent, bridge, update requests, package)")
set(kwb_semver_pattern
    "^(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)\\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\\+[0-9A-Za-z.-]+)?$")
if(NOT KWB_VERSION MATCHES "${kwb_semver_pattern}")
  message(FATAL_ERROR "KWB_VERSION must be a semantic version such as 1.0.8, got '${KWB_VERSION}'")
endif()

# kwb_version_source(<var> <version> <file name>): writes the definitions of the
# version texts for <version> into the build folder and puts the file's path in <var>.
function(kwb_version_source var version name)
  set(KWB_VERSION_OF_FILE "${version}")
  set(out "${CMAKE_BINARY_DIR}/generated/${name}")
  configure_file("${PROJECT_SOURCE_DIR}/src/app/version.cpp.in" "${out}" @ONLY)
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

# kwb_next_patch_version(<var> <version>): the version one patch above <version>
# (1.0.8 → 1.0.9), which the packaging tests build as the update of the build's own.
function(kwb_next_patch_version var version)
  string(REGEX MATCH "^([0-9]+)\\.([0-9]+)\\.([0-9]+)" _ "${version}")
  math(EXPR next_patch "${CMAKE_MATCH_3} + 1")
  set(${var} "${CMAKE_MATCH_1}.${CMAKE_MATCH_2}.${next_patch}" PARENT_SCOPE)
endfunction()
