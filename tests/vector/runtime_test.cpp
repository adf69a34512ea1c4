/*
 * Tests the library's processor-query and aligned-allocation runtime through hooks that stand in
 * for the real processor and allocator. While a ScopedFakeCpu is alive, queries made by
 * vec_cpu_features, vec_cache_size and the descriptor lookups are answered from a FakeCpu's
 * per-leaf and per-subleaf registers. The FakeCpu also logs each query so tests can count them.
 * The feature mask and cache size are computed once and cached, and
 * vec_test_set_cpuid_seam(nullptr) clears that cache. Allocation tests install logging
 * VecMemoryHooks, check the alignment arithmetic of vec_malloc, and check which pointer vec_free
 * hands back.
 */
#include "VecTestSupport.h"

#include <atomic>
#include <thread>

using vec_test::FakeCpu;
using vec_test::ScopedFakeCpu;

namespace
{
constexpr std::uint32_t bitOf(int i)
{
    // i must stay in 0..31, because shifting a 32-bit value by 32 or more is undefined.
    return 1u << i;
}

// Leaf-1 ECX with OSXSAVE and AVX.
constexpr std::uint32_t ecxAvxOs = bitOf(27) | bitOf(28);

// ---- Feature mask ---------------------------------------------------------------------------

struct FeatureCase
{
    const char* what;
    VecCpuidRegs leaf1;
    // Value the fake returns from XGETBV. AVX_OS is expected only when bits 1 and 2 are both set:
    // 0x7 passes, while 0x3 and 0x5 each lack one of them.
    std::uint64_t xcr0;
    std::uint32_t extEdx; // leaf 0x20000001 EDX
    VecCpuFeature expected;
    // XGETBV runs only when leaf-1 ECX has both bit 27 and bit 28 set. The two cases with a single
    // bit expect zero calls.
    int expectedXgetbv;
};

TEST(VecCpuFeatures, MaskFollowsLeafOneBitByBit)
{
    // In the last row, EAX 0xFFFFF0FF has a family field of 0, so the extended leaf is never
    // asked, even though its EDX is all ones. The twelve leaf-1 flags give 0xFFF.
    const FeatureCase cases[] = {
        {"nothing", {0, 0, 0, 0}, 0x7, 0, 0, 0},
        {"MMX SSE SSE2",
         {0, 0, 0, bitOf(23) | bitOf(25) | bitOf(26)},
         0x7,
         0,
         VEC_CPU_MMX | VEC_CPU_SSE | VEC_CPU_SSE2,
         0},
        {"SSE3 SSSE3 MOVBE SSE4.1 SSE4.2",
         {0, 0, bitOf(0) | bitOf(9) | bitOf(22) | bitOf(19) | bitOf(20), 0},
         0x7,
         0,
         VEC_CPU_SSE3 | VEC_CPU_SSSE3 | VEC_CPU_MOVBE | VEC_CPU_SSE41 | VEC_CPU_SSE42,
         0},
        {"AES PCLMULQDQ", {0, 0, bitOf(25) | bitOf(1), 0}, 0x7, 0, VEC_CPU_AES | VEC_CPU_PCLMULQDQ, 0},
        {"AVX enabled by the OS", {0, 0, ecxAvxOs, 0}, 0x7, 0, VEC_CPU_AVX | VEC_CPU_AVX_OS, 1},
        {"AVX state disabled by the OS", {0, 0, ecxAvxOs, 0}, 0x3, 0, VEC_CPU_AVX, 1},
        {"SSE state disabled by the OS", {0, 0, ecxAvxOs, 0}, 0x5, 0, VEC_CPU_AVX, 1},
        {"AVX without OSXSAVE: XGETBV never runs", {0, 0, bitOf(28), 0}, 0x7, 0, VEC_CPU_AVX, 0},
        {"OSXSAVE without AVX", {0, 0, bitOf(27), 0}, 0x7, 0, 0, 0},
        {"family 0xB with the extension", {0xB00, 0, 0, 0}, 0x7, bitOf(1), VEC_CPU_FAMILY_B_EXT, 0},
        {"family 0xB without it", {0xB00, 0, 0, 0}, 0x7, ~bitOf(1), 0, 0},
        {"extension bit on another family is ignored", {0xA00, 0, 0, 0}, 0x7, bitOf(1), 0, 0},
        {"all leaf-1 bits set", {0xFFFFF0FF, ~0u, ~0u, ~0u}, 0x7, ~0u, 0xFFF, 1},
    };
    for (const FeatureCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeCpu cpu;
        cpu.set(1, 0, c.leaf1);
        cpu.set(0x20000001, 0, {0, 0, 0, c.extEdx});
        cpu.xcr0 = c.xcr0;
        ScopedFakeCpu scope(cpu);

        VecCpuFeature mask = 0;
        EXPECT_EQ(vec_cpu_features(&mask, nullptr), VEC_OK);
        EXPECT_EQ(mask, c.expected);
        EXPECT_EQ(cpu.xgetbvCalls, c.expectedXgetbv);
        // The extended leaf is asked exactly when bits 8..11 of leaf-1 EAX equal 0xB. For example,
        // 0xB00 >> 8 = 0xB gives one call, while 0xA00 gives none.
        EXPECT_EQ(cpu.callsOf(0x20000001), ((c.leaf1.eax >> 8) & 0xF) == 0xB ? 1 : 0);
    }
}

TEST(VecCpuFeatures, ComputedOnceThenCached)
{
    FakeCpu cpu;
    cpu.set(1, 0, {0, 0, ecxAvxOs, bitOf(26)});
    ScopedFakeCpu scope(cpu);
    VecCpuFeature mask = 0;
    ASSERT_EQ(vec_cpu_features(&mask, nullptr), VEC_OK);
    const auto callsAfterFirst = cpu.calls.size();
    cpu.set(1, 0, {0, 0, 0, 0}); // a changed answer must not show: the mask is kept
    mask = 0;
    ASSERT_EQ(vec_cpu_features(&mask, nullptr), VEC_OK);
    EXPECT_EQ(mask, VEC_CPU_SSE2 | VEC_CPU_AVX | VEC_CPU_AVX_OS);
    // No query at all on the second call, not even of leaf 1, so the cached mask answers without
    // touching the processor.
    EXPECT_EQ(cpu.calls.size(), callsAfterFirst);
}

TEST(VecCpuFeatures, NullMaskLeavesRegistersUntouched)
{
    FakeCpu cpu;
    cpu.set(1, 0, {1, 2, 3, 4});
    ScopedFakeCpu scope(cpu);
    VecCpuidRegs regs{9, 9, 9, 9};
    // The null check comes before anything is written, so regs keeps its 9s.
    EXPECT_EQ(vec_cpu_features(nullptr, &regs), VEC_ERR_NULL);
    EXPECT_EQ(regs.eax, 9u);
    EXPECT_EQ(regs.edx, 9u);
}

TEST(VecCpuFeatures, RegistersReceiveLeafOneOrTheRawRequest)
{
    FakeCpu cpu;
    cpu.set(1, 0, {0x11, 0x22, bitOf(0), bitOf(26)});
    cpu.setVendor("GenuineIntel", 0x16);
    cpu.set(7, 3, {0x73, 0x74, 0x75, 0x76});
    ScopedFakeCpu scope(cpu);
    const VecCpuFeature expected = VEC_CPU_SSE2 | VEC_CPU_SSE3;

    VecCpuFeature mask = 0;
    VecCpuidRegs regs{0, 0, 0, 0};
    ASSERT_EQ(vec_cpu_features(&mask, &regs), VEC_OK);
    EXPECT_EQ(mask, expected);
    EXPECT_EQ(regs.eax, 0x11u);
    EXPECT_EQ(regs.ebx, 0x22u);

    // With the mask set to VEC_CPU_RAW_REQUEST on entry, regs becomes an input: EAX names the leaf
    // and ECX the subleaf. Their raw answer comes back in regs, and the mask is still overwritten
    // with the features. EBX and EDX are not inputs, so 0xDEAD and 0xBEEF have no effect.
    mask = VEC_CPU_RAW_REQUEST;
    regs = {0, 0xDEAD, 0, 0xBEEF}; // leaf 0, subleaf 0
    ASSERT_EQ(vec_cpu_features(&mask, &regs), VEC_OK);
    EXPECT_EQ(mask, expected);
    EXPECT_EQ(regs.eax, 0x16u);
    EXPECT_EQ(regs.ebx, 0x756E6547u); // "Genu"

    mask = VEC_CPU_RAW_REQUEST;
    regs = {7, 0, 3, 0};
    ASSERT_EQ(vec_cpu_features(&mask, &regs), VEC_OK);
    EXPECT_EQ(regs.eax, 0x73u);
    EXPECT_EQ(regs.edx, 0x76u);

    // One letter off is no request: leaf 1 again.
    mask = VEC_CPU_RAW_REQUEST ^ 1;
    // Without the exact request value, regs gets leaf 1 as in a plain call, and its EAX and ECX
    // contents are ignored.
    regs = {7, 0, 3, 0};
    ASSERT_EQ(vec_cpu_features(&mask, &regs), VEC_OK);
    EXPECT_EQ(regs.eax, 0x11u);
}

TEST(VecCpuFeatures, UnidentifiableProcessorWritesNothing)
{
    FakeCpu cpu;
    cpu.available = false;
    cpu.set(1, 0, {0, 0, 0, bitOf(26)});
    ScopedFakeCpu scope(cpu);
    VecCpuFeature mask = 123;
    VecCpuidRegs regs{9, 9, 9, 9};
    EXPECT_EQ(vec_cpu_features(&mask, &regs), VEC_WARN_NOT_SUPPORTED);
    EXPECT_EQ(vec_cpu_features(nullptr, nullptr), VEC_WARN_NOT_SUPPORTED); // before the null check
    EXPECT_EQ(mask, 123u);
    EXPECT_EQ(regs.eax, 9u);
    // The availability check precedes every query and every write, so the log stays empty.
    EXPECT_TRUE(cpu.calls.empty());
}

TEST(VecCpuFeatures, RealProcessorHasTheBaseline)
{
    VecCpuFeature mask = 0;
    ASSERT_EQ(vec_cpu_features(&mask, nullptr), VEC_OK);
    EXPECT_EQ(mask & (VEC_CPU_SSE | VEC_CPU_SSE2), VEC_CPU_SSE | VEC_CPU_SSE2);
    // No flag above bit 12 is ever produced, which matches the 0xFFF plus the extension flag seen
    // in the fake cases.
    EXPECT_EQ(mask >> 13, 0u);
    if (mask & VEC_CPU_AVX_OS)
    {
        EXPECT_TRUE(mask & VEC_CPU_AVX);
    }
}

TEST(VecCpuFeatures, ConcurrentFirstQueriesAgree)
{
    // The fake's call log is not thread-safe; only the real processor may be queried from
    // several threads at once, so this runs with the real one.
    for (int round = 0; round < 20; ++round)
    {
        vec_test_set_cpuid_seam(nullptr); // forget the caches
        std::atomic<int> go{0};
        VecCpuFeature seen[4] = {};
        std::vector<std::thread> threads;
        for (auto& s : seen)
            threads.emplace_back(
                [&go, &s]
                {
                    // Each thread spins until go is set, so all four threads reach the uncached
                    // first query as close together as possible.
                    while (go.load() == 0)
                    {
                    }
                    vec_cpu_features(&s, nullptr);
                });
        go = 1;
        for (auto& t : threads)
            t.join();
        for (const auto s : seen)
            EXPECT_EQ(s, seen[0]);
        EXPECT_NE(seen[0] & VEC_CPU_SSE2, 0u);
    }
}

// ---- Cache size -----------------------------------------------------------------------------

// Leaf-4 registers of one cache: type, line size, partitions, ways, sets.
VecCpuidRegs leaf4(std::uint32_t type, std::uint32_t line, std::uint32_t partitions, std::uint32_t ways,
                   std::uint32_t sets)
{
    return {type, (line - 1) | ((partitions - 1) << 12) | ((ways - 1) << 22), sets - 1, 0};
}

struct CacheCase
{
    const char* what;
    const char* vendor;
    std::uint32_t maxLeaf;
    std::vector<VecCpuidRegs> leaf4Caches; // subleaf 0, 1, ...
    VecCpuidRegs leaf2;
    // A warning status pairs with 0 bytes; the result is written as 0 rather than left at the
    // caller's -1.
    VecStatus status;
    std::int32_t bytes;
};

TEST(VecCacheSize, VendorsLeafFourAndLeafTwo)
{
    const std::uint32_t l1d = 1, l1i = 2, unified = 3;
    // Only GenuineIntel with a top leaf of at least 2 is handled. Top leaf 4 or more walks leaf 4
    // and keeps the largest type-1 or type-3 cache; type 2 is skipped. Top leaf 2 or 3 falls back
    // to leaf 2. For example, the first leaf-4 case gives 64 * 16 * 12288 = 12,582,912, beating 64
    // * 4 * 1024.
    const CacheCase cases[] = {
        {"another vendor",
         "AuthenticAMD",
         0x10,
         {leaf4(unified, 64, 1, 16, 8192)},
         {},
         VEC_WARN_NOT_SUPPORTED,
         0},
        {"top leaf 1", "GenuineIntel", 1, {leaf4(unified, 64, 1, 16, 8192)}, {}, VEC_WARN_NOT_SUPPORTED, 0},
        {"leaf 4: largest of data and unified caches",
         "GenuineIntel",
         0x16,
         {leaf4(l1d, 64, 1, 8, 64), leaf4(l1i, 64, 1, 8, 64), leaf4(unified, 64, 1, 4, 1024),
          leaf4(unified, 64, 1, 16, 12288)},
         {},
         VEC_OK,
         64 * 16 * 12288},
        {"leaf 4: partitions count",
         "GenuineIntel",
         4,
         {leaf4(unified, 64, 2, 8, 4096)},
         {},
         VEC_OK,
         64 * 2 * 8 * 4096},
        {"leaf 4: the walk ends at type 0",
         "GenuineIntel",
         4,
         {leaf4(l1d, 64, 1, 8, 64), {0, 0, 0, 0}, leaf4(unified, 64, 1, 16, 65536)},
         {},
         VEC_OK,
         64 * 8 * 64},
        {"leaf 4: only instruction caches",
         "GenuineIntel",
         4,
         {leaf4(l1i, 64, 1, 8, 64), leaf4(l1i, 64, 1, 8, 512)},
         {},
         VEC_WARN_NO_CACHE_SIZE,
         0},
        {"leaf 4 is used even where leaf 2 knows more",
         "GenuineIntel",
         4,
         {leaf4(l1d, 64, 1, 8, 64)},
         {0x00000001, 0x000000EC, 0, 0},
         VEC_OK,
         32768},
        {"leaf 2: 0x49 and the unknown 0x2C",
         "GenuineIntel",
         2,
         {},
         {0x00002C01, 0x00000049, 0, 0},
         VEC_OK,
         4 << 20},
        {"leaf 2 at top leaf 3: largest known descriptor",
         "GenuineIntel",
         3,
         {},
         {0x00430001, 0x00D60000, 0x0000003A, 0},
         VEC_OK,
         1 << 20},
        {"leaf 2: no known descriptor",
         "GenuineIntel",
         2,
         {},
         {0x00002C01, 0x000000FF, 0, 0},
         VEC_WARN_NO_CACHE_SIZE,
         0},
        {"leaf 2: count byte 2",
         "GenuineIntel",
         2,
         {},
         {0x00000002, 0x00000049, 0, 0},
         VEC_WARN_NO_CACHE_SIZE,
         0},
    };
    for (const CacheCase& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeCpu cpu;
        cpu.setVendor(c.vendor, c.maxLeaf);
        for (std::uint32_t i = 0; i < c.leaf4Caches.size(); ++i)
            cpu.set(4, i, c.leaf4Caches[i]);
        cpu.set(2, 0, c.leaf2);
        ScopedFakeCpu scope(cpu);

        // The second call must return the same status and bytes from the cache. Clearing the log
        // after the first call lets the check below prove that no query was repeated, warnings
        // included.
        for (int call = 0; call < 2; ++call)
        {
            std::int32_t bytes = -1;
            EXPECT_EQ(vec_cache_size(&bytes), c.status);
            EXPECT_EQ(bytes, c.bytes);
            if (call == 0)
                cpu.calls.clear();
        }
        EXPECT_TRUE(cpu.calls.empty()) << "the second call must not ask the processor again";
    }
}

TEST(VecCacheSize, LeafFourWalkAsksAtMost32Subleaves)
{
    FakeCpu cpu;
    cpu.setVendor("GenuineIntel", 4);
    for (std::uint32_t i = 0; i < 40; ++i)
        cpu.set(4, i, leaf4(3, 64, 1, 1, i + 1));
    ScopedFakeCpu scope(cpu);
    std::int32_t bytes = 0;
    EXPECT_EQ(vec_cache_size(&bytes), VEC_OK);
    EXPECT_EQ(bytes, 64 * 32); // subleaf 31 is the largest asked
    // Subleaf i reports i + 1 sets of 64-byte lines, so the walk stops after subleaf 31 (32
    // queries) and yields 64 * 32 = 2048 even though 40 subleaves exist.
    EXPECT_EQ(cpu.callsOf(4), 32);
}

TEST(VecCacheSize, OverlargeLeafFourProductSaturates)
{
    FakeCpu cpu;
    cpu.setVendor("GenuineIntel", 4);
    cpu.set(4, 0, {3, 0xFFFFFFFF, 0xFFFFFFFF, 0});
    ScopedFakeCpu scope(cpu);
    std::int32_t bytes = 0;
    EXPECT_EQ(vec_cache_size(&bytes), VEC_OK);
    EXPECT_EQ(bytes, INT32_MAX);
}

TEST(VecCacheSize, NullPointerLeavesTheCacheUnasked)
{
    FakeCpu cpu;
    cpu.setVendor("GenuineIntel", 4);
    cpu.set(4, 0, leaf4(3, 64, 1, 16, 1024));
    ScopedFakeCpu scope(cpu);
    EXPECT_EQ(vec_cache_size(nullptr), VEC_ERR_NULL);
    // A null destination is rejected before any query, and the cache stays unfilled; the next
    // valid call still computes and returns the size.
    EXPECT_TRUE(cpu.calls.empty());
    std::int32_t bytes = 0;
    EXPECT_EQ(vec_cache_size(&bytes), VEC_OK);
    EXPECT_EQ(bytes, 64 * 16 * 1024);
}

TEST(VecCacheSize, UnidentifiableProcessor)
{
    FakeCpu cpu;
    cpu.available = false;
    ScopedFakeCpu scope(cpu);
    std::int32_t bytes = -1;
    EXPECT_EQ(vec_cache_size(&bytes), VEC_WARN_NOT_SUPPORTED);
    // An unavailable processor still writes 0 to the destination.
    EXPECT_EQ(bytes, 0);
}

TEST(VecCacheSize, RealProcessorGivesAConsistentAnswer)
{
    std::int32_t bytes = -1;
    const VecStatus status = vec_cache_size(&bytes);
    if (status == VEC_OK)
        EXPECT_GT(bytes, 0);
    else
    {
        EXPECT_TRUE(status == VEC_WARN_NOT_SUPPORTED || status == VEC_WARN_NO_CACHE_SIZE) << status;
        EXPECT_EQ(bytes, 0);
    }
}

// ---- Descriptor lookup ----------------------------------------------------------------------

TEST(VecCacheDescriptorLookup, RegistersAndBytesThatCount)
{
    // Table rows are descriptor/bytes pairs ended by a row whose descriptor is 0. This table puts
    // 0x01 first to show that the count byte itself is never matched.
    static const VecCacheDescriptor countByteTable[] = {{0x01, 111}, {0x49, 222}, {0, 0}};
    struct Case
    {
        const char* what;
        VecCpuidRegs leaf2;
        const VecCacheDescriptor* table;
        std::int32_t expected;
    };
    // Lookup skips EAX's low (count) byte and ignores any register with bit 31 set. It returns -1
    // when the count byte is not 1 or no row matches. Otherwise it returns the first table row
    // found in any register byte. In "table order decides", ECX byte 0 = 0x01 matches row 0 (111)
    // ahead of the 0x49 in EBX.
    const Case cases[] = {
        {"0x49 in EAX byte 1", {0x00004901, 0, 0, 0}, vec_cache_descriptor_table, 4 << 20},
        {"EDX byte 3", {0x00000001, 0, 0, 0x44000000}, vec_cache_descriptor_table, 1 << 20},
        {"bit 31 empties a register", {0x00000001, 0x80000049, 0, 0}, vec_cache_descriptor_table, -1},
        {"bit 31 in EAX empties EAX", {0x80490001, 0, 0x0000003A, 0}, vec_cache_descriptor_table, 192 << 10},
        {"the count byte is never a descriptor", {0x00000001, 0, 0, 0}, countByteTable, -1},
        {"table order decides, not register order",
         {0x00000001, 0x49000000, 0x00000001, 0},
         countByteTable,
         111},
        {"a descriptor byte equal to the count", {0x00000001, 0x00000049, 0, 0}, countByteTable, 222},
        {"count byte other than 1", {0x00004902, 0, 0, 0}, vec_cache_descriptor_table, -1},
        {"no descriptor bytes at all", {0x00000001, 0, 0, 0}, vec_cache_descriptor_table, -1},
        {"smallest row", {0x00004101, 0, 0, 0}, vec_cache_descriptor_table, 128 << 10},
        {"largest row", {0x0000EC01, 0, 0, 0x41000000}, vec_cache_descriptor_table, 24 << 20},
    };
    for (const Case& c : cases)
    {
        SCOPED_TRACE(c.what);
        FakeCpu cpu;
        cpu.set(2, 0, c.leaf2);
        ScopedFakeCpu scope(cpu);
        EXPECT_EQ(vec_cache_descriptor_lookup(c.table), c.expected);
    }
}

TEST(VecCacheDescriptorLookup, CompactCodesMatchTheFirstRowsOfTheTable)
{
    int rows = 0;
    // Codes are byte pairs (descriptor, packed size) ended by a descriptor of 0.
    for (const std::uint8_t* code = vec_cache_descriptor_codes; code[0] != 0; code += 2, ++rows)
    {
        SCOPED_TRACE(rows);
        EXPECT_EQ(code[0], vec_cache_descriptor_table[rows].descriptor);
        // The packed size is (high nibble) << (low nibble + 18). For example, a byte 0x13 gives 1
        // << 21 = 2 MiB.
        EXPECT_EQ(std::int32_t(code[1] >> 4) << ((code[1] & 15) + 18),
                  vec_cache_descriptor_table[rows].bytes);

        FakeCpu cpu;
        cpu.set(2, 0, {0x00000001u | (std::uint32_t(code[0]) << 8), 0, 0, 0});
        ScopedFakeCpu scope(cpu);
        EXPECT_EQ(vec_cache_descriptor_codes_lookup(vec_cache_descriptor_codes),
                  vec_cache_descriptor_table[rows].bytes);
    }
    EXPECT_EQ(rows, 43);
    // Row 43 holds 384 KiB = 3 * 2^17, which the packed form cannot express, since its smallest
    // unit is 2^18 and 3 is odd.
    EXPECT_EQ(vec_cache_descriptor_table[43].bytes, 384 << 10);

    int tableRows = 0;
    for (const VecCacheDescriptor* row = vec_cache_descriptor_table; row->descriptor != 0; ++row, ++tableRows)
        if (tableRows > 0)
        {
            EXPECT_LE(row->bytes, row[-1].bytes) << "largest first";
        }
    // The full table has 55 rows ordered by non-increasing size. This ordering is what makes the
    // first match the largest.
    EXPECT_EQ(tableRows, 55);
}

TEST(VecCpuUtilities, VendorTopLeafAndAvxState)
{
    FakeCpu cpu;
    cpu.setVendor("GenuineIntel", 0x1B);
    cpu.set(1, 0, {0, 0, ecxAvxOs, 0});
    // 0x3 lacks bit 2, so AVX is reported unusable despite both leaf-1 ECX bits. 0xE7 later sets
    // bits 1 and 2 and is usable.
    cpu.xcr0 = 0x3;
    {
        ScopedFakeCpu scope(cpu);
        EXPECT_EQ(vec_cpuid_available(), 1);
        EXPECT_EQ(vec_cpuid_max_leaf(), 0x1B);
        EXPECT_EQ(vec_cpu_is_genuine_intel(), 1);
        EXPECT_EQ(vec_cpu_avx_usable(), 0);
    }
    cpu.setVendor("GenuineIotel", 0x1B);
    cpu.xcr0 = 0xE7;
    ScopedFakeCpu scope(cpu);
    EXPECT_EQ(vec_cpu_is_genuine_intel(), 0);
    EXPECT_EQ(vec_cpu_avx_usable(), 1);
}

// ---- Aligned allocation -----------------------------------------------------------------------

struct HookLog
{
    std::vector<std::size_t> allocations;
    std::vector<void*> releases;
    std::vector<void*> raw;
    bool fail = false;
};
// Set by the fixture so the plain hook functions, which take no context, can reach the current
// test's log.
HookLog* hookLog = nullptr;

void* loggingAllocate(std::size_t bytes)
{
    hookLog->allocations.push_back(bytes);
    if (hookLog->fail)
        return nullptr;
    // Odd raw addresses show the alignment arithmetic; malloc'd memory is 16-aligned.
    auto* raw = static_cast<std::uint8_t*>(std::malloc(bytes + 32));
    hookLog->raw.push_back(raw);
    // The offset cycles 8, 16, 24, 0 over successive calls, so four allocations reach every 8-byte
    // offset mod 32. The extra 32 malloc'd bytes cover the shift.
    return raw + (hookLog->raw.size() * 8) % 32;
}
void loggingRelease(void* block)
{
    hookLog->releases.push_back(block);
}
void* noAllocateZeroed(std::size_t, std::size_t)
{
    return nullptr;
}
void* noReallocate(void*, std::size_t)
{
    return nullptr;
}

class VecMallocTest : public testing::Test
{
protected:
    // SetUp points the hooks at this fixture's log before any allocation, so each test starts with
    // empty records.
    void SetUp() override
    {
        hookLog = &log;
        vec_test_set_memory_hooks(&hooks);
    }
    void TearDown() override
    {
        // Hooks are restored before the raw blocks are freed; loggingRelease only records a
        // pointer, so the blocks are freed here instead.
        vec_test_set_memory_hooks(nullptr);
        for (void* r : log.raw)
            std::free(r);
        hookLog = nullptr;
    }
    HookLog log;
    // Only allocate and release are exercised; the zeroed-allocate and reallocate hooks return
    // null.
    VecMemoryHooks hooks{&loggingAllocate, &noAllocateZeroed, &noReallocate, &loggingRelease};
};

TEST_F(VecMallocTest, AlignmentLayoutAndHooks)
{
    const std::int32_t sizes[] = {1, 7, 31, 32, 33, 1000, 4096, 1 << 20};
    for (const std::int32_t size : sizes)
    {
        SCOPED_TRACE(size);
        log.allocations.clear();
        log.releases.clear();
        for (int shift = 0; shift < 4; ++shift) // raw blocks at 4 different offsets mod 32
        {
            void* block = vec_malloc(size);
            ASSERT_NE(block, nullptr);
            // vec_malloc requests size + 40 bytes, which leaves room to round up to 32 and to keep
            // at least 8 bytes before the block.
            ASSERT_EQ(log.allocations.back(), std::size_t(size) + 40);
            const auto raw = reinterpret_cast<std::uintptr_t>(log.raw.back()) + (log.raw.size() * 8) % 32;
            const auto addr = reinterpret_cast<std::uintptr_t>(block);
            EXPECT_EQ(addr % 32, 0u);
            // The block starts 8 to 39 bytes past the hook's pointer. With 40 extra bytes, its end
            // never passes the requested region.
            EXPECT_GE(addr - raw, 8u);
            EXPECT_LE(addr - raw, 39u);
            EXPECT_LE(addr + std::uintptr_t(size), raw + std::uintptr_t(size) + 40);
            std::memset(block, 0x5A, std::size_t(size)); // the whole block is usable
            vec_free(block);
            ASSERT_EQ(log.releases.size(), std::size_t(shift + 1));
            // vec_free passes the hook's own pointer back to release, not the aligned block.
            EXPECT_EQ(reinterpret_cast<std::uintptr_t>(log.releases.back()), raw);
        }
    }
}

TEST_F(VecMallocTest, NonPositiveSizesAndFailuresGiveNull)
{
    for (const std::int32_t size : {0, -5, INT32_MIN})
        EXPECT_EQ(vec_malloc(size), nullptr);
    // Sizes of zero or below return null before the hook is called, so no request size is computed
    // for them.
    EXPECT_TRUE(log.allocations.empty()) << "the hook must not be called";

    log.fail = true;
    EXPECT_EQ(vec_malloc(64), nullptr);
    ASSERT_EQ(log.allocations.size(), 1u);
    // The largest size asks for bytes + 40 without wrapping.
    EXPECT_EQ(vec_malloc(INT32_MAX), nullptr);
    // The request is computed in size_t, so INT32_MAX + 40 = 2,147,483,687 does not wrap.
    EXPECT_EQ(log.allocations.back(), std::size_t(INT32_MAX) + 40);

    vec_free(nullptr);
    EXPECT_TRUE(log.releases.empty());
}

TEST(VecMalloc, DefaultHooksRoundTrip)
{
    for (const std::int32_t size : {1, 100, 65536})
    {
        auto* p = static_cast<std::uint8_t*>(vec_malloc(size));
        ASSERT_NE(p, nullptr);
        // The default hooks give the same 32-byte alignment; the first and last bytes are written
        // to check that the full size is usable.
        EXPECT_EQ(reinterpret_cast<std::uintptr_t>(p) % 32, 0u);
        p[0] = 1;
        p[size - 1] = 2;
        vec_free(p);
    }
}

} // namespace
