#!/usr/bin/env python3
# Compiler launcher for the processor copies that clang builds (see tls_add_processor_copy):
# runs the build's own compile command with clang++ in place of the build's compiler, through
# ccache when the build uses it. GNU assembler options (-Wa,...) are dropped: clang assembles
# itself and realigns the stack for its own vector spills.
#
#   tls_clang_copy.py --clang CLANG [--ccache CCACHE] [--target TRIPLE] [--cxx-include DIR]...
#                     -- COMPILER ARGS...
import argparse
import os
import sys


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--clang", required=True)
    parser.add_argument("--ccache")
    parser.add_argument("--target")
    # the C++ library headers of a cross compiler, which clang does not find by itself
    parser.add_argument("--cxx-include", action="append", default=[])
    parser.add_argument("command", nargs=argparse.REMAINDER)
    options = parser.parse_args()
    command = options.command[1:] if options.command[:1] == ["--"] else options.command
    if len(command) < 2:
        parser.error("no compile command")
    args = [a for a in command[1:] if not a.startswith("-Wa,")]
    clang = [options.clang]
    if options.target:
        clang.append("--target=" + options.target)
    if options.cxx_include:
        clang.append("-nostdinc++")
        for directory in options.cxx_include:
            clang += ["-isystem", directory]
    run = ([options.ccache] if options.ccache else []) + clang + args
    os.execvp(run[0], run)


if __name__ == "__main__":
    sys.exit(main())
