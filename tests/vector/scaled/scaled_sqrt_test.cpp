// Integer and complex int16 square roots with a scale factor, and the byte lookup: worked cases,
// the negative-input flag, and every length and alignment against the exact reference.
#include "ScaledTestSupport.h"

namespace
{

using namespace scaled_test;

// Expected int16 result for one element: a negative input counts as 0, the reference root at scale
// s is rounded, then saturated to int16. For x = 32767, s = -3 the root 181.02 times 8 is 1448.15,
// giving 1448; for x = 1, s = -16 it is 65536, which saturates to 32767.
std::int16_t rootS16(std::int64_t x, int s)
{
    return scaled_ref::saturate<std::int16_t>(scaled_ref::roundSqrtScaled(x < 0 ? 0 : std::uint64_t(x), s));
}

// Runs `call(src, dst, n)` for n in 1..maxN at every source and destination offset (within a
// 16-byte boundary), with canaries, against `want` per element.
template <typename S, typename D, typename Call, typename Want>
void checkLayouts(const std::vector<S>& src, int maxN, Call call, Want want)
{
    // Every length from 1 to maxN is combined with each source offset that keeps elements whole
    // (0, 2, ..., 14 for int16 sources) and each destination offset from byteOffsets; src must
    // hold at least maxN elements because the first n are copied from it.
    for (int n = 1; n <= maxN; ++n)
        for (std::size_t srcOffset = 0; srcOffset < 16; srcOffset += sizeof(S))
            for (std::size_t offset : byteOffsets(sizeof(D)))
            {
                // The input is copied into a fresh buffer placed at srcOffset, so the kernel reads
                // from that offset rather than from the vector's own storage.
                vec_test::CanaryBuffer in(std::size_t(n) * sizeof(S), srcOffset);
                std::memcpy(in.data(), src.data(), std::size_t(n) * sizeof(S));
                vec_test::CanaryBuffer dst(std::size_t(n) * sizeof(D), offset);
                // The byte buffers are handed over as S and D pointers, so S and D must be the
                // element types the kernel reads and writes.
                call(reinterpret_cast<const S*>(in.data()), reinterpret_cast<D*>(dst.data()), n);
                // Checked before the values: the guard bytes around the n destination elements
                // must still hold their values after the call.
                ASSERT_TRUE(dst.canariesIntact()) << "n=" << n << " offset=" << offset;
                std::vector<D> got(static_cast<std::size_t>(n));
                // Results are copied out with memcpy because the destination may start at an
                // offset that is not aligned for D.
                std::memcpy(got.data(), dst.data(), got.size() * sizeof(D));
                // Both sides are widened to int64 so uint8 values print as numbers and signed and
                // unsigned results compare the same way; want is indexed by element position in
                // src, not by position in the shifted buffer.
                for (int i = 0; i < n; ++i)
                    ASSERT_EQ(std::int64_t(got[std::size_t(i)]), std::int64_t(want(std::size_t(i))))
                        << "n=" << n << " src offset=" << srcOffset << " dst offset=" << offset << " i=" << i;
            }
}

// One worked root: input x, scale s and expected output. x is int64 so the same type serves the
// int16, uint16, int32 and int64 kernels, and want is int32 so it can hold 65535 for the unsigned
// kernel.
struct RootCase
{
    std::int64_t x;
    int s;
    std::int32_t want;
};

// ---- int16 ----------------------------------------------------------------------------------

class VecSqrtS16Scaled : public testing::TestWithParam<Copy<SqrtS16Fn>>
{
};

TEST_P(VecSqrtS16Scaled, WorkedCasesAndNegativeFlag)
{
    // Skips this copy when the processor lacks what it needs; the same line opens every
    // parameterised test here.
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Worked values are round(sqrt(x) * 2^-s) with exact halves to even, then saturated: 9 at s =
    // 1 is 1.5 -> 2, 25 is 2.5 -> 2, 16384 at s = 8 is exactly 0.5 -> 0 while 16385 is just above
    // -> 1, and 32767 at s = -8 is about 46341 -> 32767. INT32_MIN and -40 are scales far past any
    // useful shift.
    const RootCase cases[] = {{0, 0, 0},       {2, 0, 1},         {3, 0, 2},          {32767, 0, 181},
                              {-5, 0, 0},      {9, 1, 2},         {25, 1, 2},         {49, 1, 4},
                              {36, 1, 3},      {32767, -3, 1448}, {32767, -8, 32767}, {16384, 8, 0},
                              {16385, 8, 1},   {32767, 9, 0},     {32767, 40, 0},     {1, -16, 32767},
                              {1, -40, 32767}, {0, -40, 0},       {-32768, -40, 0},   {1, INT32_MIN, 32767}};
    // Every case is tried at each of the 19 positions of one call, so it is checked at every index
    // rather than only the first.
    for (const auto& c : cases)
        for (int pos = 0; pos < 19; ++pos)
        {
            // The filler 4 is non-negative, so the returned flag depends only on the case value;
            // the filler outputs are not checked.
            std::vector<std::int16_t> x(19, 4), out(19);
            x[std::size_t(pos)] = std::int16_t(c.x);
            // The return value must be non-zero exactly when some input is negative, which here
            // means only when c.x < 0.
            const int negative = GetParam().fn(x.data(), out.data(), 19, c.s);
            EXPECT_EQ(negative != 0, c.x < 0) << c.x << " s=" << c.s;
            ASSERT_EQ(out[std::size_t(pos)], c.want) << c.x << " s=" << c.s << " pos=" << pos;
        }
}

TEST_P(VecSqrtS16Scaled, EveryLengthAndAlignment)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    std::vector<std::int16_t> x;
    // Twenty inputs i*i*83 - 5000 run from -5000 (i = 0) to 24963 (i = 19); the first eight are
    // negative, so each call mixes both signs.
    for (int i = 0; i < 20; ++i)
        x.push_back(std::int16_t(i * i * 83 - 5000));
    // At s = -9 the larger roots saturate (sqrt(24963) * 512 is about 80900), while at -4 and
    // above they stay inside int16.
    for (int s : {-9, -4, -3, 0, 1, 5})
        checkLayouts<std::int16_t, std::int16_t>(
            x, 20, [&](const std::int16_t* a, std::int16_t* o, int n) { GetParam().fn(a, o, n, s); },
            [&](std::size_t i) { return rootS16(x[i], s); });
}

TEST_P(VecSqrtS16Scaled, InPlace)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Source and destination are the same buffer, so each element must be read before its slot is
    // written; -1 makes the flag non-zero and gives 0.
    std::vector<std::int16_t> x = {9, 25, -1, 49, 36, 4, 16, 100, 1, 0, 32767};
    EXPECT_NE(GetParam().fn(x.data(), x.data(), int(x.size()), 1), 0);
    // At s = 1, 32767 gives 181.02 / 2 = 90.51 -> 91, 1 gives exactly 0.5 -> 0 and 4 gives 1.
    EXPECT_EQ(x, (std::vector<std::int16_t>{2, 2, 0, 4, 3, 1, 2, 5, 0, 0, 91}));
}

// Runs every test of the suite once per entry in sqrtS16Copies, each named by CopyName.
INSTANTIATE_TEST_SUITE_P(Copies, VecSqrtS16Scaled, testing::ValuesIn(sqrtS16Copies), vec_test::CopyName());

// ---- uint16 ---------------------------------------------------------------------------------

class VecSqrtU16Scaled : public testing::TestWithParam<Copy<SqrtU16Fn>>
{
};

TEST_P(VecSqrtU16Scaled, WorkedCasesAndLayouts)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // 65535 at s = 0 is 255.998 -> 256, at s = -3 it is 2047.98 -> 2048, and 256 at s = -7 is
    // exactly 16 * 128 = 2048; scales -8 and -9 saturate at 65535, and 3 at s = 1 is 0.87 -> 1.
    const RootCase cases[] = {{65535, 0, 256}, {65535, -8, 65535}, {65535, -9, 65535}, {65534, -8, 65535},
                              {65535, 9, 0},   {1, -16, 65535},    {0, -16, 0},        {65535, -3, 2048},
                              {256, -7, 2048}, {3, 1, 1},          {9, 1, 2}};
    for (const auto& c : cases)
        for (int pos = 0; pos < 13; ++pos)
        {
            std::vector<std::uint16_t> x(13, 4), out(13);
            x[std::size_t(pos)] = std::uint16_t(c.x);
            // The unsigned kernel has no negative inputs, so its return value is not checked.
            GetParam().fn(x.data(), out.data(), 13, c.s);
            ASSERT_EQ(out[std::size_t(pos)], c.want) << c.x << " s=" << c.s << " pos=" << pos;
        }
    std::vector<std::uint16_t> x;
    // Inputs i*i*163 + i reach 58862 at i = 19, past the int16 range, so the upper half of uint16
    // is covered.
    for (int i = 0; i < 20; ++i)
        x.push_back(std::uint16_t(i * i * 163 + i));
    // At s = -9 the largest roots saturate (sqrt(58862) * 512 is about 124200), while at -8 they
    // stay below 65535.
    for (int s : {-9, -8, -3, 0, 2})
        checkLayouts<std::uint16_t, std::uint16_t>(
            x, 20, [&](const std::uint16_t* a, std::uint16_t* o, int n) { GetParam().fn(a, o, n, s); },
            [&](std::size_t i)
            { return scaled_ref::saturate<std::uint16_t>(scaled_ref::roundSqrtScaled(x[i], s)); });
}

INSTANTIATE_TEST_SUITE_P(Copies, VecSqrtU16Scaled, testing::ValuesIn(sqrtU16Copies), vec_test::CopyName());

// ---- int32 and int64 sources ----------------------------------------------------------------

class VecSqrtS32S16Scaled : public testing::TestWithParam<Copy<SqrtS32Fn>>
{
};

TEST_P(VecSqrtS32S16Scaled, WorkedCasesAndLayouts)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // sqrt(INT32_MAX) is about 46341, above int16, so it saturates at s = 0; 32767^2 = 1073676289
    // is the largest exact fit; 2^30 at s = 16 is exactly 0.5 -> 0 and one more rounds up to 1;
    // INT32_MIN gives 0 and sets the flag.
    const RootCase cases[] = {
        {INT32_MAX, 0, 32767}, {32767LL * 32767, 0, 32767}, {1 << 30, 16, 0}, {(1 << 30) + 1, 16, 1},
        {INT32_MAX, 17, 0},    {INT32_MAX, 100, 0},         {-1, 0, 0},       {INT32_MIN, -3, 0},
        {1, -14, 16384},       {1073676289, 0, 32767},      {3, -20, 32767}};
    for (const auto& c : cases)
        for (int pos = 0; pos < 11; ++pos)
        {
            std::vector<std::int32_t> x(11, 4);
            std::vector<std::int16_t> out(11);
            x[std::size_t(pos)] = std::int32_t(c.x);
            EXPECT_EQ(GetParam().fn(x.data(), out.data(), 11, c.s) != 0, c.x < 0);
            ASSERT_EQ(out[std::size_t(pos)], c.want) << c.x << " s=" << c.s << " pos=" << pos;
        }
    std::vector<std::int32_t> x;
    // The values run from -7 at i = 0 to 1805003964 at i = 19, all inside int32.
    for (int i = 0; i < 20; ++i)
        x.push_back(std::int32_t(std::int64_t(i) * i * 5000011 - 7));
    // At s = 16 the largest root (about 42485) becomes 0.65 -> 1; at s = -8 every positive input
    // saturates.
    for (int s : {-8, -1, 0, 1, 16})
        checkLayouts<std::int32_t, std::int16_t>(
            x, 20, [&](const std::int32_t* a, std::int16_t* o, int n) { GetParam().fn(a, o, n, s); },
            [&](std::size_t i) { return rootS16(x[i], s); });
}

INSTANTIATE_TEST_SUITE_P(Copies, VecSqrtS32S16Scaled, testing::ValuesIn(sqrtS32Copies), vec_test::CopyName());

class VecSqrtS64S16Scaled : public testing::TestWithParam<Copy<SqrtS64Fn>>
{
};

TEST_P(VecSqrtS64S16Scaled, WorkedCasesAndLayouts)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // 2^62 at s = 32 is exactly 0.5 -> 0 and 2^62 + 1 rounds to 1; 32767^2 - 1 and - 2 still round
    // to 32767, while 1073642289 lies below 32766.5^2 = 1073643522.25 and gives 32766.
    const RootCase cases[] = {{1LL << 32, 0, 32767},  {1LL << 40, 16, 16},    {(1LL << 62) + 1, 32, 1},
                              {1LL << 62, 32, 0},     {INT64_MAX, 33, 0},     {-5, 0, 0},
                              {INT64_MIN, -20, 0},    {INT64_MAX, -9, 32767}, {1073676288, 0, 32767},
                              {1073676287, 0, 32767}, {1073642289, 0, 32766}, {1, -9, 512}};
    for (const auto& c : cases)
        for (int pos = 0; pos < 11; ++pos)
        {
            std::vector<std::int64_t> x(11, 4);
            std::vector<std::int16_t> out(11);
            x[std::size_t(pos)] = c.x;
            EXPECT_EQ(GetParam().fn(x.data(), out.data(), 11, c.s) != 0, c.x < 0);
            ASSERT_EQ(out[std::size_t(pos)], c.want) << c.x << " s=" << c.s << " pos=" << pos;
        }
    std::vector<std::int64_t> x;
    // Cubic growth spreads the inputs up to about 4.8e15 at i = 19; i = 0 gives -3, so every call
    // sets the flag.
    for (int i = 0; i < 20; ++i)
        x.push_back(std::int64_t(i) * i * i * 700000000001LL - 3);
    // The scales take the roots from saturation at -9 (about 6.9e7 times 512) down to 0 at 32.
    for (int s : {-9, -1, 0, 1, 16, 32})
        checkLayouts<std::int64_t, std::int16_t>(
            x, 20, [&](const std::int64_t* a, std::int16_t* o, int n) { GetParam().fn(a, o, n, s); },
            [&](std::size_t i) { return rootS16(x[i], s); });
}

INSTANTIATE_TEST_SUITE_P(Copies, VecSqrtS64S16Scaled, testing::ValuesIn(sqrtS64Copies), vec_test::CopyName());

// ---- byte lookup ----------------------------------------------------------------------------

class VecLookupU8 : public testing::TestWithParam<Copy<LookupFn>>
{
};

TEST_P(VecLookupU8, MapsEveryByteAtEveryAlignment)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // The table reverses bytes, table[i] = 255 - i, so a lookup at any other index gives a
    // different value.
    std::uint8_t table[256];
    for (int i = 0; i < 256; ++i)
        table[i] = std::uint8_t(255 - i);
    std::vector<std::uint8_t> x;
    // i*7 is truncated to a byte; 7 is odd, so the 256 entries are a permutation of every byte
    // value.
    for (int i = 0; i < 256; ++i)
        x.push_back(std::uint8_t(i * 7));
    const std::uint8_t one = 200;
    std::uint8_t mapped = 0;
    // One element alone: 200 maps to 255 - 200 = 55.
    GetParam().fn(&one, &mapped, 1, table);
    EXPECT_EQ(mapped, 55);
    // Layouts are checked only up to 11 elements; the full 256-entry pass below runs once in
    // place, where each output must be the entry of the byte it replaced.
    checkLayouts<std::uint8_t, std::uint8_t>(
        x, 11, [&](const std::uint8_t* a, std::uint8_t* o, int n) { GetParam().fn(a, o, n, table); },
        [&](std::size_t i) { return table[x[i]]; });
    GetParam().fn(x.data(), x.data(), 256, table);
    // 255 - uint8(i*7) is computed as int and equals table[x[i]] from before the overwrite.
    for (int i = 0; i < 256; ++i)
        ASSERT_EQ(x[std::size_t(i)], 255 - std::uint8_t(i * 7));
}

INSTANTIATE_TEST_SUITE_P(Copies, VecLookupU8, testing::ValuesIn(lookupCopies), vec_test::CopyName());

// ---- complex int16 --------------------------------------------------------------------------

struct ComplexRootCase
{
    // Input parts re and im, scale s, and the expected root parts wre and wim.
    std::int16_t re, im;
    int s;
    std::int16_t wre, wim;
};

// Principal roots at s = 0: (2 + i)^2 = 3 + 4i and (2 + 3i)^2 = -5 + 12i. The real part is never
// negative, a negative real with zero imaginary part gives a root on the positive imaginary axis
// (-4 -> 2i, -32768 -> 181i), and the imaginary part takes the input's sign, as 0 - 2i -> 1 - i
// shows.
const ComplexRootCase complexRootCases[] = {{3, 4, 0, 2, 1},        {-5, 12, 0, 2, 3},
                                            {0, 2, 0, 1, 1},        {0, -2, 0, 1, -1},
                                            {-4, 0, 0, 0, 2},       {4, 0, 0, 2, 0},
                                            {0, 0, 0, 0, 0},        {32767, 0, 0, 181, 0},
                                            {-32768, 0, 0, 0, 181}, {-32768, -32768, 0, 82, -199}};

class VecSqrtCs16 : public testing::TestWithParam<Copy<SqrtCs16Fn>>
{
};

TEST_P(VecSqrtCs16, WorkedCasesAtEveryLayout)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    std::vector<std::int32_t> packed;
    // Each complex value is packed into one int32 so checkLayouts treats it as a single element
    // and no offset splits a pair.
    for (const auto& c : complexRootCases)
        packed.push_back(std::int32_t(packComplex(c.re, c.im)));
    checkLayouts<std::int32_t, std::int32_t>(
        packed, int(packed.size()),
        [&](const std::int32_t* a, std::int32_t* o, int n)
        { GetParam().fn(reinterpret_cast<const std::int16_t*>(a), reinterpret_cast<std::int16_t*>(o), n); },
        [&](std::size_t i)
        { return std::int32_t(packComplex(complexRootCases[i].wre, complexRootCases[i].wim)); });
}

INSTANTIATE_TEST_SUITE_P(Copies, VecSqrtCs16, testing::ValuesIn(sqrtCs16Copies), vec_test::CopyName());

class VecSqrtCs16Scaled : public testing::TestWithParam<Copy<SqrtCs16ScaledFn>>
{
};

TEST_P(VecSqrtCs16Scaled, WorkedCasesAtEveryLayout)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    std::vector<ComplexRootCase> cases(std::begin(complexRootCases), std::end(complexRootCases));
    // At s = 1, 1 is 0.5 -> 0, 9 is 1.5 -> 2 and 25 is 2.5 -> 2; 0 - 32768i has root 128 - 128i,
    // which at s = -24 saturates both parts, the imaginary one to -32768; scales 40, 511 and -511
    // send every part to 0 or to saturation.
    const ComplexRootCase scaled[] = {{1, 0, 1, 0, 0},          {9, 0, 1, 2, 0},
                                      {25, 0, 1, 2, 0},         {4, 0, 1, 1, 0},
                                      {32767, 0, -8, 32767, 0}, {0, -32768, -24, 32767, -32768},
                                      {32767, 32767, 9, 0, 0},  {-32768, -32768, 40, 0, 0},
                                      {5, -3, 511, 0, 0},       {5, -3, -511, 32767, -32768}};
    cases.insert(cases.end(), std::begin(scaled), std::end(scaled));
    // Cases are batched by scale for the layout checks; cases whose scale is not in this list (40,
    // 511 and -511) are not batched.
    for (int s : {-24, -8, 0, 1, 9})
    {
        std::vector<std::int32_t> packed;
        std::vector<std::int32_t> want;
        for (const auto& c : cases)
            if (c.s == s || (s == 0 && c.s == 0))
            {
                packed.push_back(std::int32_t(packComplex(c.re, c.im)));
                want.push_back(std::int32_t(packComplex(c.wre, c.wim)));
            }
        if (packed.empty())
            continue;
        checkLayouts<std::int32_t, std::int32_t>(
            packed, int(packed.size()),
            [&](const std::int32_t* a, std::int32_t* o, int n) {
                GetParam().fn(reinterpret_cast<const std::int16_t*>(a), reinterpret_cast<std::int16_t*>(o), n,
                              s);
            },
            [&](std::size_t i) { return want[i]; });
    }
    // Each scaled case also runs alone with n = 1, the only place the scales 40, 511 and -511 are
    // exercised.
    for (const auto& c : scaled)
    {
        std::int16_t in[2] = {c.re, c.im}, out[2];
        GetParam().fn(in, out, 1, c.s);
        EXPECT_EQ(out[0], c.wre) << c.re << "," << c.im << " s=" << c.s;
        EXPECT_EQ(out[1], c.wim) << c.re << "," << c.im << " s=" << c.s;
    }
}

TEST_P(VecSqrtCs16Scaled, ScaleZeroMatchesTheUnscaledRoot)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Real parts -300..296 in steps of 7 (86 values) against imaginary parts at both int16 ends,
    // small values and zero: 602 complex inputs.
    std::vector<std::int16_t> in;
    for (int re = -300; re <= 300; re += 7)
        for (int im : {-32768, -1000, -3, 0, 2, 77, 32767})
        {
            in.push_back(std::int16_t(re));
            in.push_back(std::int16_t(im));
        }
    std::vector<std::int16_t> a(in.size()), b(in.size());
    // At s = 0 the scaled kernel must match the unscaled SSE3 kernel exactly; the counts are
    // complex values, half the int16 length.
    GetParam().fn(in.data(), a.data(), int(in.size() / 2), 0);
    vec_sqrt_cs16_sse3(in.data(), b.data(), int(in.size() / 2));
    EXPECT_EQ(a, b);
}

INSTANTIATE_TEST_SUITE_P(Copies, VecSqrtCs16Scaled, testing::ValuesIn(sqrtCs16ScaledCopies),
                         vec_test::CopyName());

// The shared reference itself: exact halves go to even, and the complex root's imaginary part
// saturates only after its sign is applied.
TEST(ScaledReference, RoundsExactHalvesToEvenAndSaturatesLast)
{
    // 5/2, 7/2 and -5/2 are exact halves and go to the even neighbour: 2, 4 and -2.
    EXPECT_EQ(scaled_ref::roundScaledQuotient(5, 2, 0), 2);
    EXPECT_EQ(scaled_ref::roundScaledQuotient(7, 2, 0), 4);
    EXPECT_EQ(scaled_ref::roundScaledQuotient(-5, 2, 0), -2);
    // 3/1 at s = 1 is 1.5 -> 2; -32768 / -1 at s = 16 is 32768 / 65536 = 0.5 -> 0.
    EXPECT_EQ(scaled_ref::roundScaledQuotient(3, 1, 1), 2);
    EXPECT_EQ(scaled_ref::roundScaledQuotient(-32768, -1, 16), 0);
    // -3 at s = 1 is -1.5, whose even neighbour is -2.
    EXPECT_EQ(scaled_ref::roundScaled(-3, 1), -2);
    // A zero divisor saturates by the dividend's sign: 1/0 is 255 for uint8 and -1/0 is -32768 for
    // int16.
    EXPECT_EQ(scaled_ref::divScaled<std::uint8_t>(1, 0, 0), 255);
    EXPECT_EQ(scaled_ref::divScaled<std::int16_t>(-1, 0, 5), -32768);
    // sqrt(16384) / 256 is exactly 0.5 -> 0; sqrt(36) / 2 is 3.
    EXPECT_EQ(scaled_ref::roundSqrtScaled(16384, 8), 0);
    EXPECT_EQ(scaled_ref::roundSqrtScaled(36, 1), 3);
    // 0 - 32768i has root 128 - 128i; times 2^24 both parts saturate, the imaginary one downward,
    // since the sign is applied before saturating.
    const auto r = scaled_ref::complexSqrtScaled(0, -32768, -24);
    EXPECT_EQ(r.re, 32767);
    EXPECT_EQ(r.im, -32768);
    // Exactly 0.5 goes to the even 0.
    const auto h = scaled_ref::complexSqrtScaled(1, 0, 1); // one half
    EXPECT_EQ(h.re, 0);
}

} // namespace
