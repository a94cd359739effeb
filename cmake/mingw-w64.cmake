# Cross-compiles for 64-bit Windows with Debian's MinGW-w64 (the posix thread
# model, whose libstdc++ has std::thread and std::mutex), and finds libraries
# only in MinGW's own root and in the prefix that tools/build-windows.sh fills:
#   cmake -S . -B build-windows -G Ninja -DCMAKE_TOOLCHAIN_FILE=cmake/mingw-w64.cmake
#         [-DTOLLMARK_DEPS_PREFIX=/abs/path/to/prefix]
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TOLLMARK_MINGW_TRIPLET x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TOLLMARK_MINGW_TRIPLET}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TOLLMARK_MINGW_TRIPLET}-g++-posix)
set(CMAKE_RC_COMPILER ${TOLLMARK_MINGW_TRIPLET}-windres)

# The prefix comes from the command line or the environment; try_compile()
# projects read this file again and get it through the variable list below.
if(NOT TOLLMARK_DEPS_PREFIX)
  if(DEFINED ENV{TOLLMARK_DEPS_PREFIX})
    set(TOLLMARK_DEPS_PREFIX "$ENV{TOLLMARK_DEPS_PREFIX}")
  else()
    get_filename_component(TOLLMARK_DEPS_PREFIX
                           "${CMAKE_CURRENT_LIST_DIR}/../build-windows/deps/prefix" ABSOLUTE)
  endif()
endif()
set(TOLLMARK_DEPS_PREFIX "${TOLLMARK_DEPS_PREFIX}" CACHE PATH
    "Where tools/build-windows.sh installs the Windows builds of the libraries")
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TOLLMARK_DEPS_PREFIX)

# The prefix first: it holds static libraries only, where MinGW's root also has
# import libraries (libz.dll.a) that would win a search there.
set(CMAKE_FIND_ROOT_PATH "${TOLLMARK_DEPS_PREFIX}" /usr/${TOLLMARK_MINGW_TRIPLET})
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)

# pkg-config must not see the build machine's .pc files, and is asked for the
# static link lines: every library here is a static one.
set(ENV{PKG_CONFIG_LIBDIR}
    "${TOLLMARK_DEPS_PREFIX}/lib/pkgconfig:${TOLLMARK_DEPS_PREFIX}/share/pkgconfig:/usr/${TOLLMARK_MINGW_TRIPLET}/lib/pkgconfig")
set(ENV{PKG_CONFIG_PATH} "")
set(ENV{PKG_CONFIG_SYSROOT_DIR} "")
set(PKG_CONFIG_ARGN --static)

# Programs carry no DLL but Windows' own: libstdc++, libgcc, winpthread and
# zlib go into the .exe.
set(CMAKE_EXE_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")

# Tests, and try_run() checks, run the .exe under Wine when it is installed.
# Giving CMAKE_CROSSCOMPILING_EMULATOR (even empty) on the command line wins.
if(NOT DEFINED CMAKE_CROSSCOMPILING_EMULATOR)
  find_program(TOLLMARK_WINE NAMES wine)
  if(TOLLMARK_WINE)
    set(CMAKE_CROSSCOMPILING_EMULATOR /usr/bin/env WINEDEBUG=-all ${TOLLMARK_WINE})
  endif()
endif()
