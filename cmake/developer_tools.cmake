# Tools for the application's web developers, who try their own development
# server inside the shell: the engine's inspector (F12, Ctrl+Shift+I) and page
# calls from further origins. Development builds only: a release build with
# either setting does not configure, so no shipped program has them.
option(KWB_INSPECTOR "Open the engine's inspector with F12 and Ctrl+Shift+I (development builds only)" OFF)
set(KWB_EXTRA_ORIGINS "" CACHE STRING
    "Further origins whose pages may call page commands, a list such as http://localhost:5173 (development builds only)")
if(CMAKE_BUILD_TYPE MATCHES "^(Release|MinSizeRel)$" AND (KWB_INSPECTOR OR NOT KWB_EXTRA_ORIGINS STREQUAL ""))
  message(FATAL_ERROR "KWB_INSPECTOR and KWB_EXTRA_ORIGINS are settings of development builds: "
                      "a ${CMAKE_BUILD_TYPE} build has neither")
endif()
foreach(origin IN LISTS KWB_EXTRA_ORIGINS)
  if(NOT origin MATCHES "^https?://([a-z0-9.-]+|\\[[0-9a-f:.]+\\])(:[1-9][0-9]*)?$")
    message(FATAL_ERROR "KWB_EXTRA_ORIGINS: '${origin}' is not an origin such as http://localhost:5173 "
                        "(http or https, a lower-case host, a port, no path)")
  endif()
endforeach()

# kwb_developer_tools_source(<var> <inspector> <origins> <file name>): writes the
# definitions of the two settings into the build folder and puts its path in <var>.
function(kwb_developer_tools_source var inspector origins name)
  if(inspector)
    set(KWB_INSPECTOR_OF_FILE true)
  else()
    set(KWB_INSPECTOR_OF_FILE false)
  endif()
  set(KWB_EXTRA_ORIGINS_OF_FILE "")
  foreach(origin IN LISTS origins)
    string(APPEND KWB_EXTRA_ORIGINS_OF_FILE "\"${origin}\", ")
  endforeach()
  set(out "${CMAKE_BINARY_DIR}/generated/${name}")
  configure_file("${PROJECT_SOURCE_DIR}/src/app/developer_tools.cpp.in" "${out}" @ONLY)
  set(${var} "${out}" PARENT_SCOPE)
endfunction()

# What the scenarios of tests/e2e read to learn this build's settings.
set(kwb_origins_json "")
foreach(origin IN LISTS KWB_EXTRA_ORIGINS)
  list(APPEND kwb_origins_json "\"${origin}\"")
endforeach()
list(JOIN kwb_origins_json ", " kwb_origins_json)
if(KWB_INSPECTOR)
  set(kwb_inspector_json true)
else()
  set(kwb_inspector_json false)
endif()
file(CONFIGURE OUTPUT "${CMAKE_BINARY_DIR}/developer-tools.json"
     CONTENT "{\"inspector\": ${kwb_inspector_json}, \"extra_origins\": [${kwb_origins_json}]}\n")
