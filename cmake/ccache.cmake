# Compiles through ccache where it is installed, so that building the same sources
# again (the same commit in another clone, as CI does; a preset built afresh) costs
# seconds, not minutes. The cache lives outside the work tree (ccache's own folder
# in the user's home). Paths are hashed relative to the source folder, so clones in
# different places share it. A launcher given on the command line wins.
find_program(KWB_CCACHE ccache)
mark_as_advanced(KWB_CCACHE)
if(KWB_CCACHE)
  set(kwb_ccache_launcher ${CMAKE_COMMAND} -E env CCACHE_BASEDIR=${PROJECT_SOURCE_DIR} CCACHE_NOHASHDIR=1 ${KWB_CCACHE})
  foreach(language C CXX)
    if(NOT CMAKE_${language}_COMPILER_LAUNCHER)
      set(CMAKE_${language}_COMPILER_LAUNCHER ${kwb_ccache_launcher})
    endif()
  endforeach()
endif()
