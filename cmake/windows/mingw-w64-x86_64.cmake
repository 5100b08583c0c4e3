# Cross-compiling for 64-bit Windows with Debian's mingw-w64 (POSIX threads, so
# std::thread and std::mutex work). Programs run here under Wine.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(KWB_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${KWB_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${KWB_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${KWB_MINGW_TRIPLE}-windres)

# Libraries built from Debian's source packages (scripts/windows-deps.sh) and the
# compiler's own sysroot; nothing of the build machine's /usr.
set(CMAKE_FIND_ROOT_PATH /usr/${KWB_MINGW_TRIPLE} ${KWB_WINDOWS_DEPS})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The runtime is linked in, so a test program needs no DLL beside it under Wine.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
