# Cross-building the Windows programs with Debian's mingw-w64 (x86_64, posix threads):
#   cmake -S . -B build-win -G Ninja --toolchain cmake/mingw-w64.cmake
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(VELUNDRA_MINGW_TRIPLE x86_64-w64-mingw32)

set(CMAKE_C_COMPILER ${VELUNDRA_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${VELUNDRA_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${VELUNDRA_MINGW_TRIPLE}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${VELUNDRA_MINGW_TRIPLE})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# Programs run here through Wine (tests, discovery).
find_program(VELUNDRA_WINE NAMES wine wine64)
if(VELUNDRA_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${VELUNDRA_WINE})
endif()
