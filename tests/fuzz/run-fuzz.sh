#!/bin/sh
# The libFuzzer build and runs of the fuzz targets (see CMakeLists.txt here).
#   run-fuzz.sh build <dir>                       configure and build with clang into <dir>
#   run-fuzz.sh run <dir> <target> <seconds>      fuzz one target from its saved inputs
# A run starts from corpus/<target> and regressions/<target>; new coverage goes to a scratch
# corpus in <dir>, a failing input to <dir>/failures/<target>/. Copy a failing input into
# regressions/<target>/ once it is understood: test_fuzz_replay then keeps it fixed.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
mode=$1
dir=$2

case "$mode" in
build)
    cmake -S "$here/libfuzzer" -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_C_COMPILER=clang -DCMAKE_CXX_COMPILER=clang++ >"$dir.configure.log" 2>&1 ||
        { cat "$dir.configure.log"; exit 1; }
    cmake --build "$dir" -j "${TLS_FUZZ_JOBS:-2}"
    ;;
run)
    target=$3
    seconds=$4
    scratch="$dir/corpus/$target"
    failures="$dir/failures/$target"
    mkdir -p "$scratch" "$failures"
    seeds="$here/corpus/$target"
    regressions="$here/regressions/$target"
    mkdir -p "$regressions"
    # 2 GB RSS cap; each input at most 64 kB (the engine target reads far less); one process.
    ASAN_OPTIONS=detect_leaks=1:abort_on_error=0 UBSAN_OPTIONS=print_stacktrace=1 \
        "$dir/fuzz_$target" -max_total_time="$seconds" -rss_limit_mb=2048 -max_len=65536 \
        -timeout=20 -print_final_stats=1 -artifact_prefix="$failures/" \
        "$scratch" "$seeds" "$regressions"
    ;;
*)
    echo "usage: run-fuzz.sh build <dir> | run <dir> <target> <seconds>" >&2
    exit 2
    ;;
esac
