/*
 * Tests the float zeroing entry, the byte zeroing and copying workers and the AVX fill routines.
 * CanaryBuffer places the target at a chosen byte offset between canaries, and GuardedSource ends
 * the source at an unreadable page, so stray writes and reads past the end are caught. FakeCpu,
 * installed by ScopedFakeCpu, answers the processor queries: it describes small caches so the
 * non-temporal paths run at modest sizes, and it records which leaves were queried. Non-positive
 * counts must write nothing, and the byte workers must still return the destination.
 */
#include "VecTestSupport.h"

#include "vec_memory.h"

#include <climits>
#include <type_traits>

using vec_test::CanaryBuffer;
using vec_test::Copy;
using vec_test::CopyName;
using vec_test::FakeCpu;
using vec_test::GuardedSource;
using vec_test::ScopedFakeCpu;

namespace
{
// Byte counts are 64-bit: 4 * n for any int n fits.
static_assert(std::is_same_v<decltype(&vec_zero_bytes_avx), void* (*)(void*, std::int64_t)>);
static_assert(std::is_same_v<decltype(&vec_zero_bytes_sse3), void* (*)(void*, std::int64_t)>);
static_assert(std::is_same_v<decltype(&vec_copy_bytes_avx), void* (*)(const void*, void*, std::int64_t)>);

using ZeroFn = VecStatus (*)(float*, int);
using ZeroBytesFn = void* (*)(void*, std::int64_t);
using CopyBytesFn = void* (*)(const void*, void*, std::int64_t);

// Each table names a copy, its function and the processor feature it needs; tests skip copies the
// processor cannot run.
const Copy<ZeroFn> zeroCopies[] = {
    {"avx", &vec_zero_avx, vec_test::needsAvx},
    {"sse42", &vec_zero_sse42, vec_test::needsSse42},
    {"sse3", &vec_zero_sse3, vec_test::needsSse3},
};

const Copy<ZeroBytesFn> zeroBytesCopies[] = {
    {"avx", &vec_zero_bytes_avx, vec_test::needsAvx},
    {"nt_avx", &vec_zero_bytes_nt_avx, vec_test::needsAvx},
    {"sse42", &vec_zero_bytes_sse42, vec_test::needsSse42},
    {"sse3", &vec_zero_bytes_sse3, vec_test::needsSse3},
};

const Copy<CopyBytesFn> copyBytesCopies[] = {
    {"avx", &vec_copy_bytes_avx, vec_test::needsAvx},
};

// True when every byte of the target is zero (firstMismatch is negative) and the canaries are
// intact.
bool allZero(const CanaryBuffer& buffer)
{
    return buffer.firstMismatch([](std::size_t) { return std::uint8_t(0); }) < 0 && buffer.canariesIntact();
}

// A processor whose caches are small, so every non-temporal path is taken at modest sizes:
// leaf 4 reports a 64 KB unified cache, leaf 2 a 512 KB one (descriptor 0x43).
void smallCacheIntel(FakeCpu& cpu)
{
    // Sets the vendor first, so callers can override the vendor afterwards and keep the same cache
    // leaves.
    cpu.setVendor("GenuineIntel", 4);
    cpu.set(4, 0, {3, 63 | (15u << 22), 63, 0});
    cpu.set(2, 0, {0x00004301, 0, 0, 0});
}

// ---- Float entry ------------------------------------------------------------------------------

class VecZero : public testing::TestWithParam<Copy<ZeroFn>>
{
};

TEST_P(VecZero, ArgumentErrorsWriteNothing)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    struct Case
    {
        bool nullDst;
        int n;
        VecStatus expected;
    };
    // Null is checked before the length: a null destination gives VEC_ERR_NULL even with n = 0 or
    // a negative n.
    const Case cases[] = {
        {true, 0, VEC_ERR_NULL},    {true, -1, VEC_ERR_NULL},    {true, 5, VEC_ERR_NULL},
        {false, 0, VEC_ERR_LENGTH}, {false, -1, VEC_ERR_LENGTH}, {false, INT_MIN, VEC_ERR_LENGTH},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(testing::Message() << "null " << c.nullDst << " n " << c.n);
        CanaryBuffer buffer(64, 0);
        EXPECT_EQ(GetParam().fn(c.nullDst ? nullptr : buffer.floats(), c.n), c.expected);
        EXPECT_TRUE(buffer.untouched());
    }
}

TEST_P(VecZero, ClearsExactlyNFloatsAtEveryFloatAlignment)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Counts straddle multiples of 4, 8, 64 and 8192.
    const int counts[] = {1, 2, 3, 4, 5, 7, 8, 9, 15, 16, 17, 63, 64, 65, 100, 1000, 8191, 8192, 8193, 20000};
    // Offsets 0..28 in steps of 4 keep every float aligned to 4 bytes, at every position within 32
    // bytes.
    for (const int n : counts)
        for (std::size_t offset = 0; offset < 32; offset += 4)
        {
            SCOPED_TRACE(testing::Message() << "n " << n << " offset " << offset);
            CanaryBuffer buffer(std::size_t(n) * 4, offset);
            ASSERT_EQ(GetParam().fn(buffer.floats(), n), VEC_OK);
            ASSERT_TRUE(allZero(buffer));
        }
}

TEST_P(VecZero, LargeBlocksOnEveryCachePath)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Both vendors get the same small cache leaves; only the vendor string changes.
    const char* vendors[] = {"GenuineIntel", "AuthenticAMD"};
    for (const char* vendor : vendors)
    {
        FakeCpu cpu;
        smallCacheIntel(cpu);
        cpu.setVendor(vendor, 4);
        ScopedFakeCpu scope(cpu);
        // 524288 floats are exactly 2 MB, so this covers exactly 2 MB, one float above it and an
        // odd count well above it.
        for (const int n : {524288, 524289, 600000 + 3})
        {
            SCOPED_TRACE(testing::Message() << vendor << " n " << n);
            CanaryBuffer buffer(std::size_t(n) * 4, 4);
            ASSERT_EQ(GetParam().fn(buffer.floats(), n), VEC_OK);
            ASSERT_TRUE(allZero(buffer));
        }
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, VecZero, testing::ValuesIn(zeroCopies), CopyName());

TEST(VecZeroAvx, AsksForTheCacheSizeOnlyAbove2MB)
{
    // zeroCopies[0] is the avx entry, so this checks AVX support.
    VEC_SKIP_IF_UNSUPPORTED(zeroCopies[0]);
    FakeCpu cpu;
    smallCacheIntel(cpu);
    ScopedFakeCpu scope(cpu);
    std::vector<float> data(524289, 1.0f);
    ASSERT_EQ(vec_zero_avx(data.data(), 524288), VEC_OK); // exactly 2 MB: ordinary kernel
    // At exactly 2 MB the processor is not queried at all.
    EXPECT_TRUE(cpu.calls.empty());
    // The float just past n keeps its value.
    EXPECT_EQ(data[524288], 1.0f);
    ASSERT_EQ(vec_zero_avx(data.data(), 524289), VEC_OK);
    // One float more makes the call query leaf 4, and it clears that float too.
    EXPECT_GT(cpu.callsOf(4), 0);
    EXPECT_EQ(data[524288], 0.0f);
}

// ---- Byte workers ----------------------------------------------------------------------------

class VecZeroBytes : public testing::TestWithParam<Copy<ZeroBytesFn>>
{
};

TEST_P(VecZeroBytes, ClearsExactlyTheBytesAtEveryAlignment)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Every size from 1 to 72 bytes, then sizes around larger thresholds.
    std::vector<std::int64_t> sizes;
    for (std::int64_t b = 1; b <= 72; ++b)
        sizes.push_back(b);
    // Around the tail, block, 64-byte and backward-loop thresholds of every copy.
    for (const std::int64_t b : {95,         96,    127,   128,        129,
                                 191,        200,   255,   256,        257,
                                 287,        300,   511,   512,        513,
                                 1000,       4095,  4096,  16383,      16384,
                                 32767,      32768, 32769, 32768 + 63, 32768 + 64 + 31,
                                 65536 + 13, 100000})
        sizes.push_back(b);
    for (const std::int64_t b : sizes)
        for (std::size_t offset = 0; offset < 64; ++offset)
        {
            SCOPED_TRACE(testing::Message() << "bytes " << b << " offset " << offset);
            CanaryBuffer buffer(std::size_t(b), offset);
            // The return value must be the destination pointer.
            ASSERT_EQ(GetParam().fn(buffer.data(), b), buffer.data());
            ASSERT_TRUE(allZero(buffer));
        }
}

TEST_P(VecZeroBytes, NonTemporalPathsClearExactlyTheBytes)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam()); // before the fake processor takes over the queries
    FakeCpu cpu;
    smallCacheIntel(cpu);
    ScopedFakeCpu scope(cpu);
    for (const std::int64_t b :
         {524288 + 1, 524288 + 16 + 7, 2097152 + 1, 2097152 + 31, 2097152 + 64 + 63, 3 * 1048576 + 5})
        for (const std::size_t offset : {0, 1, 7, 15, 16, 31, 32, 33, 48, 63})
        {
            SCOPED_TRACE(testing::Message() << "bytes " << b << " offset " << offset);
            CanaryBuffer buffer(std::size_t(b), offset);
            ASSERT_EQ(GetParam().fn(buffer.data(), b), buffer.data());
            ASSERT_TRUE(allZero(buffer));
        }
}

TEST_P(VecZeroBytes, NonPositiveCountsWriteNothing)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    for (const std::int64_t b :
         {std::int64_t(0), std::int64_t(-1), std::int64_t(-200), std::int64_t(INT64_MIN)})
    {
        CanaryBuffer buffer(64, 3);
        EXPECT_EQ(GetParam().fn(buffer.data(), b), buffer.data());
        EXPECT_TRUE(buffer.untouched()) << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, VecZeroBytes, testing::ValuesIn(zeroBytesCopies), CopyName());

// The SSE copies ask leaf 2 (through the runtime) only for calls above 512 KB, and only once:
// later calls reuse the answer.
class VecZeroBytesSse : public testing::TestWithParam<Copy<ZeroBytesFn>>
{
};

TEST_P(VecZeroBytesSse, AskLeafTwoOnceAbove512KB)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // 512 KB plus 64 bytes, so the 524288 + 16 byte calls stay inside the buffer.
    CanaryBuffer buffer(524288 + 64, 0);
    {
        FakeCpu cpu;
        smallCacheIntel(cpu);
        ScopedFakeCpu scope(cpu);
        // Exactly 512 KB does not query leaf 2.
        GetParam().fn(buffer.data(), 524288);
        EXPECT_EQ(cpu.callsOf(2), 0);
        // Three calls above 512 KB query leaf 2 once and leaf 0 once in total, so the answer is
        // reused.
        for (int call = 1; call <= 3; ++call)
        {
            GetParam().fn(buffer.data(), 524288 + 16);
            EXPECT_EQ(cpu.callsOf(2), 1) << "call " << call;
            EXPECT_EQ(cpu.callsOf(0), 1) << "call " << call;
        }
        EXPECT_EQ(cpu.callsOf(4), 0) << "the SSE copies know only leaf 2";
        // Matches the 512 KB cache from the leaf 2 descriptor.
        EXPECT_EQ(vec_cache_size_leaf2(), 524288);
        EXPECT_TRUE(buffer.canariesIntact());
    }
    {
        // Another vendor: the descriptors are not even asked for, and the answer is "unknown".
        FakeCpu cpu;
        smallCacheIntel(cpu);
        cpu.setVendor("AuthenticAMD", 4);
        ScopedFakeCpu scope(cpu);
        GetParam().fn(buffer.data(), 524288 + 16);
        EXPECT_EQ(cpu.callsOf(2), 0);
        EXPECT_EQ(vec_cache_size_leaf2(), 0);
        EXPECT_TRUE(buffer.canariesIntact());
    }
}

// Picks entries 2 and 3 (sse42 and sse3) by position; reordering zeroBytesCopies changes which
// copies run here.
const Copy<ZeroBytesFn> sseZeroBytesCopies[] = {zeroBytesCopies[2], zeroBytesCopies[3]};
INSTANTIATE_TEST_SUITE_P(Copies, VecZeroBytesSse, testing::ValuesIn(sseZeroBytesCopies), CopyName());

// ---- Copy ---------------------------------------------------------------------------------------

class VecCopyBytes : public testing::TestWithParam<Copy<CopyBytesFn>>
{
};

void expectCopied(const GuardedSource& src, CanaryBuffer& dst)
{
    const std::uint8_t* s = src.data();
    // -1 means every destination byte matched the source.
    const std::ptrdiff_t at = dst.firstMismatch([s](std::size_t i) { return s[i]; });
    ASSERT_EQ(at, -1) << "first wrong byte";
    ASSERT_TRUE(dst.canariesIntact());
}

TEST_P(VecCopyBytes, EveryPairOfAlignments)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    // Sizes around 16, 32, 64, 256 and 16384 bytes.
    for (const std::int64_t b :
         {1, 2, 3, 15, 16, 17, 31, 32, 33, 63, 64, 65, 255, 256, 257, 300, 1000, 16383, 16384})
        for (std::size_t srcOffset = 0; srcOffset < 32; ++srcOffset)
        {
            const GuardedSource src(std::size_t(b), srcOffset);
            // Every pair of source and destination offsets from 0 to 31.
            for (std::size_t dstOffset = 0; dstOffset < 32; ++dstOffset)
            {
                SCOPED_TRACE(testing::Message()
                             << "bytes " << b << " src " << srcOffset << " dst " << dstOffset);
                CanaryBuffer dst(std::size_t(b), dstOffset);
                ASSERT_EQ(GetParam().fn(src.data(), dst.data(), b), dst.data());
                expectCopied(src, dst);
            }
        }
}

TEST_P(VecCopyBytes, NeverReadsPastTheSource)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    std::vector<std::int64_t> sizes;
    for (std::int64_t b = 1; b <= 600; ++b)
        sizes.push_back(b);
    for (const std::int64_t b : {16383, 16384, 16385, 16384 + 33, 40000 + 7, 1048576 + 3})
        sizes.push_back(b);
    for (const std::int64_t b : sizes)
    {
        const GuardedSource src{std::size_t(b)}; // ends at an unreadable page
        for (const std::size_t dstOffset : {0, 1, 16, 31})
        {
            SCOPED_TRACE(testing::Message() << "bytes " << b << " dst " << dstOffset);
            CanaryBuffer dst(std::size_t(b), dstOffset);
            // The return value is not checked here; any read past the source end would hit the
            // unreadable page.
            GetParam().fn(src.data(), dst.data(), b);
            expectCopied(src, dst);
        }
    }
}

TEST_P(VecCopyBytes, NonPositiveCountsWriteNothing)
{
    VEC_SKIP_IF_UNSUPPORTED(GetParam());
    const GuardedSource src{64};
    // Non-positive counts must return the destination and write nothing.
    for (const std::int64_t b : {std::int64_t(0), std::int64_t(-1), std::int64_t(-300)})
    {
        CanaryBuffer dst(64, 5);
        EXPECT_EQ(GetParam().fn(src.data(), dst.data(), b), dst.data());
        EXPECT_TRUE(dst.untouched()) << b;
    }
}

INSTANTIATE_TEST_SUITE_P(Copies, VecCopyBytes, testing::ValuesIn(copyBytesCopies), CopyName());

// ---- Fill -----------------------------------------------------------------------------------------

using FillFn = void* (*)(std::int32_t, void*, int);

// One fill routine, with the byte size of its element.
struct FillMember
{
    const char* name;
    FillFn fn;
    int elementSize;
};

TEST(VecFillAvx, RepeatsTheLowBytesAtEveryByteOffset)
{
    VEC_SKIP_IF_UNSUPPORTED(zeroCopies[0]);
    const FillMember members[] = {
        {"s32", &vec_fill_s32_avx, 4},
        {"s16", &vec_fill_s16_avx, 2},
        {"u8", &vec_fill_u8_avx, 1},
    };
    // A four-byte value with distinct bytes, so a byte written in the wrong position shows up.
    const std::int32_t value = std::int32_t(0x9A3C5E71u);
    std::vector<std::int64_t> byteCounts;
    for (std::int64_t b = 1; b <= 80; ++b)
        byteCounts.push_back(b);
    for (const std::int64_t b : {255, 256, 257, 300, 1000, 32767, 32768, 32769, 32768 + 62, 50001})
        byteCounts.push_back(b);
    for (const FillMember& m : members)
        for (const std::int64_t target : byteCounts)
        {
            // Rounds the byte count up to whole elements: a target of 7 bytes with s32 gives n =
            // 2, which is 8 bytes.
            const int n = int((target + m.elementSize - 1) / m.elementSize);
            const std::size_t bytes = std::size_t(n) * std::size_t(m.elementSize);
            // Element-sized offsets are not required: an s32 fill may start at any byte.
            for (std::size_t offset = 0; offset < 32; ++offset) // includes element-misaligned
            {
                SCOPED_TRACE(testing::Message() << m.name << " n " << n << " offset " << offset);
                CanaryBuffer buffer(bytes, offset);
                ASSERT_EQ(m.fn(value, buffer.data(), n), buffer.data());
                const int size = m.elementSize;
                // Byte i must be byte i % size of the value, low byte first: for s32, i = 5 gives
                // value >> 8, and u8 repeats only the low byte.
                const auto expected = [value, size](std::size_t i)
                { return std::uint8_t(std::uint32_t(value) >> (8 * (i % std::size_t(size)))); };
                ASSERT_EQ(buffer.firstMismatch(expected), -1);
                ASSERT_TRUE(buffer.canariesIntact());
            }
        }
    // Zero, negative and INT_MIN counts return the buffer unchanged.
    for (const FillMember& m : members)
        for (const int n : {0, -1, INT_MIN})
        {
            CanaryBuffer buffer(64, 1);
            EXPECT_EQ(m.fn(value, buffer.data(), n), buffer.data());
            EXPECT_TRUE(buffer.untouched()) << m.name << " n " << n;
        }
}

} // namespace
