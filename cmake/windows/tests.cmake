# Unit tests of the Windows build. The IDNA cases need ICU, which the Windows form
# takes from the system's icu.dll and Wine does not have: they run on Linux only.
find_package(GTest REQUIRED)
include(GoogleTest)
set(test_dir "${PROJECT_SOURCE_DIR}/tests/unit")

function(kwb_windows_unit layer)
  file(GLOB sources CONFIGURE_DEPENDS ${ARGN})
  kwb_only_this_system(sources)
  add_executable(unit_${layer} ${sources})
  target_link_libraries(unit_${layer} PRIVATE kwb_${layer} GTest::gtest GTest::gmock GTest::gtest_main)
  # Wine maps the build machine's root folder to drive Z:.
  target_compile_definitions(unit_${layer} PRIVATE KWB_TEST_DATA_DIR="Z:${PROJECT_SOURCE_DIR}/tests/data")
  # Listed when the tests run, so the build itself never starts Wine.
  gtest_discover_tests(unit_${layer} TEST_PREFIX "windows.${layer}." PROPERTIES LABELS "unit;windows"
                       DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)
endfunction()

kwb_windows_unit(url "${test_dir}/url/url_test.cpp" "${test_dir}/url/address_pattern_test.cpp"
                 "${test_dir}/url/form_urlencoded_conformance_test.cpp" "${test_dir}/url/*_windows_test.cpp")
target_link_libraries(unit_url PRIVATE nlohmann_json::nlohmann_json)
kwb_windows_unit(platform "${test_dir}/platform/*_windows_test.cpp" "${test_dir}/platform/wide_text_test.cpp"
                 "${test_dir}/platform/abandoned_temps_test.cpp"
                 "${test_dir}/platform/growable_buffer_test.cpp" "${test_dir}/platform/thread_test.cpp")
# The installer's parameter texts come from the updater's own functions.
target_sources(unit_platform PRIVATE "${PROJECT_SOURCE_DIR}/src/update/install/installer_parameters.cpp")
# The stand-in program that the start tests launch, beside the test program.
add_executable(record_start "${test_dir}/platform/stand_in/record_start.cpp")
add_dependencies(unit_platform record_start)
add_executable(restart_probe "${test_dir}/platform/stand_in/restart_probe.cpp" "${test_dir}/platform/stand_in/record_start.cpp")
# The restart probe records with the stand-in's code, under another name than main.
target_compile_definitions(restart_probe PRIVATE KWB_RECORD_MAIN=record_main)
target_link_libraries(restart_probe PRIVATE kwb_platform)
add_dependencies(unit_platform restart_probe)

# The updater: the tests that need no Linux-only peer, and those against the update
# service, which windows_service.py starts on the Linux side around each run (with
# the stand-in program as the installer to download and start). The test listing
# takes the emulator from the variable, so it is set around this one program.
find_program(KWB_PYTHON3_PROGRAM python3 PATHS /usr/bin NO_DEFAULT_PATH REQUIRED)
set(kwb_wine_emulator "${CMAKE_CROSSCOMPILING_EMULATOR}")
set(CMAKE_CROSSCOMPILING_EMULATOR "${KWB_PYTHON3_PROGRAM};${test_dir}/update/windows_service.py;${kwb_wine_emulator}")
kwb_windows_unit(update "${test_dir}/update/semver_test.cpp" "${test_dir}/update/endpoint_test.cpp"
                 "${test_dir}/update/release_test.cpp" "${test_dir}/update/windows_installer_test.cpp"
                 "${test_dir}/update/service_fixture*.cpp" "${test_dir}/update/*_windows_test.cpp")
set(CMAKE_CROSSCOMPILING_EMULATOR "${kwb_wine_emulator}")
target_link_libraries(unit_update PRIVATE kwb_sodium libzip::zip crypt32 ws2_32)
add_dependencies(unit_update record_start)

# The layers above the platform. The bridge script's test runs it in the build
# machine's JavaScript runtime, which a Windows program cannot start: Linux only.
kwb_windows_unit(toolkit "${test_dir}/toolkit/*.cpp")
kwb_windows_unit(app "${test_dir}/app/*.cpp")
kwb_windows_unit(shell "${test_dir}/shell/start_url_test.cpp" "${test_dir}/shell/title_bar_test.cpp")
kwb_windows_unit(menus "${test_dir}/menus/*.cpp")
kwb_windows_unit(commands "${test_dir}/commands/*.cpp")

# The program itself under Wine on a display of its own, up to the WebView2 runtime
# (tests/windows/program_test.py). One display prefix, one test at a time.
add_executable(message_box_probe "${PROJECT_SOURCE_DIR}/tests/windows/message_box_probe.cpp")
target_link_libraries(message_box_probe PRIVATE kwb_platform)
target_link_options(message_box_probe PRIVATE -municode)
foreach(case no-runtime no-loader)
  add_test(NAME windows.program.${case}
           COMMAND "${KWB_PYTHON3_PROGRAM}" "${PROJECT_SOURCE_DIR}/tests/windows/program_test.py" ${case}
                   "${KWB_WINE_RUN}" "${CMAKE_BINARY_DIR}/wineprefix-display" "${CMAKE_BINARY_DIR}")
  set_tests_properties(windows.program.${case} PROPERTIES LABELS "windows" RESOURCE_LOCK wine_display TIMEOUT 300)
endforeach()

# The WebView2 backend against the test double of the runtime (tests/unit/webview2/
# double/README.md): the double is a WebView2Loader.dll of its own, in a folder of
# its own beside the test program, so the program's folder keeps the real loader.
set(webview2_double_dir "${CMAKE_BINARY_DIR}/webview2-double")
set(webview2_stubs "${webview2_double_dir}/generated/webview2_stubs.h")
add_custom_command(OUTPUT "${webview2_stubs}"
                   COMMAND "${KWB_PYTHON3_PROGRAM}" "${test_dir}/webview2/double/make_stubs.py"
                           "${KWB_WEBVIEW2_INCLUDE}/WebView2.h" "${webview2_stubs}"
                           ICoreWebView2_22 ICoreWebView2Controller ICoreWebView2Environment ICoreWebView2Settings2
                           ICoreWebView2Profile2 ICoreWebView2Deferral ICoreWebView2HttpRequestHeaders
                           ICoreWebView2WebResourceRequest ICoreWebView2WebResourceResponse
                           ICoreWebView2WebResourceRequestedEventArgs ICoreWebView2NavigationStartingEventArgs
                           ICoreWebView2ContentLoadingEventArgs ICoreWebView2NavigationCompletedEventArgs
                           ICoreWebView2ProcessFailedEventArgs2 ICoreWebView2DownloadStartingEventArgs
                           ICoreWebView2DownloadOperation
                   DEPENDS "${test_dir}/webview2/double/make_stubs.py" "${KWB_WEBVIEW2_INCLUDE}/WebView2.h")
add_library(webview2_double SHARED "${test_dir}/webview2/double/double.cpp" "${webview2_stubs}")
set_target_properties(webview2_double PROPERTIES OUTPUT_NAME WebView2Loader PREFIX "" RUNTIME_OUTPUT_DIRECTORY "${webview2_double_dir}")
target_include_directories(webview2_double PRIVATE "${webview2_double_dir}/generated")
target_link_libraries(webview2_double PRIVATE kwb_webview2_sdk shlwapi ole32)
# The runtime linked in, as for the programs: no DLL of the compiler beside it.
target_link_options(webview2_double PRIVATE -static -static-libgcc -static-libstdc++)
file(GLOB webview2_tests CONFIGURE_DEPENDS "${test_dir}/webview2/*.cpp")
add_executable(unit_webview2 ${webview2_tests})
set_target_properties(unit_webview2 PROPERTIES RUNTIME_OUTPUT_DIRECTORY "${webview2_double_dir}")
target_include_directories(unit_webview2 PRIVATE "${test_dir}/webview2")
target_link_libraries(unit_webview2 PRIVATE kwb_shell kwb_menus kwb_commands kwb_update kwb_app kwb_toolkit kwb_platform
                      kwb_url kwb_webview2_sdk GTest::gtest GTest::gtest_main)
add_dependencies(unit_webview2 webview2_double)
gtest_discover_tests(unit_webview2 TEST_PREFIX "windows.webview2." PROPERTIES LABELS "unit;windows"
                     DISCOVERY_TIMEOUT 120 DISCOVERY_MODE PRE_TEST)
