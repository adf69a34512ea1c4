#!/usr/bin/env bash
# Builds the SSE copies' benchmark peer: FFTW single precision from Debian's own source package
# (fftw3), with SSE2 codelets only (no AVX), as one static library whose public and internal
# names are renamed from fftwf_ to sse2fftwf_, so that bench_fft links it beside Debian's FFTW
# (SSE2 and AVX codelets) without the two mixing. Built once: a stamp naming the source version
# skips it on later runs. Installs nothing on the system: the source comes through a private apt
# configuration (`apt-get source` into the folder).
#
#   build-fftw-sse2.sh <folder>     -> <folder>/lib/libfftw3f_sse2.a, <folder>/include/fftw3_sse2.h
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/.." && pwd)
out=${1:?usage: build-fftw-sse2.sh <folder>}
mkdir -p "$out"
out=$(cd "$out" && pwd)
jobs=${TLS_JOBS:-4}

source "$root/tools/debian-source.sh"
debsrc_init "$out/apt"
version=$(debsrc_version fftw3)
if [[ -f "$out/stamp" && "$(cat "$out/stamp")" == "$version" ]]; then
    echo "fftw-sse2: up to date in $out"
    exit 0
fi

src=$out/src
rm -rf "$out/build"
debsrc_unpack fftw3 "$version" "$src"

# The same code generator output and flags as Debian's single-precision build, minus AVX.
mkdir -p "$out/build"
(cd "$out/build" && "$src/configure" --prefix="$out/prefix" --enable-float --enable-sse2 \
    --disable-avx --disable-avx2 --disable-avx512 --disable-fortran --disable-shared --enable-static \
    --disable-threads --disable-doc CFLAGS="-O3 -fomit-frame-pointer -fno-strict-aliasing" \
    > "$out/configure.log" 2>&1) || { tail -n 40 "$out/configure.log" >&2; exit 1; }
make -C "$out/build" -j "$jobs" > "$out/build.log" 2>&1 || { tail -n 60 "$out/build.log" >&2; exit 1; }
make -C "$out/build" install > "$out/install.log" 2>&1

# Rename every global name the library defines (all begin with fftwf_).
mkdir -p "$out/lib" "$out/include"
nm --defined-only -g "$out/prefix/lib/libfftw3f.a" | awk 'NF == 3 { print $3 }' | sort -u > "$out/defined.txt"
if grep -v '^fftwf_' "$out/defined.txt" > "$out/unprefixed.txt"; then
    echo "fftw-sse2: global names outside fftwf_:" >&2
    cat "$out/unprefixed.txt" >&2
    exit 1
fi
sed 's/^fftwf_\(.*\)$/fftwf_\1 sse2fftwf_\1/' "$out/defined.txt" > "$out/rename.txt"
objcopy --redefine-syms="$out/rename.txt" "$out/prefix/lib/libfftw3f.a" "$out/lib/libfftw3f_sse2.a"
# The header's own names too (types, enumerators, macros), so that it goes beside fftw3.h.
sed 's/\bfftw/sse2fftw/g; s/\bFFTW_/SSE2FFTW_/g; s/FFTW3_H/FFTW3_SSE2_H/g' "$out/prefix/include/fftw3.h" \
    > "$out/include/fftw3_sse2.h"
echo "$version" > "$out/stamp"
echo "fftw-sse2: $version built in $out"
