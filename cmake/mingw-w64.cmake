# Cross-compiling molvanex for 64-bit Windows with Debian's MinGW-w64 (the
# "posix" thread model, whose libstdc++ has std::thread and the like):
#   cmake --toolchain cmake/mingw-w64.cmake -S . -B build-windows
# scripts/build-windows.sh installs the compilers and wine and does this.
#
# Every program is linked statically (-static): molvanex.exe and the test
# programs then need no MinGW runtime DLL beside them, on Windows or under
# wine. The tests run under wine (CMAKE_CROSSCOMPILING_EMULATOR), found here
# when it is installed.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(MOLVANEX_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${MOLVANEX_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${MOLVANEX_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${MOLVANEX_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${MOLVANEX_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

set(CMAKE_EXE_LINKER_FLAGS_INIT "-static")

find_program(MOLVANEX_WINE NAMES wine wine64)
if(MOLVANEX_WINE)
  set(CMAKE_CROSSCOMPILING_EMULATOR ${MOLVANEX_WINE})
endif()
