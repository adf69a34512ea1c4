# Cross build for 64-bit Windows with Debian's mingw-w64 (posix threads variant, GCC 12).
#
#   cmake -S . -B build-win -G Ninja \
#       -DCMAKE_TOOLCHAIN_FILE=cmake/toolchains/mingw-w64-x86_64.cmake \
#       -DTLS_WIN_DEPS_PREFIX=<prefix of the static Windows libraries> \
#       -DJUCE_DIR=<JUCE's cmake folder> -DZLIB_USE_STATIC_LIBS=ON
#
# tools/windows/build-and-test.sh does all of this, static libraries included.
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)

set(TLS_MINGW_TRIPLE x86_64-w64-mingw32)
set(CMAKE_C_COMPILER ${TLS_MINGW_TRIPLE}-gcc-posix)
set(CMAKE_CXX_COMPILER ${TLS_MINGW_TRIPLE}-g++-posix)
set(CMAKE_RC_COMPILER ${TLS_MINGW_TRIPLE}-windres)

# try_compile projects re-read this file; they need the prefix too.
list(APPEND CMAKE_TRY_COMPILE_PLATFORM_VARIABLES TLS_WIN_DEPS_PREFIX)

set(CMAKE_FIND_ROOT_PATH /usr/${TLS_MINGW_TRIPLE})
if(TLS_WIN_DEPS_PREFIX)
    list(APPEND CMAKE_FIND_ROOT_PATH "${TLS_WIN_DEPS_PREFIX}")
    list(APPEND CMAKE_PREFIX_PATH "${TLS_WIN_DEPS_PREFIX}")
endif()
# Programs (juceaide, pkg-config) come from the build machine; headers and libraries only
# from the Windows roots, never from the Linux system.
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
# pkg-config, too, may only see Windows libraries.
set(ENV{PKG_CONFIG_LIBDIR} "${TLS_WIN_DEPS_PREFIX}/lib/pkgconfig:/usr/${TLS_MINGW_TRIPLE}/lib/pkgconfig")

# Large translation units (JUCE's, big test files) exceed the default COFF section limit.
# mingw's math.h hides M_PI and friends in strict C++ mode unless asked; glibc shows them.
set(CMAKE_C_FLAGS_INIT "-Wa,-mbig-obj -D_USE_MATH_DEFINES")
set(CMAKE_CXX_FLAGS_INIT "-Wa,-mbig-obj -D_USE_MATH_DEFINES")

# Fully static runtime: the plug-in DLL and the test programs then import only Windows
# system DLLs, so they load in any host (and under Wine) without mingw's runtime DLLs.
foreach(kind EXE SHARED MODULE)
    set(CMAKE_${kind}_LINKER_FLAGS_INIT "-static -static-libgcc -static-libstdc++")
    set(CMAKE_${kind}_LINKER_FLAGS_RELEASE_INIT "-s")
endforeach()
