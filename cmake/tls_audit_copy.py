#!/usr/bin/env python3
"""Fails when a processor copy's object code holds an instruction above what it may use.

Usage: tls_audit_copy.py --level avx|sse42|sse3|sse2 [--base LEVEL] [--allow NAME=EXT[,EXT...]]...
                         [--list] --objdump <objdump> --stamp <file> <objects...>

Every function may use the instructions of --base (default: --level). A function named in an
--allow rule may also use the named extensions (sse3, ssse3, sse4.1, sse4.2, avx), all of which
must lie within --level; NAME is the function's unqualified name, so the rule covers the
function in any namespace and its compiler clones. A rule that names no function of the objects
fails too, so that a renamed function cannot slip out of its rule. --list prints, per function,
the extensions it uses.

The compiler flags already keep the copies at their level; this catches what flags cannot:
a header or intrinsic that slips a wider encoding in, a function attribute, inline assembly.
"""
import argparse
import re
import subprocess
import sys

SSE3 = {"lddqu", "haddps", "haddpd", "hsubps", "hsubpd", "movshdup", "movsldup", "movddup",
        "addsubps", "addsubpd", "monitor", "mwait"}
SSSE3 = {"pshufb", "phaddw", "phaddd", "phaddsw", "phsubw", "phsubd", "phsubsw", "pmaddubsw",
         "pmulhrsw", "psignb", "psignw", "psignd", "pabsb", "pabsw", "pabsd", "palignr"}
SSE41 = {"blendps", "blendpd", "blendvps", "blendvpd", "pblendvb", "pblendw", "dpps", "dppd",
         "extractps", "insertps", "movntdqa", "mpsadbw", "packusdw", "pcmpeqq", "pextrb", "pextrd",
         "pextrq", "pinsrb", "pinsrd", "pinsrq", "pmaxsb", "pmaxsd", "pmaxud", "pmaxuw", "pminsb",
         "pminsd", "pminud", "pminuw", "phminposuw", "pmuldq", "pmulld", "ptest", "roundps",
         "roundpd", "roundss", "roundsd"}
SSE42 = {"pcmpestri", "pcmpestrm", "pcmpistri", "pcmpistrm", "pcmpgtq", "popcnt"}
# Above AVX: AVX2 forms that exist only as such, F16C, BMI, MOVBE, LZCNT.
AVX2_ONLY = {"vbroadcasti128", "vinserti128", "vextracti128", "vperm2i128", "vpermd", "vpermq",
             "vpermps", "vpermpd", "vpblendd", "vpsllvd", "vpsllvq", "vpsrlvd", "vpsrlvq", "vpsravd",
             "vpmaskmovd", "vpmaskmovq"}
AVX1_VP_YMM = {"vptest", "vpermilps", "vpermilpd", "vperm2f128"}
ABOVE_AVX_SCALAR = {"andn", "bextr", "blsi", "blsmsk", "blsr", "bzhi", "pdep", "pext", "sarx", "shlx",
                    "shrx", "rorx", "mulx", "lzcnt", "movbe", "vcvtph2ps", "vcvtps2ph"}

# What each level allows beyond the x86-64 baseline (SSE2). The sse42 level stops at SSE4.1: the
# SSE4.2 copies must not need more than they name.
LEVELS = {
    "sse2": set(),
    "sse3": {"SSE3"},
    "sse42": {"SSE3", "SSSE3", "SSE4.1"},
    "avx": {"SSE3", "SSSE3", "SSE4.1", "SSE4.2", "AVX"},
}
EXTENSIONS = {"sse3": "SSE3", "ssse3": "SSSE3", "sse4.1": "SSE4.1", "sse4.2": "SSE4.2", "avx": "AVX"}


def base(mnemonic):
    """Strips AT&T operand-size suffixes where they hide the instruction's name."""
    for prefix in ("crc32", "fisttp", "popcnt", "lzcnt", "movbe", "andn", "bextr", "blsi", "blsmsk",
                   "blsr", "bzhi", "pdep", "pext", "sarx", "shlx", "shrx", "rorx", "mulx"):
        # Only a size suffix may follow: andnps is SSE's ANDNPS, not BMI's ANDN; pextrd not PEXT.
        if mnemonic.startswith(prefix) and mnemonic[len(prefix):] in ("", "b", "w", "l", "q", "s", "ll"):
            return prefix
    return mnemonic


def extension(mnemonic, operands):
    """The instruction-set extension above SSE2 that the instruction belongs to, or None."""
    m = base(mnemonic)
    if "%zmm" in operands or re.search(r"%k[0-7]\b", operands) or "{" in operands:
        return "AVX-512"
    if m.startswith(("vfmadd", "vfmsub", "vfnmadd", "vfnmsub")):
        return "FMA"
    if m in ABOVE_AVX_SCALAR:
        return "above AVX (BMI/F16C/MOVBE/LZCNT)"
    if m in AVX2_ONLY or m.startswith(("vpbroadcast", "vgather", "vpgather")):
        return "AVX2"
    if m.startswith("vp") and "%ymm" in operands and m not in AVX1_VP_YMM:
        return "AVX2 (256-bit integer)"
    if m in ("vbroadcastss", "vbroadcastsd") and operands.startswith("%xmm"):
        return "AVX2 (register broadcast)"
    if (m.startswith("v") and m not in ("verr", "verw")) or "%ymm" in operands:
        return "AVX"
    if m in SSE42 or m == "crc32":
        return "SSE4.2"
    if m in SSE41 or m.startswith(("pmovsx", "pmovzx")):
        return "SSE4.1"
    if m in SSSE3:
        return "SSSE3"
    if m in SSE3 or m == "fisttp":
        return "SSE3"
    return None


def named(function, name):
    """True when the demangled function is `name` in any namespace (or a clone of it)."""
    return re.search(r"(^|::)" + re.escape(name) + r"(\(|$| \[clone|\.)", function) is not None


def instructions(objdump, obj):
    """(function, mnemonic, operands) of every instruction of the object, names demangled."""
    out = subprocess.run([objdump, "-d", "-C", "--no-show-raw-insn", obj], check=True,
                         capture_output=True, text=True).stdout
    function = "?"
    for line in out.splitlines():
        head = re.match(r"^[0-9a-f]+ <(.+)>:$", line)
        if head:
            function = head.group(1)
            continue
        insn = re.match(r"^\s+[0-9a-f]+:\s+(\S+)\s*(.*)$", line)
        if not insn:
            continue
        mnemonic = insn.group(1)
        # symbol references (<name+off>, demangled names may hold braces) and comments are no operands
        operands = re.sub(r"\s*#.*$", "", re.sub(r"<.*>", "", insn.group(2))).strip()
        if mnemonic in ("rex", "rex.W", "data16", "cs", "ds", "lock", "rep", "repz", "repnz", "notrack",
                        "bnd"):
            parts = operands.split(None, 1)
            if not parts:
                continue
            mnemonic, operands = parts[0], parts[1] if len(parts) > 1 else ""
        yield function, mnemonic, operands


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--level", required=True, choices=sorted(LEVELS))
    parser.add_argument("--base", choices=sorted(LEVELS))
    parser.add_argument("--allow", action="append", default=[], metavar="NAME=EXT[,EXT...]")
    parser.add_argument("--list", action="store_true")
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--stamp", required=True)
    parser.add_argument("objects", nargs="+")
    args = parser.parse_args()
    level = LEVELS[args.level]
    everywhere = LEVELS[args.base or args.level]

    found = []
    rules = []
    for rule in args.allow:
        name, _, exts = rule.partition("=")
        allowed = set()
        for ext in filter(None, exts.split(",")):
            if ext not in EXTENSIONS:
                found.append(f"rule {rule}: unknown extension '{ext}'")
            elif EXTENSIONS[ext] not in level:
                found.append(f"rule {rule}: {ext} lies above {args.level}")
            else:
                allowed.add(EXTENSIONS[ext])
        rules.append((name, allowed))
    if not everywhere <= level:
        found.append(f"base {args.base} lies above {args.level}")

    used = {}
    matched = set()
    for obj in args.objects:
        for function, mnemonic, operands in instructions(args.objdump, obj):
            key = f"{obj}: {function}"
            ext = extension(mnemonic, operands)
            used.setdefault(key, set())
            allowed = set(everywhere)
            for name, extra in rules:
                if named(function, name):
                    matched.add(name)
                    allowed |= extra
            if ext is None:
                continue
            used[key].add(ext)
            if ext not in allowed:
                may = ", ".join(sorted(allowed)) or "nothing above SSE2"
                found.append(f"{key}: '{mnemonic} {operands}' is {ext}; this function may use {may}")
    for name, _ in rules:
        if name not in matched:
            found.append(f"rule for {name}: no such function in the objects")

    if args.list:
        for key in sorted(used):
            print(f"{key}: {', '.join(sorted(used[key])) or 'SSE2'}")
    if found:
        sys.stderr.write("processor copy audit failed:\n  " + "\n  ".join(found[:50]) + "\n")
        return 1
    with open(args.stamp, "w") as stamp:
        stamp.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
