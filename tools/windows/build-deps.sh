#!/usr/bin/env bash
# Builds the static Windows x64 libraries that Debian's JUCE links from outside (libpng,
# libjpeg-turbo, libogg, libvorbis, FLAC) plus GoogleTest, from Debian's own source packages,
# into <deps-dir>/prefix. zlib comes from libz-mingw-w64-dev. Each library is built once: a
# stamp naming its source version skips it on later runs. nlohmann/json (header-only) is
# mirrored from its Linux package.
#
#   build-deps.sh <deps-dir>
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../.." && pwd)
deps=${1:?usage: build-deps.sh <deps-dir>}
mkdir -p "$deps"
deps=$(cd "$deps" && pwd)
prefix=$deps/prefix
toolchain=$root/cmake/toolchains/mingw-w64-x86_64.cmake
jobs=${TLS_JOBS:-3}
mkdir -p "$prefix" "$deps/src" "$deps/build" "$deps/stamps"

# In dependency order (vorbis needs ogg).
source_packages=(libogg libvorbis flac libpng1.6 libjpeg-turbo)

all_built() {
    local p
    for p in "${source_packages[@]}" googletest nlohmann-json3; do
        [[ -f "$deps/stamps/$p" ]] || return 1
    done
}
if all_built; then
    echo "windows deps: up to date in $prefix"
    exit 0
fi

source "$root/tools/debian-source.sh"

# Unpacks the source package into src/<name>-<version> (once) and prints that folder.
unpack() {
    local name=$1 version
    version=$(debsrc_version "$name") || return 1
    local folder=$deps/src/$name-$version
    if [[ ! -f "$folder/.unpacked" ]]; then
        debsrc_unpack "$name" "$version" "$folder"
        touch "$folder/.unpacked"
    fi
    echo "$folder"
}

# Configures, builds and installs one CMake project statically into the prefix.
cmake_install() {
    local name=$1 source=$2
    shift 2
    local build=$deps/build/$name
    rm -rf "$build"
    cmake -S "$source" -B "$build" -G Ninja -Wno-dev \
        -DCMAKE_TOOLCHAIN_FILE="$toolchain" \
        -DTLS_WIN_DEPS_PREFIX="$prefix" \
        -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_INSTALL_PREFIX="$prefix" \
        -DCMAKE_C_FLAGS="-ffp-contract=off" \
        -DBUILD_SHARED_LIBS=OFF \
        "$@" > "$build.configure.log" 2>&1 \
        || { cat "$build.configure.log" >&2; return 1; }
    ninja -C "$build" -j "$jobs" install > "$build.build.log" 2>&1 \
        || { tail -n 60 "$build.build.log" >&2; return 1; }
}

build_one() {
    local name=$1 source=$2
    case "$name" in
        libogg)
            cmake_install "$name" "$source" -DINSTALL_DOCS=OFF -DBUILD_TESTING=OFF
            ;;
        libvorbis)
            cmake_install "$name" "$source" -DBUILD_TESTING=OFF
            ;;
        flac)
            # JUCE uses only the native FLAC decoder and encoder from C.
            cmake_install "$name" "$source" -DBUILD_CXXLIBS=OFF -DBUILD_PROGRAMS=OFF \
                -DBUILD_EXAMPLES=OFF -DBUILD_TESTING=OFF -DBUILD_DOCS=OFF \
                -DINSTALL_MANPAGES=OFF -DWITH_OGG=OFF -DINSTALL_CMAKE_CONFIG_MODULE=ON
            ;;
        libpng1.6)
            cmake_install "$name" "$source" -DPNG_SHARED=OFF -DPNG_STATIC=ON -DPNG_TESTS=OFF \
                -DPNG_EXECUTABLES=OFF -DZLIB_USE_STATIC_LIBS=ON -DSKIP_INSTALL_PROGRAMS=ON
            ;;
        libjpeg-turbo)
            # No nasm on the machine: the portable C code paths are enough for the editor.
            cmake_install "$name" "$source" -DENABLE_SHARED=OFF -DENABLE_STATIC=ON \
                -DWITH_SIMD=OFF -DWITH_TURBOJPEG=OFF -DWITH_JAVA=OFF
            # JUCE's JPEG loader includes jpegint.h, which libjpeg-turbo does not install.
            install -m 644 "$source/jpegint.h" "$prefix/include/jpegint.h"
            # The Windows jconfig.h skips its boolean typedef once windows.h (rpcndr.h) was
            # read; JUCE includes jpeglib.h in its own namespace, where that global typedef is
            # not the one jmorecfg.h sees. Keep the typedef (the same type, unsigned char).
            sed -i 's|^#ifndef __RPCNDR_H__.*$|#if 1 /* boolean typedef kept for JUCE */|' \
                "$prefix/include/jconfig.h"
            grep -q 'typedef unsigned char boolean;' "$prefix/include/jconfig.h"
            ;;
        googletest)
            cmake_install "$name" "$source" -Dgtest_disable_pthreads=OFF -DINSTALL_GTEST=ON \
                -DBUILD_GMOCK=ON
            ;;
    esac
}

for p in "${source_packages[@]}"; do
    [[ -f "$deps/stamps/$p" ]] && continue
    debsrc_init "$deps/apt"
    src=$(unpack "$p")
    echo "windows deps: building $(basename "$src")"
    build_one "$p" "$src"
    basename "$src" > "$deps/stamps/$p"
done

# GoogleTest for the Windows test programs, from the sources Debian ships in googletest.
if [[ ! -f "$deps/stamps/googletest" ]]; then
    gtest_version=$(dpkg-query -W -f='${Version}' googletest)
    echo "windows deps: building googletest $gtest_version"
    build_one googletest /usr/src/googletest
    echo "googletest-$gtest_version" > "$deps/stamps/googletest"
fi
# nlohmann/json is header-only: the Linux package's headers and (relocatable) CMake package
# serve as they are, mirrored into the prefix so the cross build never searches /usr/include.
if [[ ! -f "$deps/stamps/nlohmann-json3" ]]; then
    json_version=$(dpkg-query -W -f='${Version}' nlohmann-json3-dev)
    rm -rf "$prefix/include/nlohmann" "$prefix/share/cmake/nlohmann_json"
    mkdir -p "$prefix/include" "$prefix/share/cmake"
    cp -r /usr/include/nlohmann "$prefix/include/nlohmann"
    cp -r /usr/share/cmake/nlohmann_json "$prefix/share/cmake/nlohmann_json"
    echo "nlohmann-json3-$json_version" > "$deps/stamps/nlohmann-json3"
fi
echo "windows deps: ready in $prefix"
