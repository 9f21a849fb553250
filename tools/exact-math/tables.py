#!/usr/bin/env python3
# Writes src/processor/model/ExactMathTables.inc: the constants and tables of the exact maths
# (processor/model/ExactMath.h), each value rounded from 1600-bit arithmetic. A value written as a
# pair is hi + lo: hi the value rounded to a double, lo the rest rounded to a double. Where a
# table also holds hi split into two halves of 26 bits, they are those that the code's split()
# makes (Python's floats round as the code's doubles do).
# Run from the checkout: python3 tools/exact-math/tables.py (needs mpmath).
import sys
from mpmath import mp, mpf, pi, log, sin, power, floor, nint

mp.prec = 1600


def rounded(v, bits=53):
    """v rounded to nearest with the given number of significant bits, as a Python float."""
    v = mpf(v)
    if v == 0:
        return 0.0
    e = int(mp.floor(mp.log(abs(v), 2)))
    scale = mpf(2) ** (bits - 1 - e)
    return float(nint(v * scale) / scale)


def pair(v):
    hi = rounded(v)
    return hi, rounded(mpf(v) - hi)


def split(a):
    c = 134217729.0 * a
    hi = c - (c - a)
    return hi, a - hi


def hexed(v):
    return float(v).hex()


out = []
w = out.append
w("// Made by tools/exact-math/tables.py; do not edit.")
w("")

# sin and cos: x = k pi / 256 + r; for |x| < 2^12, |k| < 2^19 and k times the first part is exact
step = pi / 256
p1 = rounded(step, 34)
p2 = rounded(step - p1)
w("constexpr double kStepsPerRadian = %s;   // 256 / pi" % hexed(rounded(256 / pi)))
w("constexpr double kStep1 = %s, kStep2 = %s;   // pi / 256 in two parts" % (hexed(p1), hexed(p2)))
# for |x| < 2^22, |k| < 2^29: three parts, the first two of 24 bits
q1 = rounded(step, 24)
q2 = rounded(step - q1, 24)
q3 = rounded(step - q1 - q2)
w("constexpr double kStepA = %s, kStepB = %s, kStepC = %s;   // pi / 256 in three parts" % (hexed(q1), hexed(q2), hexed(q3)))
hi, lo = pair(step)
w("constexpr double kStepHi = %s, kStepLo = %s;" % (hexed(hi), hexed(lo)))
w("// sin(j pi / 256) for j = 0 .. 511, the whole period: hi, lo, and hi split")
w("constexpr double kSin[512][4] = {")
exact = {0: 0.0, 128: 1.0, 256: 0.0, 384: -1.0}
for j in range(512):
    hi, lo = (exact[j], 0.0) if j in exact else pair(sin(j * pi / 256))
    h, t = split(hi)
    w("    { %s, %s, %s, %s }," % (hexed(hi), hexed(lo), hexed(h), hexed(t)))
w("};")
# 1 / pi, 64 bits a word from the first bit after the binary point
words = []
rest = 1 / pi
for i in range(22):
    rest *= mpf(2) ** 64
    d = int(floor(rest))
    words.append(d)
    rest -= d
w("// the bits of 1 / pi after the binary point")
w("constexpr uint64_t kInversePi[22] = {")
for i in range(0, 22, 4):
    w("    " + " ".join("0x%016xull," % d for d in words[i:i + 4]))
w("};")
w("")

# exp: x = k ln2 / 256 + r, |k| < 2^19, so k times the first part is exact in 34 bits
ln2 = log(2)
l1 = rounded(ln2 / 256, 34)
l2 = rounded(ln2 / 256 - l1)
w("constexpr double kStepsPerLn2 = %s;   // 256 / ln 2" % hexed(rounded(256 / ln2)))
w("constexpr double kLn2Step1 = %s, kLn2Step2 = %s;   // ln 2 / 256 in two parts" % (hexed(l1), hexed(l2)))
w("// 2^(j / 256) for j = 0 .. 255: hi, lo, and hi split")
w("constexpr double kExp2[256][4] = {")
for j in range(256):
    hi, lo = pair(power(2, mpf(j) / 256))
    h, t = split(hi)
    w("    { %s, %s, %s, %s }," % (hexed(hi), hexed(lo), hexed(h), hexed(t)))
w("};")
w("")

# log: m in [1, 1.375) or [0.6875, 1) by the top seven bits of its mantissa; r = m c - 1
w("constexpr double kLn2Hi = %s, kLn2Lo = %s;   // ln 2, hi with 42 bits" % (hexed(rounded(ln2, 42)), hexed(rounded(ln2 - rounded(ln2, 42)))))
hi, lo = pair(1 / ln2)
w("constexpr double kInvLn2Hi = %s, kInvLn2Lo = %s;" % (hexed(hi), hexed(lo)))
hi, lo = pair(1 / log(10))
w("constexpr double kInvLn10Hi = %s, kInvLn10Lo = %s;" % (hexed(hi), hexed(lo)))
hi, lo = pair(log(10))
w("constexpr double kLn10Hi = %s, kLn10Lo = %s;" % (hexed(hi), hexed(lo)))
w("// for the top mantissa bits i: c, 1 / the middle of the interval rounded to 26 bits (1 beside 1),")
w("// so that m c is exact in two products; then -log(c) as hi + lo")
w("constexpr double kLog[128][3] = {")
for i in range(128):
    lo_edge = 1 + mpf(i) / 128
    hi_edge = 1 + mpf(i + 1) / 128
    if i >= 48:
        lo_edge /= 2
        hi_edge /= 2
    c = 1.0 if i in (0, 127) else rounded(2 / (lo_edge + hi_edge), 26)
    t_hi, t_lo = pair(-log(mpf(c))) if c != 1.0 else (0.0, 0.0)
    w("    { %s, %s, %s }," % (hexed(c), hexed(t_hi), hexed(t_lo)))
w("};")

path = sys.argv[1] if len(sys.argv) > 1 else "src/processor/model/ExactMathTables.inc"
with open(path, "w") as f:
    f.write("\n".join(out) + "\n")
