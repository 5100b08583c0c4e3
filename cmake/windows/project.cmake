# The Windows build: the program over the WebView2 backend and every layer's unit
# tests, run by CTest under Wine. The libraries come from scripts/windows/deps.sh,
# which builds them once from Debian's source packages into a cache outside the
# work tree, and the WebView2 SDK from the NuGet package it restores there.
execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/windows/deps.sh"
                OUTPUT_VARIABLE deps_folders OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE deps_result)
if(NOT deps_result EQUAL 0)
  message(FATAL_ERROR "scripts/windows/deps.sh failed")
endif()
string(REPLACE "\n" ";" deps_folders "${deps_folders}")
list(GET deps_folders 0 KWB_WINDOWS_DEPS)
list(GET deps_folders 1 KWB_WEBVIEW2_SDK)
include(cmake/windows/webview2_sdk.cmake)
list(APPEND CMAKE_FIND_ROOT_PATH "${KWB_WINDOWS_DEPS}")
list(APPEND CMAKE_PREFIX_PATH "${KWB_WINDOWS_DEPS}")
message(STATUS "Windows libraries: ${KWB_WINDOWS_DEPS}")

# zlib (under libzip) linked in like every other library: no zlib1.dll beside the program.
set(ZLIB_USE_STATIC_LIBS ON)
unset(ZLIB_LIBRARY_RELEASE CACHE)  # a build folder made before found the import library

# Windows 10 is the oldest system the shell supports.
add_compile_definitions(_WIN32_WINNT=0x0A00 WINVER=0x0A00 UNICODE _UNICODE WIN32_LEAN_AND_MEAN NOMINMAX)
find_package(Threads REQUIRED)
find_package(nlohmann_json 3 REQUIRED)
include(cmake/layer.cmake)

# The Brotli decoder of the local pages, from the library cache, under the name the
# Linux build's pkg-config lookup gives it.
find_path(KWB_BROTLI_INCLUDE brotli/decode.h REQUIRED)
find_library(KWB_BROTLI_DECODER brotlidec-static REQUIRED)
find_library(KWB_BROTLI_COMMON brotlicommon-static REQUIRED)
add_library(PkgConfig::BROTLI INTERFACE IMPORTED)
target_include_directories(PkgConfig::BROTLI INTERFACE ${KWB_BROTLI_INCLUDE})
target_link_libraries(PkgConfig::BROTLI INTERFACE ${KWB_BROTLI_DECODER} ${KWB_BROTLI_COMMON})

add_subdirectory(src/url)
add_subdirectory(src/platform)
add_subdirectory(src/update)
add_subdirectory(src/toolkit)
add_subdirectory(src/app)
add_subdirectory(src/shell)
add_subdirectory(src/menus)
add_subdirectory(src/commands)
# The installers' helper; the installers themselves: scripts/package-windows.sh.
include(cmake/windows/program_resources.cmake)
add_subdirectory(packaging/windows)

# The program: graphical subsystem (no console window), its icon, version resource
# and manifest, the installer-kind field of the updater inside it (update/protocol/
# bundle_type.cpp), and the SDK's loader copied beside it, where it loads it from.
set(KWB_PROGRAM_LIBRARIES kwb_shell kwb_menus kwb_commands kwb_update kwb_app kwb_toolkit kwb_platform kwb_url Threads::Threads)
add_executable(vontaro-desktop WIN32 src/main.cpp)
target_link_libraries(vontaro-desktop PRIVATE ${KWB_PROGRAM_LIBRARIES})
kwb_windows_program_resources(vontaro-desktop "${KWB_VERSION}")
add_custom_command(TARGET vontaro-desktop POST_BUILD
                   COMMAND ${CMAKE_COMMAND} -E copy_if_different "${KWB_WEBVIEW2_LOADER}" "$<TARGET_FILE_DIR:vontaro-desktop>/WebView2Loader.dll"
                   COMMENT "The WebView2 loader beside the program")

include(CTest)
if(BUILD_TESTING)
  # Every test program runs under Wine in a prefix of this build folder, which the
  # first run makes; no display is needed.
  set(KWB_WINE_RUN "${PROJECT_SOURCE_DIR}/scripts/windows/wine-run.sh")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KWB_WINE_RUN};${CMAKE_BINARY_DIR}/wineprefix")
  include(cmake/windows/tests.cmake)
  add_subdirectory(tests/packaging/windows)
endif()
