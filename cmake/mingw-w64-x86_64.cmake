# Cross-building the Windows program on Debian with MinGW-w64 (g++-mingw-w64-x86-64-posix: the
# posix thread model, which std::thread and std::mutex need).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc-posix)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++-posix)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# One file to copy and run: the C and C++ runtimes and winpthreads linked in.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
# Qt for Windows (scripts/build-qt-windows.sh) lives outside the MinGW root: its folder is a root
# of its own, or the package searches, limited to the roots, would not find it.
set(CMAKE_TRY_COMPILE_PLATFORM_VARIABLES ZEL_QT_WINDOWS)
if(ZEL_QT_WINDOWS)
  list(APPEND CMAKE_FIND_ROOT_PATH ${ZEL_QT_WINDOWS})
  list(APPEND CMAKE_PREFIX_PATH /)
endif()
