# The WebView2 SDK as the restored NuGet package holds it: the C++ header and the
# loader. Nothing of it is copied into the repository; what mingw-w64 needs beside
# the header is generated into the build folder (docs/windows.md):
# - the header includes "EventToken.h", which mingw-w64 names eventtoken.h (the
#   file system here tells case apart), so a one-line header of that name includes it;
# - MIDL's header names each interface's identifier only for MSVC's __uuidof, so
#   __CRT_UUID_DECL lines, read from the header's own MIDL_INTERFACE marks, give
#   mingw-w64's __uuidof the same identifiers.
set(KWB_WEBVIEW2_INCLUDE "${KWB_WEBVIEW2_SDK}/build/native/include")
set(KWB_WEBVIEW2_LOADER "${KWB_WEBVIEW2_SDK}/build/native/x64/WebView2Loader.dll")
foreach(needed "${KWB_WEBVIEW2_INCLUDE}/WebView2.h" "${KWB_WEBVIEW2_LOADER}")
  if(NOT EXISTS "${needed}")
    message(FATAL_ERROR "the restored WebView2 SDK has no ${needed}")
  endif()
endforeach()
message(STATUS "WebView2 SDK: ${KWB_WEBVIEW2_SDK}")

set(shim "${CMAKE_BINARY_DIR}/webview2-mingw")
file(WRITE "${shim}/EventToken.h.new" "#include <eventtoken.h>\n")
file(COPY_FILE "${shim}/EventToken.h.new" "${shim}/EventToken.h" ONLY_IF_DIFFERENT)

set(uuids "${shim}/webview2_uuids.h")
set(header "${KWB_WEBVIEW2_INCLUDE}/WebView2.h")
if(NOT EXISTS "${uuids}" OR "${header}" IS_NEWER_THAN "${uuids}")
  file(STRINGS "${header}" lines REGEX "MIDL_INTERFACE\\(\"|^    [A-Za-z0-9_]+ : public ")
  set(text "// Generated from ${header}: the interface identifiers for mingw-w64's __uuidof.\n#pragma once\n")
  set(guid "")
  foreach(line IN LISTS lines)
    if(line MATCHES "MIDL_INTERFACE\\(\"([0-9a-fA-F-]+)\"\\)")
      set(guid "${CMAKE_MATCH_1}")
    elseif(guid AND line MATCHES "^    ([A-Za-z0-9_]+) : public ")
      set(decl "__CRT_UUID_DECL(${CMAKE_MATCH_1}")
      foreach(at_length 0,8 9,4 14,4 19,2 21,2 24,2 26,2 28,2 30,2 32,2 34,2)
        string(REPLACE "," ";" at_length "${at_length}")
        list(GET at_length 0 at)
        list(GET at_length 1 length)
        string(SUBSTRING "${guid}" ${at} ${length} part)
        string(APPEND decl ", 0x${part}")
      endforeach()
      string(APPEND text "${decl})\n")
      set(guid "")
    endif()
  endforeach()
  file(WRITE "${uuids}" "${text}")
endif()

add_library(kwb_webview2_sdk INTERFACE IMPORTED)
target_include_directories(kwb_webview2_sdk SYSTEM INTERFACE "${KWB_WEBVIEW2_INCLUDE}" "${shim}")
