#!/usr/bin/env python3
"""Fails when a processor copy's object code holds an instruction above the copy's level.

Usage: tls_audit_copy.py --level avx|sse42|sse3|sse2 --objdump <objdump> --stamp <file> <objects...>

The compiler flags already keep the copies at their level; this catches what flags cannot:
a header or intrinsic that slips a wider encoding in, a function attribute, inline assembly.
"""
import argparse
import re
import subprocess
import sys

LEVELS = {"sse2": 0, "sse3": 1, "sse42": 2, "avx": 3}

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


def base(mnemonic):
    """Strips AT&T operand-size suffixes where they hide the instruction's name."""
    for prefix in ("crc32", "fisttp", "popcnt", "lzcnt", "movbe", "andn", "bextr", "blsi", "blsmsk",
                   "blsr", "bzhi", "pdep", "pext", "sarx", "shlx", "shrx", "rorx", "mulx"):
        # Only a size suffix may follow: andnps is SSE's ANDNPS, not BMI's ANDN; pextrd not PEXT.
        if mnemonic.startswith(prefix) and mnemonic[len(prefix):] in ("", "b", "w", "l", "q", "s", "ll"):
            return prefix
    return mnemonic


def violation(level, mnemonic, operands):
    m = base(mnemonic)
    if "%zmm" in operands or re.search(r"%k[0-7]\b", operands) or "{" in operands:
        return "AVX-512"
    if m.startswith(("vfmadd", "vfmsub", "vfnmadd", "vfnmsub")):
        return "FMA"
    if m in ABOVE_AVX_SCALAR:
        return "above AVX (BMI/F16C/MOVBE/LZCNT)"
    if level >= LEVELS["avx"]:
        if m in AVX2_ONLY or m.startswith(("vpbroadcast", "vgather", "vpgather")):
            return "AVX2"
        if m.startswith("vp") and "%ymm" in operands and m not in AVX1_VP_YMM:
            return "AVX2 (256-bit integer)"
        if m in ("vbroadcastss", "vbroadcastsd") and operands.startswith("%xmm"):
            return "AVX2 (register broadcast)"
        return None
    if (m.startswith("v") and m not in ("verr", "verw")) or "%ymm" in operands:
        return "AVX"
    if m in SSE42 or m == "crc32":
        return "SSE4.2"
    if level >= LEVELS["sse42"]:
        return None
    if m in SSE41 or m.startswith(("pmovsx", "pmovzx")):
        return "SSE4.1"
    if m in SSSE3:
        return "SSSE3"
    if level >= LEVELS["sse3"]:
        return None
    if m in SSE3 or m == "fisttp":
        return "SSE3"
    return None


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("--level", required=True, choices=sorted(LEVELS))
    parser.add_argument("--objdump", required=True)
    parser.add_argument("--stamp", required=True)
    parser.add_argument("objects", nargs="+")
    args = parser.parse_args()
    level = LEVELS[args.level]

    found = []
    for obj in args.objects:
        out = subprocess.run([args.objdump, "-d", "--no-show-raw-insn", obj], check=True,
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
            mnemonic, operands = insn.group(1), insn.group(2)
            if mnemonic in ("rex", "rex.W", "data16", "cs", "ds", "lock", "rep", "repz", "repnz", "notrack",
                            "bnd"):
                parts = operands.split(None, 1)
                if not parts:
                    continue
                mnemonic, operands = parts[0], parts[1] if len(parts) > 1 else ""
            why = violation(level, mnemonic, operands)
            if why:
                found.append(f"{obj}: {function}: '{mnemonic} {operands}' is {why}, above {args.level}")

    if found:
        sys.stderr.write("processor copy audit failed:\n  " + "\n  ".join(found[:50]) + "\n")
        return 1
    with open(args.stamp, "w") as stamp:
        stamp.write("ok\n")
    return 0


if __name__ == "__main__":
    sys.exit(main())
