// The generic slots of the vector-operation table: the reference semantics every level's set
// must reproduce, with the edge cases (ties, NaN, phase wrap, packing) that are easy to get wrong.
#include "EngineCodes.h"
#include "VecOps.h"
#include "VecOpsLevels.h"
#include "WlfFFT.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <vector>

namespace
{
constexpr float kPi = 3.14159274f;
// The tests below call generic slots directly, whatever level is selected.
const VecOpTable& gen()
{
    return vecop_generic_table();
}
} // namespace

TEST(VecOpsTable, SelectionFillsTheTableOnceAndKeepsIt)
{
    vecop_select_level(-1);
    const int level = vecop_current_level();
    // The best level the processor supports is selected.
    EXPECT_EQ(level, vecop_supported_level());
    const auto allocBefore = g_vecOps.alloc;
    // Further selections, even one asking for level 6, keep the level and leave the alloc slot
    // unchanged.
    vecop_select_level(-1);
    vecop_select_level(6);
    EXPECT_EQ(vecop_current_level(), level);
    EXPECT_EQ(g_vecOps.alloc, allocBefore);
    // Only level 0 uses the generic wrap_phase; any higher level replaces it.
    EXPECT_EQ(g_vecOps.wrap_phase == gen().wrap_phase, level == 0);
}

TEST(VecOpsTable, ExtremaTiesNaNAndEmptyInput)
{
    struct Case
    {
        std::vector<float> data;
        float max;
        int maxIndex;
        float min;
        int minIndex;
    };
    const float nan = std::numeric_limits<float>::quiet_NaN();
    const Case cases[] = {
        {{1, 3, 3, 2}, 3, 2, 1, 0},       // generic max: the last of equal maxima
        {{2, 1, 1, 3}, 3, 3, 1, 1},       // min: the first of equal minima
        {{nan, 5, nan, -4}, 5, 1, -4, 3}, // a NaN is never taken
        {{}, -1e37f, 0, 1e37f, 0},        // n = 0 reports the start values
    };
    for (const Case& c : cases)
    {
        float value = 0;
        int index = -1;
        // Value and index are overwritten even for n = 0, where the start values -1e37 and 1e37
        // come back with index 0.
        gen().max_index(c.data.data(), &value, &index, static_cast<int>(c.data.size()));
        EXPECT_EQ(value, c.max);
        EXPECT_EQ(index, c.maxIndex);
        gen().min_index(c.data.data(), &value, &index, static_cast<int>(c.data.size()));
        EXPECT_EQ(value, c.min);
        EXPECT_EQ(index, c.minIndex);
    }
}

TEST(VecOpsTable, WrapPhaseLandsInMinusPiToPi)
{
    struct Case
    {
        float in, out;
    };
    // The range is (-pi, pi], so -pi and odd multiples such as 7 pi land on +pi, while 100 - 32 pi
    // comes to about -0.53.
    const Case cases[] = {{0.0f, 0.0f},
                          {kPi, kPi},
                          {-kPi, kPi},
                          {1.5f * kPi, -0.5f * kPi},
                          {-1.5f * kPi, 0.5f * kPi},
                          {7.0f * kPi, kPi},
                          {100.0f, 100.0f - 32.0f * kPi},
                          {-0.25f, -0.25f}};
    for (const Case& c : cases)
    {
        float out = 0;
        gen().wrap_phase(&out, &c.in, 1);
        EXPECT_NEAR(out, c.out, 2e-5f) << "input " << c.in;
        EXPECT_GT(out, -kPi) << "input " << c.in;
        EXPECT_LE(out, kPi) << "input " << c.in;
    }
}

TEST(VecOpsTable, PhaseAndMagnitudeOfPackedBins)
{
    // bins: DC 5, Nyquist 7, bin1 (0,-1), bin2 (0,0), bin3 (-1,-0)
    const float packed[8] = {5.0f, 7.0f, 0.0f, -1.0f, 0.0f, 0.0f, -1.0f, -0.0f};
    float phase[4] = {};
    gen().phase(phase, packed, 4);
    EXPECT_EQ(phase[0], kPi); // always pi, whatever the DC value
    EXPECT_FLOAT_EQ(phase[1], -kPi / 2);
    EXPECT_EQ(phase[2], 0.0f); // a zero bin
    EXPECT_EQ(phase[3], kPi);  // -0 imaginary part stays inside (-pi, pi]
    float magnitude[4] = {};
    const float negativeDc[8] = {-5.0f, 7.0f, 3.0f, -4.0f, 0.0f, 0.0f, -1.0f, 0.0f};
    gen().magnitude(magnitude, negativeDc, 4);
    EXPECT_EQ(magnitude[0], 5.0f); // DC only; the Nyquist value is not used
    // Bin 1 is (3, -4), magnitude 5; bin 3 is (-1, 0), magnitude 1.
    EXPECT_EQ(magnitude[1], 5.0f);
    EXPECT_EQ(magnitude[2], 0.0f);
    EXPECT_EQ(magnitude[3], 1.0f);
}

TEST(VecOpsTable, PackUnpackAndConjugate)
{
    const float re[5] = {10, 11, 12, 13, 14};
    const float im[3] = {21, 22, 23};
    float packed[8] = {};
    // For N = 8, re holds N/2 + 1 = 5 values (DC to Nyquist) and im holds N/2 - 1 = 3. The Nyquist
    // value re[4] goes to slot 1.
    gen().pack_spectrum(packed, re, im, 8);
    const float expected[8] = {10, 14, 11, 21, 12, 22, 13, 23};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(packed[i], expected[i]) << i;
    float re2[5] = {}, im2[3] = {};
    gen().unpack_spectrum(re2, im2, packed, 8);
    for (int i = 0; i < 5; ++i)
        EXPECT_EQ(re2[i], re[i]);
    for (int i = 0; i < 3; ++i)
        EXPECT_EQ(im2[i], im[i]);

    // Conjugation negates only the bins' imaginary parts; DC and Nyquist in slots 0 and 1 keep
    // their sign.
    gen().conjugate_packed(packed, 8);
    const float conjugated[8] = {10, 14, 11, -21, 12, -22, 13, -23};
    for (int i = 0; i < 8; ++i)
        EXPECT_EQ(packed[i], conjugated[i]) << i;
    float small[2] = {1, 2};
    gen().conjugate_packed(small, 2); // N < 4: nothing
    EXPECT_EQ(small[1], 2);
    // Bin k sits at floats 2k and 2k + 1, so bin 3 is at 6 and 7.
    EXPECT_EQ(gen().re_index(3), 6);
    EXPECT_EQ(gen().im_index(3), 7);
}

TEST(VecOpsTable, PackedProductsTreatDcAndNyquistAsReals)
{
    float dst[6] = {2, 3, 1, 2, 0, 1};
    const float src[6] = {5, 7, 3, -1, 2, 2};
    // A count of 3 spans six floats. The DC and Nyquist slots multiply as reals (2*5, 3*7), and
    // the rest as complex values: (1+2i)(3-i) = 5+5i and (0+i)(2+2i) = -2+2i.
    gen().mul_packed(dst, src, 3);
    const float product[6] = {10, 21, 1 * 3 - 2 * -1, 1 * -1 + 2 * 3, 0 * 2 - 1 * 2, 0 * 2 + 1 * 2};
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(dst[i], product[i]) << i;

    float acc[6] = {1, 1, 1, 1, 1, 1};
    const float a[6] = {2, 3, 1, 2, 0, 1};
    // The accumulating form adds exactly that product onto each 1.
    gen().add_product_packed(acc, a, src, 3);
    for (int i = 0; i < 6; ++i)
        EXPECT_EQ(acc[i], 1 + product[i]) << i;
}

TEST(VecOpsTable, ElementWiseAndThresholds)
{
    const float nan = std::numeric_limits<float>::quiet_NaN();
    float data[5] = {-2, 0.5f, nan, 4, 9};
    // Values under 1 become 1; NaN fails the comparison and is left as it is.
    gen().threshold_lt_val(data, 1.0f, 1.0f, 5);
    EXPECT_EQ(data[0], 1.0f);
    EXPECT_EQ(data[1], 1.0f);
    EXPECT_TRUE(std::isnan(data[2])); // NaN stays at the generic level
    // Only values above 5 change: 4 stays and 9 becomes 5.
    gen().threshold_gt_val(data, 5.0f, 5.0f, 5);
    EXPECT_EQ(data[3], 4.0f);
    EXPECT_EQ(data[4], 5.0f);

    float logs[3] = {0.0f, 1.0f, std::exp(2.0f)};
    // Inputs below the floor are raised to it before the log, so 0 gives ln(1e-10) instead of
    // -inf.
    gen().floor_ln(logs, 1e-10f, 1e-10f, 3);
    EXPECT_FLOAT_EQ(logs[0], std::log(1e-10f));
    EXPECT_FLOAT_EQ(logs[1], 0.0f);
    EXPECT_FLOAT_EQ(logs[2], 2.0f);

    float x[4] = {1, -2, 3, -4};
    const float y[4] = {2, 2, 2, 2};
    float out = 0;
    // The dot product with 2s is 2 - 4 + 6 - 8 = -4, and the mean is -2 / 4.
    gen().dot(x, y, &out, 4);
    EXPECT_EQ(out, -4.0f);
    gen().mean(x, &out, 4);
    EXPECT_EQ(out, -0.5f);
    gen().rms(x, &out, 4);
    EXPECT_FLOAT_EQ(out, std::sqrt(30.0f / 4));
    // std_dev divides by n - 1; the deviations from the mean -0.5 are ±1.5 and ±3.5.
    gen().std_dev(x, &out, 4);
    EXPECT_FLOAT_EQ(out, std::sqrt((2.25f + 2.25f + 12.25f + 12.25f) / 3));
    // max_every leaves x = {2, 2, 3, 2}. abs then changes nothing, and add_product adds 2 * 2 to
    // each entry.
    gen().max_every(x, y, 4);
    EXPECT_EQ(x[1], 2.0f);
    EXPECT_EQ(x[2], 3.0f);
    gen().abs(x, 4);
    gen().add_product(x, y, y, 4); // += 4
    EXPECT_EQ(x[0], 6.0f);
    float pairs[4] = {1, 2, 3, 4};
    // The count is in complex values, so pairs[3] becomes 4 + 2.
    gen().complex_add(pairs, y, 2); // 2 complex values = 4 floats
    EXPECT_EQ(pairs[3], 6.0f);
    float angles[2] = {0.0f, kPi / 2};
    float s[2], c[2];
    gen().sin_cos(s, c, angles, 2);
    EXPECT_EQ(s[0], 0.0f);
    EXPECT_EQ(c[0], 1.0f);
    EXPECT_FLOAT_EQ(s[1], 1.0f);
}

TEST(VecOpsTable, ObjectSlots)
{
    vecop_select_level(-1);
    struct Case
    {
        int length, fftSize;
    };
    // The transform size is the power of two at or above twice the length: 4 gives 8, 5 gives 16
    // and 512 gives 1024. Length 1 is rejected.
    for (const Case c : {Case{4, 8}, Case{5, 16}, Case{1, 0}, Case{512, 1024}})
    {
        CwlfCcf_If* ccf = nullptr;
        if (c.length == 1)
        {
            // 2 points is below the smallest FFT (a frame length must be a multiple of 4).
            EXPECT_EQ(vecop_ccf_create(&ccf, 1, 0), kWarpErrArgument);
            EXPECT_EQ(ccf, nullptr);
            continue;
        }
        ASSERT_EQ(vecop_ccf_create(&ccf, c.length, 3), kWarpOk);
        ASSERT_NE(ccf, nullptr);
        EXPECT_EQ(ccf->FftSize(), c.fftSize);
        EXPECT_EQ(ccf->Fft()->FftSize(), c.fftSize);
        EXPECT_EQ(ccf->Mode(), 3);
        // Destroy sets the caller's pointer to null.
        EXPECT_EQ(vecop_destroy(&ccf), kWarpOk);
        EXPECT_EQ(ccf, nullptr);
        EXPECT_EQ(vecop_destroy(&ccf), kWarpErrArgument); // a second destroy does nothing
    }
    CwlfCcf_If* none = nullptr;
    // Zero and negative lengths are rejected like length 1.
    EXPECT_EQ(vecop_ccf_create(&none, 0, 0), kWarpErrArgument);
    EXPECT_EQ(vecop_ccf_create(&none, -3, 0), kWarpErrArgument);

    float* block = vecop_alloc(16);
    ASSERT_NE(block, nullptr);
    // vecop_free sets the pointer to null and accepts a null pointer.
    vecop_free(&block);
    EXPECT_EQ(block, nullptr);
    vecop_free(&block); // null is fine
}
