// Processor utility routines: feature tests against the runtime's feature query (real and
// simulated processors), the description record, the time-stamp counter, and the MXCSR and x87
// control and status words in raw and portable form.
#include "VecTestSupport.h"
#include "vec_cpu.h"

#include <cmath>
#include <limits>

namespace
{
using vec_test::FakeCpu;
using vec_test::ScopedFakeCpu;

// Pairs each feature test function with the bit it must agree with in the mask from
// vec_cpu_features.
struct FeatureTest
{
    const char* name;
    std::int32_t (*test)();
    VecCpuFeature bit;
};

const FeatureTest featureTests[] = {
    {"mmx", &vec_cpu_has_mmx, VEC_CPU_MMX},       {"sse", &vec_cpu_has_sse, VEC_CPU_SSE},
    {"sse2", &vec_cpu_has_sse2, VEC_CPU_SSE2},    {"sse3", &vec_cpu_has_sse3, VEC_CPU_SSE3},
    {"ssse3", &vec_cpu_has_ssse3, VEC_CPU_SSSE3}, {"sse41", &vec_cpu_has_sse41, VEC_CPU_SSE41},
    {"sse42", &vec_cpu_has_sse42, VEC_CPU_SSE42}, {"movbe", &vec_cpu_has_movbe, VEC_CPU_MOVBE},
};

// The feature query must succeed. Each test must return exactly 1 or 0 according to its bit, so
// any other nonzero value also fails.
void expectTestsMatchMask()
{
    VecCpuFeature mask = 0;
    ASSERT_EQ(vec_cpu_features(&mask, nullptr), VEC_OK);
    for (const FeatureTest& f : featureTests)
        EXPECT_EQ(f.test(), (mask & f.bit) != 0 ? 1 : 0) << f.name;
}

TEST(CpuUtil, FeatureTestsAgreeWithTheFeatureQuery)
{
    expectTestsMatchMask();
    EXPECT_EQ(vec_cpu_has_sse2(), 1); // every 64-bit processor
    EXPECT_EQ(vec_cpu_has_long_mode(), 1);
    EXPECT_EQ(vec_cpu_has_tsc(), 1);
}

// Each pattern replaces leaf 1 ECX and EDX on a simulated processor. The tests must then follow
// the same mask as the query, whatever the real machine has.
TEST(CpuUtil, FeatureTestsAgreeOnSimulatedProcessors)
{
    // Leaf-1 ECX/EDX patterns: nothing, everything, alternating bits.
    const std::uint32_t patterns[][2] = {{0, 0},
                                         {0xFFFFFFFFu, 0xFFFFFFFFu},
                                         {0x55555555u, 0xAAAAAAAAu},
                                         {0xAAAAAAAAu, 0x55555555u},
                                         {0x00580201u, 0x06800010u}};
    for (const auto& p : patterns)
    {
        FakeCpu cpu;
        cpu.setVendor("GenuineIntel", 4);
        cpu.set(1, 0, {0x000306A9u, 0, p[0], p[1]});
        // The simulated processor answers feature queries only while scoped lives, so the checks
        // must stay inside the loop body.
        ScopedFakeCpu scoped(cpu);
        SCOPED_TRACE(testing::Message() << std::hex << "ecx " << p[0] << " edx " << p[1]);
        expectTestsMatchMask();
        // Each pattern expects the time-stamp counter test to follow bit 4 of the simulated EDX.
        EXPECT_EQ(vec_cpu_has_tsc(), std::int32_t((p[1] >> 4) & 1));
    }
}

TEST(CpuUtil, LongModeNeedsTheExtendedLeaf)
{
    FakeCpu cpu;
    // The highest extended leaf is reported as 0x80000000 itself. Long mode must then read as
    // absent, and leaf 0x80000001 must never be queried even though its bit 29 is set.
    cpu.set(0x80000000u, 0, {0x80000000u, 0, 0, 0});
    cpu.set(0x80000001u, 0, {0, 0, 0, 1u << 29});
    {
        ScopedFakeCpu scoped(cpu);
        EXPECT_EQ(vec_cpu_has_long_mode(), 0);
        EXPECT_EQ(cpu.callsOf(0x80000001u), 0);
    }
    // Raising the reported extended maximum lets the same leaf be read, and long mode becomes
    // present.
    cpu.set(0x80000000u, 0, {0x80000008u, 0, 0, 0});
    {
        ScopedFakeCpu scoped(cpu);
        EXPECT_EQ(vec_cpu_has_long_mode(), 1);
    }
}

// These cases show the rule for hyper-threading. It needs both EDX bit 28 and a logical count
// above 1 in EBX bits 16 up. A count of 1 with the bit gives 0, a count of 2 with it gives 1, and
// a count of 2 without it gives 0.
TEST(CpuUtil, HyperThreadingAndCoresPerPackage)
{
    FakeCpu cpu;
    cpu.setVendor("GenuineIntel", 3);
    cpu.set(1, 0, {0, 1u << 16, 0, 1u << 28}); // one logical processor
    cpu.set(4, 0, {7u << 26, 0, 0, 0});
    {
        ScopedFakeCpu scoped(cpu);
        EXPECT_EQ(vec_cpu_has_htt(), 0);
        EXPECT_EQ(vec_cpu_cores_per_package(), 1); // top leaf below 4
    }
    cpu.setVendor("GenuineIntel", 4);
    cpu.set(1, 0, {0, 2u << 16, 0, 1u << 28});
    {
        ScopedFakeCpu scoped(cpu);
        EXPECT_EQ(vec_cpu_has_htt(), 1);
        // With leaf 4 available, cores per package is the leaf-4 EAX field from bit 26 plus one,
        // so 7 gives 8. When the top leaf is 3, the result is 1.
        EXPECT_EQ(vec_cpu_cores_per_package(), 8);
    }
    cpu.set(1, 0, {0, 2u << 16, 0, 0}); // count without the HTT bit
    {
        ScopedFakeCpu scoped(cpu);
        EXPECT_EQ(vec_cpu_has_htt(), 0);
    }
}

TEST(CpuUtil, DescribeFillsEveryWordButTheCallers)
{
    FakeCpu cpu;
    cpu.setVendor("GenuineIntel", 4);
    // Extended family 1, extended model 3, type 2, family 0xF, model 0xA, stepping 9.
    const std::uint32_t eax = (1u << 20) | (3u << 16) | (2u << 12) | (0xFu << 8) | (0xAu << 4) | 9u;
    const std::uint32_t ecx =
        (1u << 0) | (1u << 9) | (1u << 19) | (1u << 20) | (1u << 22) | (1u << 27) | (1u << 28);
    const std::uint32_t edx = (1u << 23) | (1u << 25) | (1u << 26) | (1u << 28);
    cpu.set(1, 0, {eax, 4u << 16, ecx, edx});
    cpu.set(2, 0, {0x00665B01u, 0, 0, 0x007A7000u});
    cpu.set(4, 0, {3u << 26, 0, 0, 0});
    cpu.set(0x80000000u, 0, {0x80000001u, 0, 0, 0});
    cpu.set(0x80000001u, 0, {0, 0, 0, 1u << 29});
    ScopedFakeCpu scoped(cpu);

    VecCpuDescription d;
    // Filling with 0xEE makes any word the call leaves alone read 0xEEEEEEEE. Word 8 must keep
    // that value.
    std::memset(&d, 0xEE, sizeof d);
    vec_cpu_describe(&d);
    const std::uint32_t expected[23] = {0xF, 9, 0xA, 2, edx, 0x00665B01u, 0x007A7000u, 1, 0xEEEEEEEEu,
                                        1,   1, 1,   1, 1,   1,           4,           1, 1,
                                        1,   3, 1,   1, 1};
    std::uint32_t words[23];
    // The record is compared as 23 consecutive 32-bit words in its layout order.
    std::memcpy(words, &d, sizeof words);
    for (int i = 0; i < 23; ++i)
        EXPECT_EQ(words[i], expected[i]) << "word " << i;
}

TEST(CpuUtil, TimeStampCounterAdvances)
{
    const std::uint64_t first = vec_read_tsc();
    volatile double sink = 0;
    // The volatile sum cannot be removed, so time passes between the two counter reads.
    for (int i = 0; i < 100000; ++i)
        sink = sink + 1.0;
    EXPECT_GT(vec_read_tsc(), first);
}

TEST(CpuUtil, DenormalsAreZeroReportMatchesTheRegister)
{
    const std::int32_t daz = vec_cpu_has_daz();
    ASSERT_TRUE(daz == 0 || daz == 1);
    // When denormals-are-zero is reported, MXCSR bit 6 (0x40) must hold after being set. The saved
    // value is then restored.
    if (daz == 1)
    {
        // The bit the processor allows really sticks.
        const std::uint32_t saved = vec_mxcsr_get();
        vec_mxcsr_set(saved | 0x40);
        EXPECT_EQ(vec_mxcsr_get() & 0x40, 0x40u);
        vec_mxcsr_set(saved);
    }
}

TEST(CpuUtil, DoubleClassification)
{
    const double inf = std::numeric_limits<double>::infinity();
    const double qnan = std::numeric_limits<double>::quiet_NaN();
    // A signaling NaN must also count as NaN, and denorm_min counts as finite.
    const double snan = std::numeric_limits<double>::signaling_NaN();
    const struct
    {
        double x;
        int nan;
        int finite;
    } cases[] = {{0.0, 0, 1},   {-0.0, 0, 1}, {1.5, 0, 1},  {std::numeric_limits<double>::denorm_min(), 0, 1},
                 {1e308, 0, 1}, {inf, 0, 0},  {-inf, 0, 0}, {qnan, 1, 0},
                 {-qnan, 1, 0}, {snan, 1, 0}};
    for (const auto& c : cases)
    {
        EXPECT_EQ(vec_double_is_nan(c.x), c.nan) << c.x;
        EXPECT_EQ(vec_double_is_finite(c.x), c.finite) << c.x;
    }
}

// Keeps the caller's MXCSR and x87 control word whatever a test does to them.
class FpRegisters : public testing::Test
{
protected:
    // Reading the status with clearing leaves no earlier exception flags, so any flag a test sees
    // comes from its own operations.
    void SetUp() override
    {
        savedCsr = vec_mxcsr_get();
        savedCw = vec_x87_control_get();
        vec_x87_status_get_clear();
    }
    void TearDown() override
    {
        vec_mxcsr_set(savedCsr);
        vec_x87_control_set(savedCw);
        vec_x87_status_get_clear();
    }
    std::uint32_t savedCsr = 0;
    std::uint16_t savedCw = 0;
};

TEST_F(FpRegisters, MxcsrRoundTrips)
{
    vec_mxcsr_set(0x9F80); // flush to zero
    EXPECT_EQ(vec_mxcsr_get(), 0x9F80u);

    // set_masked returns the previous value and clears the masked bits when the value is zero:
    // 0x9F80 & ~0x0280 = 0x9D00.
    EXPECT_EQ(vec_mxcsr_set_masked(0x0000, 0x0280), 0x9F80u); // unmask invalid and denormal
    EXPECT_EQ(vec_mxcsr_get(), 0x9D00u);

    // Each rounding mode must replace only bits 13 and 14, and the call returns the MXCSR before
    // the change. The repeated 0x6000 checks that setting the current mode is harmless.
    for (const std::uint32_t mode : {0x0000u, 0x2000u, 0x4000u, 0x6000u, 0x6000u})
    {
        const std::uint32_t before = vec_mxcsr_get();
        EXPECT_EQ(vec_mxcsr_set_rounding(mode), before);
        EXPECT_EQ(vec_mxcsr_get(), (before & ~0x6000u) | mode);
    }
    const std::uint32_t before = vec_mxcsr_get();
    EXPECT_EQ(vec_mxcsr_reset(), before);
    EXPECT_EQ(vec_mxcsr_get(), VEC_MXCSR_DEFAULT);
}

TEST_F(FpRegisters, X87ControlWordRoundTrips)
{
    vec_x87_control_set(0x027F); // 53-bit, nearest, all masked
    // The 0x1F3F mask drops bits 6 and 7, so 0x027F reads back as 0x023F.
    EXPECT_EQ(vec_x87_control_get() & 0x1F3F, 0x023Fu);

    EXPECT_EQ(vec_x87_control_set_masked(0x0C00, 0x0C00) & 0x1F3F, 0x023Fu);
    EXPECT_EQ(vec_x87_control_get() & 0x1F3F, 0x0E3Fu);
}

TEST_F(FpRegisters, X87ControlUpdateSetsOnlyTheMaskedBits)
{
    vec_x87_control_set(0x037F);
    // Bits of value outside the mask (precision, masks) must not reach the register.
    EXPECT_EQ(vec_x87_control_update(0xFFFF & ~0x0800, 0x0C00) & 0x1F3F, 0x033Fu);
    EXPECT_EQ(vec_x87_control_get() & 0x1F3F, 0x073Fu); // round down only
    // Equal masked bits: nothing changes.
    EXPECT_EQ(vec_x87_control_update(0x0400, 0x0C00) & 0x1F3F, 0x073Fu);
    EXPECT_EQ(vec_x87_control_get() & 0x1F3F, 0x073Fu);
    // A zero value under mask 0x003F clears all six exception masks and nothing else, so 0x073F
    // becomes 0x0700.
    EXPECT_EQ(vec_x87_control_update(0x0000, 0x003F) & 0x1F3F, 0x073Fu);
    EXPECT_EQ(vec_x87_control_get() & 0x1F3F, 0x0700u);
}

TEST_F(FpRegisters, X87PortableControlFlags)
{
    // Mask 0 reads only: 24-bit precision, round up, infinity control, invalid and inexact masked.
    vec_x87_control_set(0x1821);
    // With mask 0, the call only reads: it returns the current settings as portable flags and
    // leaves the word unchanged.
    EXPECT_EQ(vec_x87_control_flags(0xFFFFFFFFu, 0), VEC_FP_PRECISION_24 | VEC_FP_ROUND_UP |
                                                         VEC_FP_INFINITY_CONTROL | VEC_FP_INVALID |
                                                         VEC_FP_INEXACT);
    EXPECT_EQ(vec_x87_control_get() & 0x1F3F, 0x1821u);

    // The reserved precision setting reads as 64-bit.
    vec_x87_control_set(0x017F);
    EXPECT_EQ(vec_x87_control_flags(0, 0) & VEC_FP_PRECISION_FIELD, 0u);

    // Every field written through the portable form lands in its hardware bits.
    const struct
    {
        std::uint32_t flags;
        std::uint16_t word;
    } cases[] = {
        {VEC_FP_ROUND_ZERO | VEC_FP_PRECISION_53 | VEC_FP_ZERO_DIVIDE, 0x0E04},
        {VEC_FP_ROUND_DOWN | VEC_FP_OVERFLOW | VEC_FP_UNDERFLOW | VEC_FP_DENORMAL, 0x071A},
        {VEC_FP_INVALID | VEC_FP_ZERO_DIVIDE | VEC_FP_OVERFLOW | VEC_FP_UNDERFLOW | VEC_FP_INEXACT |
             VEC_FP_DENORMAL,
         0x033F},
        {VEC_FP_PRECISION_FIELD, 0x0000}, // the whole field writes 24-bit
        {VEC_FP_PRECISION_24 | VEC_FP_INFINITY_CONTROL | VEC_FP_ROUND_UP, 0x1800},
    };
    for (const auto& c : cases)
    {
        // Writing under a full mask returns the flags now in effect. The check of the hardware
        // word confirms where each field landed.
        EXPECT_EQ(vec_x87_control_flags(c.flags, 0xFFFFFFFFu), c.flags);
        EXPECT_EQ(vec_x87_control_get() & 0x1F3F, c.word) << std::hex << c.flags;
        if (c.flags != VEC_FP_PRECISION_FIELD)
            EXPECT_EQ(vec_x87_control_flags(0, 0), c.flags); // reads back the same
    }

    // A partial mask changes only its fields.
    vec_x87_control_set(0x037F);
    // Under a rounding-field mask, only rounding changes, to 0x0C00. The returned flags still show
    // every exception mask that 0x037F had set.
    EXPECT_EQ(vec_x87_control_flags(VEC_FP_ROUND_ZERO | VEC_FP_INVALID, VEC_FP_ROUND_FIELD),
              VEC_FP_ROUND_ZERO | 0x1F | VEC_FP_DENORMAL);
    EXPECT_EQ(vec_x87_control_get() & 0x1F3F, 0x0F3Fu);
}

TEST_F(FpRegisters, X87StatusFlagsReportAndClear)
{
    vec_x87_control_set(0x037F); // all masked: the division gives Inf and sets the flag
    volatile long double one = 1.0L, zero = 0.0L;
    volatile long double quotient = one / zero;
    (void)quotient;
    // Bit 2 of the x87 status word (0x04) records the long double division by zero. flags_clear
    // reports it once, after which no flag remains.
    EXPECT_EQ(vec_x87_status_get() & 0x04, 0x04);
    EXPECT_EQ(vec_x87_status_flags() & VEC_FP_ZERO_DIVIDE, VEC_FP_ZERO_DIVIDE);
    EXPECT_EQ(vec_x87_status_flags_clear() & VEC_FP_ZERO_DIVIDE, VEC_FP_ZERO_DIVIDE);
    EXPECT_EQ(vec_x87_status_flags(), 0u);

    volatile long double big = std::numeric_limits<long double>::max();
    volatile long double product = big * big;
    (void)product;
    // Squaring the largest long double sets overflow and inexact. get_clear returns them and
    // leaves the low six bits zero.
    const std::uint16_t sw = vec_x87_status_get_clear();
    EXPECT_EQ(sw & 0x08, 0x08); // overflow
    EXPECT_EQ(sw & 0x20, 0x20); // inexact
    EXPECT_EQ(vec_x87_status_get() & 0x3F, 0);
}
} // namespace
