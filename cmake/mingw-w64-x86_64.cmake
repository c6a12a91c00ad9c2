# Cross-build for 64-bit Windows with Debian's mingw-w64 (POSIX thread model, for std::thread).
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(COPIER_MINGW_PREFIX x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${COPIER_MINGW_PREFIX}-gcc-posix)
set(CMAKE_CXX_COMPILER ${COPIER_MINGW_PREFIX}-g++-posix)
set(CMAKE_RC_COMPILER ${COPIER_MINGW_PREFIX}-windres)

set(CMAKE_FIND_ROOT_PATH /usr/${COPIER_MINGW_PREFIX})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The test programs run under Wine; the compiler's runtime DLLs are linked in statically so
# they need nothing beside them.
set(CMAKE_CROSSCOMPILING_EMULATOR wine)
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
