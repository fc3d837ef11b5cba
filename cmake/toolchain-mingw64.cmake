# Cross-builds for 64-bit Windows with Debian's MinGW-w64 (the POSIX-threads
# flavour, which std::thread and std::mutex need). The test programs built
# here run on Linux under Wine: see cmake/WineHarness.cmake.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(SERIALSCF_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${SERIALSCF_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${SERIALSCF_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${SERIALSCF_MINGW_TRIPLET}-windres)
set(CMAKE_AR ${SERIALSCF_MINGW_TRIPLET}-gcc-ar-posix CACHE FILEPATH "")
set(CMAKE_RANLIB ${SERIALSCF_MINGW_TRIPLET}-gcc-ranlib-posix CACHE FILEPATH "")
set(CMAKE_OBJDUMP ${SERIALSCF_MINGW_TRIPLET}-objdump CACHE FILEPATH "")

set(CMAKE_FIND_ROOT_PATH /usr/${SERIALSCF_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# The compiler's own runtime (libgcc, libstdc++, winpthreads) goes into every
# module, so the DLLs and programs need nothing beyond Windows' system DLLs.
set(SERIALSCF_MINGW_STATIC_RUNTIME "-static -static-libgcc -static-libstdc++")
set(CMAKE_EXE_LINKER_FLAGS_INIT "${SERIALSCF_MINGW_STATIC_RUNTIME}")
set(CMAKE_SHARED_LINKER_FLAGS_INIT "${SERIALSCF_MINGW_STATIC_RUNTIME}")
set(CMAKE_MODULE_LINKER_FLAGS_INIT "${SERIALSCF_MINGW_STATIC_RUNTIME}")

