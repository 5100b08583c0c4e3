# Embedded pages and the default window icon. Two host tools turn shell-static/ and
# icons/icon.ico into C++ sources in the build tree at build time; nothing generated is
# committed. Included from this folder's CMakeLists.txt after kwb_app exists.
set(kwb_embed_dir ${PROJECT_SOURCE_DIR}/tools/embed)
if(CMAKE_CROSSCOMPILING)
  include(ExternalProject)
  set(kwb_tools_dir ${CMAKE_BINARY_DIR}/build-tools)
  ExternalProject_Add(kwb_build_tools SOURCE_DIR ${kwb_embed_dir} BINARY_DIR ${kwb_tools_dir}
                      CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release INSTALL_COMMAND ""
                      BUILD_ALWAYS ON
                      BUILD_BYPRODUCTS ${kwb_tools_dir}/kwb_embed_pages ${kwb_tools_dir}/kwb_embed_icon)
  set(kwb_embed_pages_tool ${kwb_tools_dir}/kwb_embed_pages)
  set(kwb_embed_icon_tool ${kwb_tools_dir}/kwb_embed_icon)
  set(kwb_embed_tools kwb_build_tools)
else()
  add_subdirectory(${kwb_embed_dir} ${CMAKE_BINARY_DIR}/tools/embed)
  set(kwb_embed_pages_tool $<TARGET_FILE:kwb_embed_pages>)
  set(kwb_embed_icon_tool $<TARGET_FILE:kwb_embed_icon>)
  set(kwb_embed_tools kwb_embed_pages kwb_embed_icon)
endif()

set(kwb_pages_dir ${PROJECT_SOURCE_DIR}/shell-static)
set(kwb_page_args)
set(kwb_page_files)
foreach(page index.html splash.html offline.html)
  list(APPEND kwb_page_args /${page}=${kwb_pages_dir}/${page})
  list(APPEND kwb_page_files ${kwb_pages_dir}/${page})
endforeach()

set(kwb_embedded_dir ${CMAKE_CURRENT_BINARY_DIR}/embedded)
file(MAKE_DIRECTORY ${kwb_embedded_dir})
# A sanitised build of a tool is still a tool: a leak report at its exit must not fail the build.
set(kwb_tool_env ${CMAKE_COMMAND} -E env ASAN_OPTIONS=detect_leaks=0)

add_custom_command(
  OUTPUT ${kwb_embedded_dir}/embedded_pages_data.cpp
  COMMAND ${kwb_tool_env} ${kwb_embed_pages_tool} ${kwb_embedded_dir}/embedded_pages_data.cpp
          ${KWB_PRODUCT_HOST} ${kwb_page_args}
  DEPENDS ${kwb_embed_tools} ${kwb_page_files}
  COMMENT "Compressing the shell's local pages"
  VERBATIM)

add_custom_command(
  OUTPUT ${kwb_embedded_dir}/default_icon_data.cpp
  COMMAND ${kwb_tool_env} ${kwb_embed_icon_tool} ${kwb_embedded_dir}/default_icon_data.cpp
          ${PROJECT_SOURCE_DIR}/icons/icon.ico
  DEPENDS ${kwb_embed_tools} ${PROJECT_SOURCE_DIR}/icons/icon.ico
  COMMENT "Decoding the default window icon"
  VERBATIM)

# The layer's own glob may already have picked up embedded_pages.cpp.
get_target_property(kwb_app_sources kwb_app SOURCES)
if(NOT "${CMAKE_CURRENT_LIST_DIR}/embedded_pages.cpp" IN_LIST kwb_app_sources AND NOT "embedded_pages.cpp" IN_LIST kwb_app_sources)
  target_sources(kwb_app PRIVATE ${CMAKE_CURRENT_LIST_DIR}/embedded_pages.cpp)
endif()
target_sources(kwb_app PRIVATE ${kwb_embedded_dir}/embedded_pages_data.cpp ${kwb_embedded_dir}/default_icon_data.cpp)
target_link_libraries(kwb_app PRIVATE PkgConfig::BROTLI)
