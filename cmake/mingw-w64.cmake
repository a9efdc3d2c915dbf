# Cross build for 64-bit Windows with mingw-w64 from a Linux machine:
#   cmake -S . -B build/win -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
# The compiler is the POSIX-threads flavour (std::thread), and the programs link
# statically, so qvbj.exe and qvbj-bank.exe need no DLL beyond Windows' own.
# Tests run under Wine when it is installed (CMAKE_CROSSCOMPILING_EMULATOR).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(QVBJ_MINGW x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${QVBJ_MINGW}-gcc-posix)
set(CMAKE_CXX_COMPILER ${QVBJ_MINGW}-g++-posix)
set(CMAKE_RC_COMPILER ${QVBJ_MINGW}-windres)
set(CMAKE_FIND_ROOT_PATH /usr/${QVBJ_MINGW})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

find_program(QVBJ_WINE NAMES wine wine64)
if(QVBJ_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${QVBJ_WINE})
endif()
