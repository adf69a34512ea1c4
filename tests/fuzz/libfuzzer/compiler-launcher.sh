#!/bin/sh
# Compiler launcher of the fuzz build: drops the GCC-only options that the vector library's
# folders add (clang refuses them) and hands over to ccache when it is there.
first=1
for arg in "$@"; do
    if [ $first = 1 ]; then set --; first=0; fi
    case "$arg" in
    -fno-tree-loop-distribute-patterns | -Wa,-muse-unaligned-vector-move) ;;
    *) set -- "$@" "$arg" ;;
    esac
done
if command -v ccache >/dev/null 2>&1; then
    exec ccache "$@"
fi
exec "$@"
