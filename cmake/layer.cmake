# kwb_only_this_system(<list variable>)
# Drops the other system's sources from the list: "windows.cpp" and "*_windows.cpp"
# are the Windows forms, "linux.cpp" and "*_linux.cpp" the Linux ones.
function(kwb_only_this_system list)
  if(CMAKE_SYSTEM_NAME STREQUAL "Windows")
    list(FILTER ${list} EXCLUDE REGEX "(/|_)linux(_test)?\\.cpp$")
  else()
    list(FILTER ${list} EXCLUDE REGEX "(/|_)windows(_test)?\\.cpp$")
  endif()
  set(${list} ${${list}} PARENT_SCOPE)
endfunction()

# kwb_layer(<layer> [FOLDERS ...] [DEPS ...] [PRIVATE_DEPS ...])
# One static library per layer from the *.cpp files of the layer folder and of the
# subfolders named in FOLDERS (no others); includes are rooted at src/ so that an
# include names its layer.
function(kwb_layer layer)
  cmake_parse_arguments(ARG "" "" "FOLDERS;DEPS;PRIVATE_DEPS" ${ARGN})
  set(patterns "${CMAKE_CURRENT_SOURCE_DIR}/*.cpp")
  foreach(folder IN LISTS ARG_FOLDERS)
    list(APPEND patterns "${CMAKE_CURRENT_SOURCE_DIR}/${folder}/*.cpp")
  endforeach()
  file(GLOB sources CONFIGURE_DEPENDS ${patterns})
  kwb_only_this_system(sources)
  if(NOT sources)  # a layer with nothing built yet
    add_library(kwb_${layer} INTERFACE)
    target_include_directories(kwb_${layer} INTERFACE ${PROJECT_SOURCE_DIR}/src)
    target_link_libraries(kwb_${layer} INTERFACE ${ARG_DEPS})
    return()
  endif()
  add_library(kwb_${layer} STATIC ${sources})
  target_include_directories(kwb_${layer} PUBLIC ${PROJECT_SOURCE_DIR}/src)
  target_link_libraries(kwb_${layer} PUBLIC ${ARG_DEPS} PRIVATE ${ARG_PRIVATE_DEPS})
  target_compile_definitions(kwb_${layer} PRIVATE ${KWB_GLIB_PINS})
endfunction()
