# The Windows build: the layers that need no webview, with their unit tests, run by
# CTest under Wine. The libraries come from scripts/windows/deps.sh, which builds
# them once from Debian's source packages into a cache outside the work tree.
execute_process(COMMAND "${PROJECT_SOURCE_DIR}/scripts/windows/deps.sh"
                OUTPUT_VARIABLE KWB_WINDOWS_DEPS OUTPUT_STRIP_TRAILING_WHITESPACE
                RESULT_VARIABLE deps_result)
if(NOT deps_result EQUAL 0)
  message(FATAL_ERROR "scripts/windows/deps.sh failed")
endif()
list(APPEND CMAKE_FIND_ROOT_PATH "${KWB_WINDOWS_DEPS}")
list(APPEND CMAKE_PREFIX_PATH "${KWB_WINDOWS_DEPS}")
message(STATUS "Windows libraries: ${KWB_WINDOWS_DEPS}")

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

include(CTest)
if(BUILD_TESTING)
  # Every test program runs under Wine in a prefix of this build folder, which the
  # first run makes; no display is needed.
  set(KWB_WINE_RUN "${PROJECT_SOURCE_DIR}/scripts/windows/wine-run.sh")
  set(CMAKE_CROSSCOMPILING_EMULATOR "${KWB_WINE_RUN};${CMAKE_BINARY_DIR}/wineprefix")
  include(cmake/windows/tests.cmake)
  add_subdirectory(tests/packaging/windows)
endif()
