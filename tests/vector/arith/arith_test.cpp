// Element-wise arithmetic, absolute value and thresholds: every copy against a scalar reference
// bit for bit, at every length that crosses a loop boundary and every alignment, with special
// values at the head, in the middle and in the tail, under the default and the flush-to-zero /
// denormals-are-zero environment.
#include "ArithTestSupport.h"

#include "vec_arith.h"

#include <climits>
#include <functional>

using namespace arith_test;
using vec_test::Copy;
using vec_test::CopyName;

namespace
{
// One in-place element operation of one copy: srcDst[i] = reference(a[i], b[i], srcDst[i]).
struct ElementOp
{
    // Used as the test-name suffix by opName and in the skip message of VEC_SKIP_IF_UNSUPPORTED,
    // so it must be a valid test-name part. The threshold entries point into the static names
    // vector in elementOps.
    const char* name;
    // Read by VEC_SKIP_IF_UNSUPPORTED, which only needs a `name` and a `needs` member, so
    // ElementOp works with the macro just as Copy does.
    VecCpuFeature needs;
    // Sets how far ArgumentErrorsWriteNothing walks its null pointer (srcDst, then a, then b).
    // SourceEqualToDestinationIsAllowed skips ops where it is 0.
    int sources; // how many of a, b it reads
    // All ops share one signature. The wrapping lambdas drop the pointers a kernel does not take,
    // so one test body drives constant, vector, product, abs and threshold kernels alike.
    std::function<VecStatus(const float* a, const float* b, float* srcDst, int n)> run;
    // Gets the original a[i], b[i] and srcDst[i] values and returns the expected new srcDst[i].
    std::function<float(float a, float b, float d)> reference;
    bool exactNaNBits; // selections and sign masks keep NaN bits; arithmetic only promises a NaN
};

// Clears only the sign bit, so NaN payloads and the signalling bit survive. For example negQnan
// 0xFFC00789 becomes 0x7FC00789, which the abs entries check exactly.
float scalarAbs(float x)
{
    return fromBits(bits(x) & 0x7FFFFFFFu);
}

// Reference for srcDst[i] = srcDst[i] + a[i] * b[i]. It is used both as the registry reference and
// directly by the product tests below.
float addProductReference(float a, float b, float d)
{
    const float product = a * b; // rounded before the addition
    return d + product;
}

// Keeps x only when level <= x. Any comparison with NaN is false, so a NaN element or a NaN level
// yields `value`. With level 0 and x = -0.0, 0 <= -0 holds and -0.0 is kept.
float lowerThreshold(float x, float level, float value)
{
    return level <= x ? x : value;
}

// Replaces x only when x exceeds level, so a NaN element or a NaN level leaves x unchanged. With
// level +inf nothing is replaced, not even +inf itself.
float upperThreshold(float x, float level, float value)
{
    return level < x ? value : x;
}

using vec_test::needsAvx;
using vec_test::needsSse3;
using vec_test::needsSse42;

// Wraps a (constant, srcDst, n) kernel. The reference is called as ref(d, c), so mul with c =
// -0.75 expects d * -0.75. With sources = 0, only a null srcDst is tried in the argument test.
template <VecStatus (*fn)(float, float*, int)>
ElementOp constOp(const char* name, VecCpuFeature needs, float c, float (*ref)(float, float))
{
    return {name,
            needs,
            0,
            [c](const float*, const float*, float* d, int n) { return fn(c, d, n); },
            [c, ref](float, float, float d) { return ref(d, c); },
            false};
}

// Wraps a kernel that reads one vector. The reference is ref(d, a), so the sub entries expect
// srcDst[i] - a[i], with the destination element on the left.
template <VecStatus (*fn)(const float*, float*, int)>
ElementOp vectorOp(const char* name, VecCpuFeature needs, float (*ref)(float, float))
{
    return {name,
            needs,
            1,
            [](const float* a, const float*, float* d, int n) { return fn(a, d, n); },
            [ref](float a, float, float d) { return ref(d, a); },
            false};
}

template <VecStatus (*fn)(float*, int, float, float)>
ElementOp thresholdOp(const char* name, VecCpuFeature needs, float level, float value,
                      float (*ref)(float, float, float))
{
    return {name,
            needs,
            0,
            [level, value](const float*, const float*, float* d, int n) { return fn(d, n, level, value); },
            [level, value, ref](float, float, float d) { return ref(d, level, value); },
            true};
}

float add(float x, float y)
{
    return x + y;
}
float sub(float x, float y)
{
    return x - y;
}
float mul(float x, float y)
{
    return x * y;
}

// Builds the parameter list: 20 fixed entries, then 5 settings × 3 copies × 2 directions = 30
// threshold entries. The constant entries include a NaN addend and a huge factor (3e38) that
// pushes large elements to infinity.
std::vector<ElementOp> elementOps()
{
    std::vector<ElementOp> ops = {
        constOp<&vec_add_const_avx>("add_const_avx", needsAvx, 1.25f, add),
        constOp<&vec_add_const_sse42>("add_const_sse42", needsSse42, 1.25f, add),
        constOp<&vec_add_const_avx>("add_const_nan_avx", needsAvx, qnan, add),
        constOp<&vec_add_const_sse42>("add_const_nan_sse42", needsSse42, qnan, add),
        constOp<&vec_mul_const_avx>("mul_const_avx", needsAvx, -0.75f, mul),
        constOp<&vec_mul_const_sse42>("mul_const_sse42", needsSse42, -0.75f, mul),
        constOp<&vec_mul_const_sse3>("mul_const_sse3", needsSse3, -0.75f, mul),
        constOp<&vec_mul_const_avx>("mul_const_huge_avx", needsAvx, 3e38f, mul),
        constOp<&vec_mul_const_sse3>("mul_const_huge_sse3", needsSse3, 3e38f, mul),
        vectorOp<&vec_add_avx>("add_avx", needsAvx, add),
        vectorOp<&vec_add_sse42>("add_sse42", needsSse42, add),
        vectorOp<&vec_sub_avx>("sub_avx", needsAvx, sub),
        vectorOp<&vec_sub_sse42>("sub_sse42", needsSse42, sub),
        vectorOp<&vec_mul_avx>("mul_avx", needsAvx, mul),
        vectorOp<&vec_mul_sse42>("mul_sse42", needsSse42, mul),
        {"add_product_avx", needsAvx, 2, &vec_add_product_avx, addProductReference, false},
        {"add_product_sse42", needsSse42, 2, &vec_add_product_sse42, addProductReference, false},
        {"abs_avx", needsAvx, 0,
         [](const float*, const float*, float* d, int n) { return vec_abs_avx(d, n); },
         [](float, float, float d) { return scalarAbs(d); }, true},
        {"abs_sse42", needsSse42, 0,
         [](const float*, const float*, float* d, int n) { return vec_abs_sse42(d, n); },
         [](float, float, float d) { return scalarAbs(d); }, true},
        {"abs_sse3", needsSse3, 0,
         [](const float*, const float*, float* d, int n) { return vec_abs_sse3(d, n); },
         [](float, float, float d) { return scalarAbs(d); }, true},
    };
    // Thresholds: the engine's floor (level = value), a NaN level, a +0 level, a NaN value.
    struct Setting
    {
        const char* tag;
        float level, value;
    };
    // floor keeps small positives and replaces the rest. nanlevel makes every lt result 2.0 and
    // every gt result the input. zero tests ±0 at the level. nanvalue writes negQnan, whose bits
    // are checked exactly. inf replaces everything below infinity in lt and nothing in gt.
    const Setting settings[] = {{"floor", 1e-6f, 1e-6f},
                                {"nanlevel", qnan, 2.0f},
                                {"zero", 0.0f, 7.0f},
                                {"nanvalue", 1.0f, negQnan},
                                {"inf", inf, 3.0f}};
    // Each registered op holds a c_str() pointer into this vector. reserve(64) covers the 30 names
    // pushed below, so no reallocation can move short strings and leave earlier pointers dangling.
    static std::vector<std::string> names; // the registry outlives the test run
    names.reserve(64);
    for (const Setting& s : settings)
    {
        const struct
        {
            // Each copy pairs its lt and gt threshold kernels with the features both need.
            const char* copy;
            VecCpuFeature needs;
            VecStatus (*lt)(float*, int, float, float);
            VecStatus (*gt)(float*, int, float, float);
        } copies[] = {{"avx", needsAvx, &vec_threshold_lt_val_avx, &vec_threshold_gt_val_avx},
                      {"sse42", needsSse42, &vec_threshold_lt_val_sse42, &vec_threshold_gt_val_sse42},
                      {"sse3", needsSse3, &vec_threshold_lt_val_sse3, &vec_threshold_gt_val_sse3}};
        for (const auto& c : copies)
        {
            // upper 0 registers the lt kernel and 1 the gt kernel, giving names such as
            // "threshold_gt_nanlevel_sse3".
            for (int upper = 0; upper < 2; ++upper)
            {
                names.push_back(std::string(upper ? "threshold_gt_" : "threshold_lt_") + s.tag + "_" +
                                c.copy);
                auto fn = upper ? c.gt : c.lt;
                auto ref = upper ? &upperThreshold : &lowerThreshold;
                // Copied out of the setting so each lambda captures its own level and value by
                // value.
                const float level = s.level, value = s.value;
                ops.push_back({names.back().c_str(), c.needs, 0,
                               [fn, level, value](const float*, const float*, float* d, int n)
                               { return fn(d, n, level, value); },
                               [ref, level, value](float, float, float d) { return ref(d, level, value); },
                               true});
            }
        }
    }
    return ops;
}

// Built once on first use, which here is test instantiation, so the names behind the op pointers
// already exist when tests run.
const std::vector<ElementOp>& registry()
{
    static const std::vector<ElementOp> ops = elementOps();
    return ops;
}

class VecElementOp : public testing::TestWithParam<ElementOp>
{
};

// Outside the loose NaN case the comparison is on bits, so +0 against -0, different NaN payloads,
// or a denormal flushed on only one side all count as mismatches.
bool sameResult(float got, float want, bool exactNaNBits)
{
    if (std::isnan(want) && !exactNaNBits)
        return std::isnan(got);
    return bits(got) == bits(want);
}

TEST_P(VecElementOp, MatchesTheScalarRuleBitForBit)
{
    // Runs 2 MXCSR modes × 51 lengths × 10 destination offsets = 1020 cases per copy, stopping at
    // the first failing element.
    const ElementOp& op = GetParam();
    VEC_SKIP_IF_UNSUPPORTED(op);
    const std::vector<float> specials = specialValues();
    SavedMxcsr restore;
    // Both modes keep every exception masked and round to nearest. The second also sets the
    // flush-to-zero and denormals-are-zero bits.
    for (const unsigned mode : {0x1F80u, 0x1F80u | 0x8040u}) // default; flush-to-zero + denormals-are-zero
    {
        // Shift advances once per case, so each special value moves through the head, middle and
        // tail positions. The +5 and +11 starting points pair different specials across a, b and
        // d.
        std::size_t shift = 0;
        for (const int n : interestingLengths())
            for (const std::size_t offset : interestingOffsets())
            {
                SCOPED_TRACE(testing::Message() << "mode " << std::hex << mode << std::dec << " n " << n
                                                << " offset " << offset);
                // Seeds come from n and offset, so a failing case is reproducible from the trace
                // alone. Exponents of ±30 keep products clear of overflow apart from the specials.
                std::vector<float> a = randomFloats(std::size_t(n), unsigned(n * 31 + offset), -30, 30);
                std::vector<float> b = randomFloats(std::size_t(n), unsigned(n * 17 + offset + 1), -30, 30);
                std::vector<float> d = randomFloats(std::size_t(n), unsigned(n * 7 + offset + 2), -30, 30);
                sprinkle(a, specials, shift);
                sprinkle(b, specials, shift + 5);
                sprinkle(d, specials, shift + 11);
                ++shift;
                // Sources get offsets derived from the destination's, so their alignments differ
                // from it. For example, destination offset 33 gives source offsets 23 and 5, and
                // offset 2 gives 10 and 18.
                FloatBuffer srcA(a.size(), (offset * 3 + 4) % 40), srcB(b.size(), (offset * 5 + 8) % 40),
                    dst(d.size(), offset);
                srcA.set(a);
                srcB.set(b);
                dst.set(d);
                // The reference loop below runs before the default is restored, so it is computed
                // under the same mode as the kernel.
                _mm_setcsr(mode);
                const VecStatus status = op.run(srcA.data(), srcB.data(), dst.data(), n);
                std::vector<float> want(d.size());
                for (std::size_t i = 0; i < d.size(); ++i)
                    want[i] = op.reference(a[i], b[i], d[i]);
                // The default is back in place before any assertion can end the test early.
                // SavedMxcsr still restores the thread's original value on exit.
                _mm_setcsr(0x1F80u);
                ASSERT_EQ(status, VEC_OK);
                const std::vector<float> got = dst.get();
                for (std::size_t i = 0; i < got.size(); ++i)
                    ASSERT_TRUE(sameResult(got[i], want[i], op.exactNaNBits))
                        << "element " << i << ": got " << std::hex << bits(got[i]) << " want "
                        << bits(want[i]) << " (d " << bits(d[i]) << " a " << bits(a[i]) << " b " << bits(b[i])
                        << ")";
                // Only the destination has its canaries checked, since the sources are read and
                // never written.
                ASSERT_TRUE(dst.canariesIntact());
            }
    }
}

TEST_P(VecElementOp, SourceEqualToDestinationIsAllowed)
{
    // The first source aliases the destination, so each element must be read before it is
    // overwritten. For example, the sub entries must produce d - d and add_product must produce d
    // + d * other.
    const ElementOp& op = GetParam();
    VEC_SKIP_IF_UNSUPPORTED(op);
    if (op.sources == 0)
        GTEST_SKIP() << "no second vector";
    for (const int n : {7, 33, 100})
    {
        std::vector<float> d = randomFloats(std::size_t(n), 99u + unsigned(n));
        // `other` is read only by ops with two sources; for one-source ops it is passed as b and
        // ignored.
        std::vector<float> other = randomFloats(std::size_t(n), 7u);
        FloatBuffer dst(d.size(), 4);
        dst.set(d);
        // The first source is the destination itself.
        ASSERT_EQ(op.run(dst.data(), other.data(), dst.data(), n), VEC_OK);
        const std::vector<float> got = dst.get();
        for (std::size_t i = 0; i < d.size(); ++i)
            ASSERT_TRUE(sameResult(got[i], op.reference(d[i], other[i], d[i]), op.exactNaNBits)) << i;
    }
}

TEST_P(VecElementOp, ArgumentErrorsWriteNothing)
{
    const ElementOp& op = GetParam();
    VEC_SKIP_IF_UNSUPPORTED(op);
    const float source[4] = {1, 2, 3, 4};
    // Every length, even INT_MIN, must still report a null pointer first. Only n <= 0 with valid
    // pointers must report a length error; n = 4 is valid.
    for (const int n : {INT_MIN, -1, 0, 4})
    {
        // A null pointer is reported before the length: 0 = srcDst, 1 = a, 2 = b.
        for (int nullArgument = 0; nullArgument <= op.sources; ++nullArgument)
        {
            FloatBuffer dst(4, 0);
            const float* a = nullArgument == 1 ? nullptr : source;
            const float* b = nullArgument == 2 ? nullptr : source;
            EXPECT_EQ(op.run(a, b, nullArgument == 0 ? nullptr : dst.data(), n), VEC_ERR_NULL)
                << "n " << n << " null " << nullArgument;
            // Checks both the four elements and the canaries around them, so a partial write
            // before the error return fails the test.
            EXPECT_TRUE(dst.untouched());
        }
        if (n <= 0)
        {
            FloatBuffer dst(4, 0);
            EXPECT_EQ(op.run(source, source, dst.data(), n), VEC_ERR_LENGTH) << n;
            EXPECT_TRUE(dst.untouched());
        }
    }
}

std::string opName(const testing::TestParamInfo<ElementOp>& info)
{
    return info.param.name;
}

// Produces tests named Copies/VecElementOp.<test>/<op name>.
INSTANTIATE_TEST_SUITE_P(Copies, VecElementOp, testing::ValuesIn(registry()), opName);

// ---- Shortcuts and the no-fused-multiply-add witness ------------------------------------------

using ConstFn = VecStatus (*)(float, float*, int);
// Registries for the shortcut tests below, named through CopyName.
const Copy<ConstFn> addConstCopies[] = {{"avx", &vec_add_const_avx, needsAvx},
                                        {"sse42", &vec_add_const_sse42, needsSse42}};
const Copy<ConstFn> mulConstCopies[] = {{"avx", &vec_mul_const_avx, needsAvx},
                                        {"sse42", &vec_mul_const_sse42, needsSse42},
                                        {"sse3", &vec_mul_const_sse3, needsSse3}};

class VecMulConst : public testing::TestWithParam<Copy<ConstFn>>
{
};

// Plain IEEE rules would give NaN for inf * 0 and -0 for -5 * 0. Here every element must become
// +0.0 bits, and a factor of 1 must leave even a signalling NaN untouched.
TEST_P(VecMulConst, ZeroFactorClearsEverythingAndOneLeavesBitsAlone)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const std::vector<float> d = {inf, -5.0f, qnan, snan, -inf, -0.0f, 1e30f, denormMin, 2.0f};
    for (const float zero : {0.0f, -0.0f})
        for (const int count : {int(d.size()), 40})
        {
            // Count 40 fills the tail with -3.0, whose IEEE product with +0 would be -0. It must
            // also become +0, so the zero-factor rule covers the vector loop and not only the
            // first nine elements.
            std::vector<float> data(std::size_t(count), -3.0f);
            std::copy(d.begin(), d.end(), data.begin());
            FloatBuffer buffer(data.size(), 4);
            buffer.set(data);
            ASSERT_EQ(GetParam().fn(zero, buffer.data(), count), VEC_OK);
            for (const float x : buffer.get())
                ASSERT_EQ(bits(x), 0u) << "every element becomes +0.0";
            ASSERT_TRUE(buffer.canariesIntact());
        }
    FloatBuffer buffer(d.size(), 0);
    buffer.set(d);
    ASSERT_EQ(GetParam().fn(1.0f, buffer.data(), int(d.size())), VEC_OK);
    const std::vector<float> got = buffer.get();
    for (std::size_t i = 0; i < d.size(); ++i)
        EXPECT_EQ(bits(got[i]), bits(d[i])) << "a signalling NaN stays signalling too";
    // A null pointer must be reported even for factors 0 and 1, and a zero length must be reported
    // with the zero factor.
    EXPECT_EQ(GetParam().fn(1.0f, nullptr, 4), VEC_ERR_NULL);
    EXPECT_EQ(GetParam().fn(0.0f, nullptr, 4), VEC_ERR_NULL);
    EXPECT_EQ(GetParam().fn(0.0f, buffer.data(), 0), VEC_ERR_LENGTH);
}

INSTANTIATE_TEST_SUITE_P(Copies, VecMulConst, testing::ValuesIn(mulConstCopies), CopyName());

class VecAddConst : public testing::TestWithParam<Copy<ConstFn>>
{
};

// With a ±0 constant nothing is written. -0.0 + +0.0 would be +0 under IEEE rules, and a
// signalling NaN would become quiet, yet all bits must stay as they were.
TEST_P(VecAddConst, ZeroConstantLeavesTheVectorAlone)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const std::vector<float> d = {-0.0f, snan, 0.0f, -inf, 1.0f};
    for (const float zero : {0.0f, -0.0f})
    {
        FloatBuffer buffer(d.size(), 8);
        buffer.set(d);
        ASSERT_EQ(GetParam().fn(zero, buffer.data(), int(d.size())), VEC_OK);
        const std::vector<float> got = buffer.get();
        for (std::size_t i = 0; i < d.size(); ++i)
            EXPECT_EQ(bits(got[i]), bits(d[i])) << "-0.0 + -0.0 stays -0.0; nothing is touched";
    }
    EXPECT_EQ(GetParam().fn(0.0f, nullptr, 1), VEC_ERR_NULL);
}

INSTANTIATE_TEST_SUITE_P(Copies, VecAddConst, testing::ValuesIn(addConstCopies), CopyName());

using ProductFn = VecStatus (*)(const float*, const float*, float*, int);
const Copy<ProductFn> productCopies[] = {{"avx", &vec_add_product_avx, needsAvx},
                                         {"sse42", &vec_add_product_sse42, needsSse42}};

class VecAddProduct : public testing::TestWithParam<Copy<ProductFn>>
{
};

// (1 + 2^-12)^2 = 1 + 2^-11 + 2^-24 rounds to 1 + 2^-11 before the addition: the result is +0.
// A fused multiply-add would keep 2^-24.
TEST_P(VecAddProduct, ProductIsRoundedBeforeTheAddition)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Each a[i] * a[i] rounds to exactly 1 + 2^-11, and adding minus gives +0 with all bits zero.
    // A single rounding would leave 2^-24 and fail the bits check.
    const float factor = 1.0f + std::ldexp(1.0f, -12);
    const float minus = -(1.0f + std::ldexp(1.0f, -11));
    // Lengths up to 4000 and offsets up to 60 bytes reach the head, block, tail and long-stream
    // paths of each copy.
    for (const int n : {1, 7, 8, 15, 16, 17, 33, 64, 100, 4000})
        for (const std::size_t offset : {0, 4, 12, 28, 36, 60})
        {
            std::vector<float> a(std::size_t(n), factor);
            FloatBuffer dst(a.size(), offset);
            dst.set(std::vector<float>(a.size(), minus));
            ASSERT_EQ(GetParam().fn(a.data(), a.data(), dst.data(), n), VEC_OK);
            for (const float x : dst.get())
                ASSERT_EQ(bits(x), 0u) << "n " << n << " offset " << offset;
            ASSERT_TRUE(dst.canariesIntact());
        }
}

// Above 32 KB of streams the AVX worker prefetches; the results stay the same.
TEST_P(VecAddProduct, LongStreamsOnEveryLoopVariant)
{
    // 20000 floats make streams of 80000 bytes. The extra 8 elements in a and b keep a shifted by
    // up to 3 in range.
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const int n = 20000;
    const std::vector<float> a = randomFloats(n + 8, 1), b = randomFloats(n + 8, 2), d = randomFloats(n, 3);
    // Shifting a by 1 or 3 floats moves it 4 or 12 bytes against b, so the two sources never share
    // an alignment.
    for (const std::size_t sourceShift : {0, 1, 3})
    {
        FloatBuffer dst(d.size(), 4);
        dst.set(d);
        ASSERT_EQ(GetParam().fn(a.data() + sourceShift, b.data(), dst.data(), n), VEC_OK);
        const std::vector<float> got = dst.get();
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(bits(got[std::size_t(i)]),
                      bits(addProductReference(a[std::size_t(i) + sourceShift], b[std::size_t(i)],
                                               d[std::size_t(i)])))
                << i;
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, VecAddProduct, testing::ValuesIn(productCopies), CopyName());

// Calls the AVX worker directly with three prefetch distances of 0, 64 and 256. The result must
// match the reference every time. The AVX product copy decides the skip.
TEST(VecAddProductKernelAvx, PrefetchDistancesDoNotChangeResults)
{
    VEC_SKIP_IF_UNSUPPORTED(productCopies[0]);
    const int n = 1000;
    const std::vector<float> a = randomFloats(n, 4), b = randomFloats(n, 5), d = randomFloats(n, 6);
    for (const int distance : {0, 64, 256})
    {
        std::vector<float> out = d;
        // The worker returns no status, so only the values in `out` are checked.
        vec_add_product_kernel_avx(a.data(), b.data(), out.data(), n, distance, distance, distance);
        for (int i = 0; i < n; ++i)
            ASSERT_EQ(bits(out[std::size_t(i)]),
                      bits(addProductReference(a[std::size_t(i)], b[std::size_t(i)], d[std::size_t(i)])));
    }
}

// ---- Threshold workers out of place ----------------------------------------------------------------

using ThresholdKernel = void (*)(const float*, float*, int, const float*, const float*);
// Has `name` and `needs`, so VEC_SKIP_IF_UNSUPPORTED works on it. `upper` picks which scalar rule
// is the reference.
struct ThresholdKernelCopy
{
    const char* name;
    ThresholdKernel fn;
    VecCpuFeature needs;
    bool upper;
};
const ThresholdKernelCopy thresholdKernels[] = {
    {"lt_avx", &vec_threshold_lt_val_kernel_avx, needsAvx, false},
    {"lt_sse42", &vec_threshold_lt_val_kernel_sse42, needsSse42, false},
    {"lt_sse3", &vec_threshold_lt_val_kernel_sse3, needsSse3, false},
    {"gt_sse42", &vec_threshold_gt_val_kernel_sse42, needsSse42, true},
    {"gt_sse3", &vec_threshold_gt_val_kernel_sse3, needsSse3, true},
};

class VecThresholdKernel : public testing::TestWithParam<ThresholdKernelCopy>
{
};

// The destination starts as 0xA5 canary in every byte, so matching each element proves it was
// written. Intact canaries prove nothing beyond it was.
TEST_P(VecThresholdKernel, OutOfPlaceWritesEveryElementAndNothingElse)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const float level = 1.0f, value = 0.5f;
    for (const int n : {1, 2, 3, 4, 5, 8, 11, 19, 40})
        for (const std::size_t offset : {0, 4, 8, 12, 2})
        {
            // Exponents of ±2 give values from 0.25 to below 8, on both sides of level 1.0. The
            // specials are then placed at the head, middle and tail.
            std::vector<float> src = randomFloats(std::size_t(n), unsigned(n), -2, 2);
            sprinkle(src, specialValues(), std::size_t(n));
            FloatBuffer dst(src.size(), offset);
            GetParam().fn(src.data(), dst.data(), n, &level, &value);
            const std::vector<float> got = dst.get();
            for (int i = 0; i < n; ++i)
            {
                const float x = src[std::size_t(i)];
                const float want =
                    GetParam().upper ? upperThreshold(x, level, value) : lowerThreshold(x, level, value);
                ASSERT_EQ(bits(got[std::size_t(i)]), bits(want)) << "n " << n << " i " << i;
            }
            ASSERT_TRUE(dst.canariesIntact());
        }
}

std::string thresholdKernelName(const testing::TestParamInfo<ThresholdKernelCopy>& info)
{
    return info.param.name;
}

INSTANTIATE_TEST_SUITE_P(Copies, VecThresholdKernel, testing::ValuesIn(thresholdKernels),
                         thresholdKernelName);

// The engine's floor before a logarithm: nothing below the level and no NaN survives.
TEST(VecThreshold, FloorLeavesNoNaNAndNothingBelowTheLevel)
{
    // With level and value both 1e-9, any NaN, negative or zero input must be replaced. A
    // surviving NaN would fail `x >= level`.
    const float level = 1e-9f;
    VecStatus (*const copies[])(float*, int, float, float) = {
        &vec_threshold_lt_val_avx, &vec_threshold_lt_val_sse42, &vec_threshold_lt_val_sse3};
    const VecCpuFeature needs[] = {needsAvx, needsSse42, needsSse3};
    for (int c = 0; c < 3; ++c)
    {
        // Copies the processor lacks are passed over rather than skipping the test, so the
        // supported ones still run.
        if (!vec_test::processorHas(needs[c]))
            continue;
        std::vector<float> data = specialValues();
        for (int k = 0; k < 4; ++k)
            data.insert(data.end(), data.begin(), data.begin() + 17);
        ASSERT_EQ(copies[c](data.data(), int(data.size()), level, level), VEC_OK);
        for (const float x : data)
            ASSERT_TRUE(x >= level) << bits(x);
    }
}

// ---- Absolute value of other element types ---------------------------------------------------------

TEST(VecAbsOtherTypes, SignClearedAndMinimaSaturated)
{
    // Out-of-place absolute value for doubles, 16-bit integers and 32-bit integers; the kernels
    // return no status.
    struct CopySet
    {
        VecCpuFeature needs;
        void (*f64)(const double*, double*, int);
        void (*s16)(const std::int16_t*, std::int16_t*, int);
        void (*s32)(const std::int32_t*, std::int32_t*, int);
    };
    const CopySet copies[] = {{needsSse42, &vec_abs_f64_sse42, &vec_abs_s16_sse42, &vec_abs_s32_sse42},
                              {needsSse3, &vec_abs_f64_sse3, &vec_abs_s16_sse3, &vec_abs_s32_sse3}};
    for (const CopySet& c : copies)
    {
        if (!vec_test::processorHas(c.needs))
            continue;
        for (const int n : {1, 3, 8, 9, 17, 40, 101})
            for (const int shift : {0, 1, 3})
            {
                SCOPED_TRACE(testing::Message() << "n " << n << " shift " << shift);
                // Each vector holds `shift` extra leading elements. The kernels start `shift`
                // elements in, so the prefix must keep its 99s.
                std::vector<double> d(std::size_t(n + shift));
                std::vector<std::int16_t> s(std::size_t(n + shift));
                std::vector<std::int32_t> w(std::size_t(n + shift));
                for (std::size_t i = 0; i < d.size(); ++i)
                {
                    d[i] = (i % 3 == 0 ? -1.0 : 1.0) * double(i) * 0.37;
                    // Every fourth index holds the 16-bit minimum, so some processed element is
                    // always -32768 whatever the shift.
                    s[i] = std::int16_t(i % 4 == 0 ? -32768 : (i % 2 ? -int(i) * 97 : int(i) * 89));
                    w[i] = i % 4 == 0 ? INT32_MIN : (i % 2 ? -int(i) * 100003 : int(i) * 7);
                }
                // The first processed double is -0.0, and its result must have a clear sign bit.
                d[std::size_t(shift)] = -0.0;
                std::vector<double> dOut(d.size(), 99.0);
                std::vector<std::int16_t> sOut(s.size(), 99);
                std::vector<std::int32_t> wOut(w.size(), 99);
                c.f64(d.data() + shift, dOut.data() + shift, n);
                c.s16(s.data() + shift, sOut.data() + shift, n);
                c.s32(w.data() + shift, wOut.data() + shift, n);
                for (std::size_t i = 0; i < d.size(); ++i)
                {
                    if (int(i) < shift)
                    {
                        ASSERT_EQ(dOut[i], 99.0);
                        ASSERT_EQ(sOut[i], 99);
                        ASSERT_EQ(wOut[i], 99);
                        continue;
                    }
                    // `==` treats -0.0 and +0.0 as equal, so the sign bit is checked separately.
                    ASSERT_FALSE(std::signbit(dOut[i]));
                    ASSERT_EQ(dOut[i], std::fabs(d[i]));
                    // The minima have no positive counterpart, so the expected result saturates:
                    // -32768 gives 32767 and INT32_MIN gives INT32_MAX.
                    ASSERT_EQ(sOut[i], s[i] == -32768 ? 32767 : std::abs(s[i]));
                    ASSERT_EQ(wOut[i], w[i] == INT32_MIN ? INT32_MAX : std::abs(w[i]));
                }
            }
    }
}

} // namespace
