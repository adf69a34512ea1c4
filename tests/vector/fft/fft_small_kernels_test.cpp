// The fixed-size kernels of the real FFT under their own names: every kernel of every copy
// against a double-precision DFT (plain and scaled, guarded output, any alignment, in place),
// every slot of the six kernel tables holding the kernel of its name, and the copies giving the
// same bits slot by slot.
#include "FftReference.h"
#include "FftTestSupport.h"
#include "VecTestSupport.h"
#include "vec_fft.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

namespace
{

using fft_test::noise;
using fft_test::sameBits;

// Tests the small fixed-size real and complex FFT kernels of each copy (shared, AVX, SSE4.2, SSE3)
// against a double-precision reference and against one another. kKernels pairs each kernel's
// address with its name, copy, kind, order and direction. copyRuns drops copies the processor
// cannot execute, reference and relativeRms judge accuracy, and Guarded catches writes outside the
// output. kTables views each copy's forward and inverse tables through TableView, and slotName
// predicts which named kernel each slot must hold so findKernel can check the pointer. The later
// tests call slots through runSlot and compare exact bits: scaled against plain, copy against
// copy, and complex orders 2 and 3 against modelComplex, a scalar replay of their butterflies.
enum class Copy
{
    Shared,
    Avx,
    Sse42,
    Sse3
};

enum class Kind
{
    Real,
    Complex
};

// One row of kKernels. The macros below set exactly one of plain and scaled, and runKernel chooses
// between them by testing plain for null. name is the function's own identifier, because
// findKernel matches the string slotName builds against it.
struct NamedKernel
{
    const char* name;
    Copy copy;
    Kind kind;
    // Log2 of the point count; floatsOf turns it into the number of floats read and written.
    int order;
    bool inverse; // orders 0 and 1 are the same map both ways
    VecFftKernel plain;
    VecFftScaledKernel scaled;
};

// Stringizes f, so the stored name always matches the function it points to; the scaled pointer
// stays null.
#define PLAIN(f, copy, kind, order, inverse)                                                                 \
    NamedKernel                                                                                              \
    {                                                                                                        \
#f, copy, kind, order, inverse, f, nullptr                                                           \
    }
// Same as PLAIN but fills the scaled pointer and leaves plain null, which is how runKernel tells
// the two apart.
#define SCALED(f, copy, kind, order, inverse)                                                                \
    NamedKernel                                                                                              \
    {                                                                                                        \
#f, copy, kind, order, inverse, nullptr, f                                                           \
    }

// Lists the kernels the tables may hold. The slot test fails for any row that no table slot names,
// so a new kernel needs a row here and a slotName rule that reaches it. Orders 0 and 1 appear only
// as forward kernels. SSE3 has no rows below real order 3 or complex order 2 because its tables
// take those kernels from SSE4.2.
const NamedKernel kKernels[] = {
    PLAIN(vec_fft_real_order0_kernel, Copy::Shared, Kind::Real, 0, false),
    PLAIN(vec_fft_complex_order0_kernel, Copy::Shared, Kind::Complex, 0, false),
    PLAIN(vec_fft_real_order1_avx, Copy::Avx, Kind::Real, 1, false),
    SCALED(vec_fft_real_order0_scaled_avx, Copy::Avx, Kind::Real, 0, false),
    SCALED(vec_fft_real_order1_scaled_avx, Copy::Avx, Kind::Real, 1, false),
    PLAIN(vec_fft_complex_order1_avx, Copy::Avx, Kind::Complex, 1, false),
    SCALED(vec_fft_complex_order0_scaled_avx, Copy::Avx, Kind::Complex, 0, false),
    SCALED(vec_fft_complex_order1_scaled_avx, Copy::Avx, Kind::Complex, 1, false),
    PLAIN(vec_fft_real_order2_fwd_avx, Copy::Avx, Kind::Real, 2, false),
    SCALED(vec_fft_real_order2_fwd_scaled_avx, Copy::Avx, Kind::Real, 2, false),
    PLAIN(vec_fft_real_order3_fwd_avx, Copy::Avx, Kind::Real, 3, false),
    SCALED(vec_fft_real_order3_fwd_scaled_avx, Copy::Avx, Kind::Real, 3, false),
    PLAIN(vec_fft_real_order4_fwd_avx, Copy::Avx, Kind::Real, 4, false),
    SCALED(vec_fft_real_order4_fwd_scaled_avx, Copy::Avx, Kind::Real, 4, false),
    PLAIN(vec_fft_real_order5_fwd_avx, Copy::Avx, Kind::Real, 5, false),
    SCALED(vec_fft_real_order5_fwd_scaled_avx, Copy::Avx, Kind::Real, 5, false),
    PLAIN(vec_fft_complex_order2_fwd_avx, Copy::Avx, Kind::Complex, 2, false),
    SCALED(vec_fft_complex_order2_fwd_scaled_avx, Copy::Avx, Kind::Complex, 2, false),
    PLAIN(vec_fft_complex_order3_fwd_avx, Copy::Avx, Kind::Complex, 3, false),
    SCALED(vec_fft_complex_order3_fwd_scaled_avx, Copy::Avx, Kind::Complex, 3, false),
    PLAIN(vec_fft_complex_order4_fwd_avx, Copy::Avx, Kind::Complex, 4, false),
    SCALED(vec_fft_complex_order4_fwd_scaled_avx, Copy::Avx, Kind::Complex, 4, false),
    PLAIN(vec_fft_complex_order5_fwd_avx, Copy::Avx, Kind::Complex, 5, false),
    SCALED(vec_fft_complex_order5_fwd_scaled_avx, Copy::Avx, Kind::Complex, 5, false),
    PLAIN(vec_fft_complex_order6_fwd_avx, Copy::Avx, Kind::Complex, 6, false),
    SCALED(vec_fft_complex_order6_fwd_scaled_avx, Copy::Avx, Kind::Complex, 6, false),
    PLAIN(vec_fft_real_order2_inv_avx, Copy::Avx, Kind::Real, 2, true),
    SCALED(vec_fft_real_order2_inv_scaled_avx, Copy::Avx, Kind::Real, 2, true),
    PLAIN(vec_fft_real_order3_inv_avx, Copy::Avx, Kind::Real, 3, true),
    SCALED(vec_fft_real_order3_inv_scaled_avx, Copy::Avx, Kind::Real, 3, true),
    PLAIN(vec_fft_real_order4_inv_avx, Copy::Avx, Kind::Real, 4, true),
    SCALED(vec_fft_real_order4_inv_scaled_avx, Copy::Avx, Kind::Real, 4, true),
    PLAIN(vec_fft_real_order5_inv_avx, Copy::Avx, Kind::Real, 5, true),
    SCALED(vec_fft_real_order5_inv_scaled_avx, Copy::Avx, Kind::Real, 5, true),
    PLAIN(vec_fft_complex_order2_inv_avx, Copy::Avx, Kind::Complex, 2, true),
    SCALED(vec_fft_complex_order2_inv_scaled_avx, Copy::Avx, Kind::Complex, 2, true),
    PLAIN(vec_fft_complex_order3_inv_avx, Copy::Avx, Kind::Complex, 3, true),
    SCALED(vec_fft_complex_order3_inv_scaled_avx, Copy::Avx, Kind::Complex, 3, true),
    PLAIN(vec_fft_complex_order4_inv_avx, Copy::Avx, Kind::Complex, 4, true),
    SCALED(vec_fft_complex_order4_inv_scaled_avx, Copy::Avx, Kind::Complex, 4, true),
    PLAIN(vec_fft_complex_order5_inv_avx, Copy::Avx, Kind::Complex, 5, true),
    SCALED(vec_fft_complex_order5_inv_scaled_avx, Copy::Avx, Kind::Complex, 5, true),
    PLAIN(vec_fft_complex_order6_inv_avx, Copy::Avx, Kind::Complex, 6, true),
    SCALED(vec_fft_complex_order6_inv_scaled_avx, Copy::Avx, Kind::Complex, 6, true),
    PLAIN(vec_fft_real_order1_sse42, Copy::Sse42, Kind::Real, 1, false),
    SCALED(vec_fft_real_order0_scaled_sse42, Copy::Sse42, Kind::Real, 0, false),
    SCALED(vec_fft_real_order1_scaled_sse42, Copy::Sse42, Kind::Real, 1, false),
    PLAIN(vec_fft_complex_order1_sse42, Copy::Sse42, Kind::Complex, 1, false),
    SCALED(vec_fft_complex_order0_scaled_sse42, Copy::Sse42, Kind::Complex, 0, false),
    SCALED(vec_fft_complex_order1_scaled_sse42, Copy::Sse42, Kind::Complex, 1, false),
    PLAIN(vec_fft_real_order2_fwd_sse42, Copy::Sse42, Kind::Real, 2, false),
    SCALED(vec_fft_real_order2_fwd_scaled_sse42, Copy::Sse42, Kind::Real, 2, false),
    PLAIN(vec_fft_real_order3_fwd_sse42, Copy::Sse42, Kind::Real, 3, false),
    SCALED(vec_fft_real_order3_fwd_scaled_sse42, Copy::Sse42, Kind::Real, 3, false),
    PLAIN(vec_fft_real_order4_fwd_sse42, Copy::Sse42, Kind::Real, 4, false),
    SCALED(vec_fft_real_order4_fwd_scaled_sse42, Copy::Sse42, Kind::Real, 4, false),
    PLAIN(vec_fft_real_order5_fwd_sse42, Copy::Sse42, Kind::Real, 5, false),
    SCALED(vec_fft_real_order5_fwd_scaled_sse42, Copy::Sse42, Kind::Real, 5, false),
    PLAIN(vec_fft_complex_order2_fwd_sse42, Copy::Sse42, Kind::Complex, 2, false),
    SCALED(vec_fft_complex_order2_fwd_scaled_sse42, Copy::Sse42, Kind::Complex, 2, false),
    PLAIN(vec_fft_complex_order3_fwd_sse42, Copy::Sse42, Kind::Complex, 3, false),
    SCALED(vec_fft_complex_order3_fwd_scaled_sse42, Copy::Sse42, Kind::Complex, 3, false),
    PLAIN(vec_fft_complex_order4_fwd_sse42, Copy::Sse42, Kind::Complex, 4, false),
    SCALED(vec_fft_complex_order4_fwd_scaled_sse42, Copy::Sse42, Kind::Complex, 4, false),
    PLAIN(vec_fft_complex_order5_fwd_sse42, Copy::Sse42, Kind::Complex, 5, false),
    SCALED(vec_fft_complex_order5_fwd_scaled_sse42, Copy::Sse42, Kind::Complex, 5, false),
    PLAIN(vec_fft_real_order2_inv_sse42, Copy::Sse42, Kind::Real, 2, true),
    SCALED(vec_fft_real_order2_inv_scaled_sse42, Copy::Sse42, Kind::Real, 2, true),
    PLAIN(vec_fft_real_order3_inv_sse42, Copy::Sse42, Kind::Real, 3, true),
    SCALED(vec_fft_real_order3_inv_scaled_sse42, Copy::Sse42, Kind::Real, 3, true),
    PLAIN(vec_fft_real_order4_inv_sse42, Copy::Sse42, Kind::Real, 4, true),
    SCALED(vec_fft_real_order4_inv_scaled_sse42, Copy::Sse42, Kind::Real, 4, true),
    PLAIN(vec_fft_real_order5_inv_sse42, Copy::Sse42, Kind::Real, 5, true),
    SCALED(vec_fft_real_order5_inv_scaled_sse42, Copy::Sse42, Kind::Real, 5, true),
    PLAIN(vec_fft_complex_order2_inv_sse42, Copy::Sse42, Kind::Complex, 2, true),
    SCALED(vec_fft_complex_order2_inv_scaled_sse42, Copy::Sse42, Kind::Complex, 2, true),
    PLAIN(vec_fft_complex_order3_inv_sse42, Copy::Sse42, Kind::Complex, 3, true),
    SCALED(vec_fft_complex_order3_inv_scaled_sse42, Copy::Sse42, Kind::Complex, 3, true),
    PLAIN(vec_fft_complex_order4_inv_sse42, Copy::Sse42, Kind::Complex, 4, true),
    SCALED(vec_fft_complex_order4_inv_scaled_sse42, Copy::Sse42, Kind::Complex, 4, true),
    PLAIN(vec_fft_complex_order5_inv_sse42, Copy::Sse42, Kind::Complex, 5, true),
    SCALED(vec_fft_complex_order5_inv_scaled_sse42, Copy::Sse42, Kind::Complex, 5, true),
    PLAIN(vec_fft_real_order3_fwd_sse3, Copy::Sse3, Kind::Real, 3, false),
    SCALED(vec_fft_real_order3_fwd_scaled_sse3, Copy::Sse3, Kind::Real, 3, false),
    PLAIN(vec_fft_real_order4_fwd_sse3, Copy::Sse3, Kind::Real, 4, false),
    SCALED(vec_fft_real_order4_fwd_scaled_sse3, Copy::Sse3, Kind::Real, 4, false),
    PLAIN(vec_fft_real_order5_fwd_sse3, Copy::Sse3, Kind::Real, 5, false),
    SCALED(vec_fft_real_order5_fwd_scaled_sse3, Copy::Sse3, Kind::Real, 5, false),
    PLAIN(vec_fft_complex_order2_fwd_sse3, Copy::Sse3, Kind::Complex, 2, false),
    SCALED(vec_fft_complex_order2_fwd_scaled_sse3, Copy::Sse3, Kind::Complex, 2, false),
    PLAIN(vec_fft_complex_order3_fwd_sse3, Copy::Sse3, Kind::Complex, 3, false),
    SCALED(vec_fft_complex_order3_fwd_scaled_sse3, Copy::Sse3, Kind::Complex, 3, false),
    PLAIN(vec_fft_complex_order4_fwd_sse3, Copy::Sse3, Kind::Complex, 4, false),
    SCALED(vec_fft_complex_order4_fwd_scaled_sse3, Copy::Sse3, Kind::Complex, 4, false),
    PLAIN(vec_fft_complex_order5_fwd_sse3, Copy::Sse3, Kind::Complex, 5, false),
    SCALED(vec_fft_complex_order5_fwd_scaled_sse3, Copy::Sse3, Kind::Complex, 5, false),
    PLAIN(vec_fft_real_order3_inv_sse3, Copy::Sse3, Kind::Real, 3, true),
    SCALED(vec_fft_real_order3_inv_scaled_sse3, Copy::Sse3, Kind::Real, 3, true),
    PLAIN(vec_fft_real_order4_inv_sse3, Copy::Sse3, Kind::Real, 4, true),
    SCALED(vec_fft_real_order4_inv_scaled_sse3, Copy::Sse3, Kind::Real, 4, true),
    PLAIN(vec_fft_real_order5_inv_sse3, Copy::Sse3, Kind::Real, 5, true),
    SCALED(vec_fft_real_order5_inv_scaled_sse3, Copy::Sse3, Kind::Real, 5, true),
    PLAIN(vec_fft_complex_order2_inv_sse3, Copy::Sse3, Kind::Complex, 2, true),
    SCALED(vec_fft_complex_order2_inv_scaled_sse3, Copy::Sse3, Kind::Complex, 2, true),
    PLAIN(vec_fft_complex_order3_inv_sse3, Copy::Sse3, Kind::Complex, 3, true),
    SCALED(vec_fft_complex_order3_inv_scaled_sse3, Copy::Sse3, Kind::Complex, 3, true),
    PLAIN(vec_fft_complex_order4_inv_sse3, Copy::Sse3, Kind::Complex, 4, true),
    SCALED(vec_fft_complex_order4_inv_scaled_sse3, Copy::Sse3, Kind::Complex, 4, true),
    PLAIN(vec_fft_complex_order5_inv_sse3, Copy::Sse3, Kind::Complex, 5, true),
    SCALED(vec_fft_complex_order5_inv_scaled_sse3, Copy::Sse3, Kind::Complex, 5, true),
};

#undef PLAIN
#undef SCALED

// Decides whether a copy's kernels may be called on this processor. Every test that executes
// kernels skips the copies that fail this check, so on a machine without AVX the AVX kernels are
// never executed.
bool copyRuns(Copy copy)
{
    switch (copy)
    {
        case Copy::Avx:
            return vec_test::processorHas(vec_test::needsAvx);
        case Copy::Sse42:
            return vec_test::processorHas(vec_test::needsSse42);
        default:
            return true; // the shared kernels and the SSE3 copy need only SSE2
    }
}

// Number of floats in one input or output: 2^order for a packed real transform and two per point
// for a complex one. For example, real order 3 gives 8 and complex order 3 gives 16.
std::size_t floatsOf(Kind kind, int order)
{
    return (kind == Kind::Real ? std::size_t(1) : std::size_t(2)) << order;
}

// Builds the double-precision expected output in the kernels' own layout. Real kinds go through
// the packed forward or inverse reference. Complex kinds are unpacked from interleaved re/im
// pairs, transformed, and interleaved again.
std::vector<double> reference(Kind kind, int order, bool inverse, const float* x)
{
    if (kind == Kind::Real)
        return inverse ? fft_ref::inversePacked(x, order) : fft_ref::forwardPacked(x, order);
    const std::size_t n = std::size_t(1) << order;
    std::vector<fft_ref::Complex> a(n);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = fft_ref::Complex(x[2 * i], x[2 * i + 1]);
    // Exponent sign +1 for the inverse and -1 for the forward transform.
    fft_ref::complexFft(a, inverse ? +1 : -1);
    std::vector<double> out(2 * n);
    for (std::size_t i = 0; i < n; ++i)
    {
        out[2 * i] = a[i].real();
        out[2 * i + 1] = a[i].imag();
    }
    return out;
}

// Relative RMS error of out against factor * ref. The kernels round every operation to float32
// over at most seven levels (64 points), a few units of 2^-24 each: 1e-6 holds with room on any
// processor (no estimate instruction is involved), while a wrong factor, sign or index gives an
// error of the order of the signal.
constexpr double kRelRmsBound = 1e-6;

// Sums squared error and squared wanted signal over ref.size() floats, so out must hold at least
// that many. factor multiplies the reference rather than dividing the output, which matches a
// scaled kernel multiplying its result by the scale.
double relativeRms(const std::vector<double>& ref, const float* out, double factor)
{
    double err = 0.0;
    double sig = 0.0;
    for (std::size_t i = 0; i < ref.size(); ++i)
    {
        const double want = factor * ref[i];
        err += (out[i] - want) * (out[i] - want);
        sig += want * want;
    }
    return std::sqrt(err / sig);
}

// Output with guard floats on both sides, at a chosen float offset from a 64-byte boundary.
constexpr std::size_t kGuard = 16;
// Largest kernel output: complex order 6 is 64 points, or 128 floats.
constexpr std::size_t kMaxFloats = 128;
// Bit pattern that fills every guard float. It is written and compared as raw bits through memcpy,
// so the check is exact and never goes through a float comparison.
constexpr std::uint32_t kCanary = 0x7FA5A5A5u;

// A 64-byte-aligned buffer laid out as kGuard canary floats, then room for kMaxFloats plus 16
// floats of slack for the largest offset, then kGuard more canary floats.
struct Guarded
{
    alignas(64) float storage[kGuard + kMaxFloats + 16 + kGuard];

    // Refills the whole storage with the canary on each call, so it must be called before every
    // kernel run for guardsIntact to see only that run's writes. It returns a pointer offset
    // floats past the front guard; for example, offset 4 lands 16 bytes past a 64-byte boundary,
    // because the guard itself is exactly 64 bytes.
    float* at(std::size_t offset)
    {
        for (float& f : storage)
            std::memcpy(&f, &kCanary, 4);
        return storage + kGuard + offset;
    }

    // Every float outside [offset, offset + n) still the canary.
    bool guardsIntact(std::size_t offset, std::size_t n) const
    {
        // Walks every float of storage and skips only the n floats of the window. A stray write
        // before the window, after it, or into the slack therefore fails the check.
        for (std::size_t i = 0; i < sizeof(storage) / 4; ++i)
        {
            if (i >= kGuard + offset && i < kGuard + offset + n)
                continue;
            std::uint32_t bits = 0;
            std::memcpy(&bits, &storage[i], 4);
            if (bits != kCanary)
                return false;
        }
        return true;
    }
};

// Calls whichever pointer the row carries; a plain kernel ignores scale.
void runKernel(const NamedKernel& k, const float* src, float* dst, float scale)
{
    if (k.plain)
        k.plain(src, dst);
    else
        k.scaled(src, dst, scale);
}

// Linear search by exact string. It returns null when slotName predicts a name that no row
// carries, and the slot test asserts against that.
const NamedKernel* findKernel(const std::string& name)
{
    for (const auto& k : kKernels)
        if (name == k.name)
            return &k;
    return nullptr;
}

// A kernel table of either layout, seen through its four groups.
struct TableView
{
    // Each group is an array indexed by order, without bounds checks. The loops here keep real
    // orders within 0..5 and complex orders within 0..maxComplexOrder.
    const VecFftKernel* real;
    const VecFftScaledKernel* realScaled;
    const VecFftKernel* complex;
    const VecFftScaledKernel* complexScaled;
};

// A template, so each copy's forward and inverse table types reduce to the same four-group view;
// it records where each group starts.
template <class Table> TableView viewOf(const Table& t)
{
    return {t.real, t.realScaled, t.complex, t.complexScaled};
}

// One copy's forward and inverse tables, the suffix slotName appends, and the highest complex
// order its tables hold (6 for AVX, 5 for the SSE copies).
struct CopyTables
{
    const char* suffix;
    Copy copy;
    int maxComplexOrder;
    TableView fwd;
    TableView inv;
};

// The shared copy has no table of its own; its plain order-0 kernels are reached through slot 0 of
// every table.
const CopyTables kTables[] = {
    {"avx", Copy::Avx, 6, viewOf(vec_fft_kernels_fwd_avx), viewOf(vec_fft_kernels_inv_avx)},
    {"sse42", Copy::Sse42, 5, viewOf(vec_fft_kernels_fwd_sse42), viewOf(vec_fft_kernels_inv_sse42)},
    {"sse3", Copy::Sse3, 5, viewOf(vec_fft_kernels_fwd_sse3), viewOf(vec_fft_kernels_inv_sse3)},
};

// The name each slot holds: order 0 plain is shared by all tables, orders 0 and 1 are the
// forward kernels in both tables, and the SSE3 tables take the scalar kernels of real orders 0
// to 2 and complex orders 0 and 1 from the SSE4.2 copy.
std::string slotName(const CopyTables& c, bool inverse, Kind kind, bool scaled, int order)
{
    const std::string kind_ = kind == Kind::Real ? "real" : "complex";
    // Checked before the suffix is chosen, so the plain order-0 name carries no copy suffix, even
    // for SSE3.
    if (order == 0 && !scaled)
        return "vec_fft_" + kind_ + "_order0_kernel";
    // For example, SSE3 inverse real scaled order 2 becomes vec_fft_real_order2_inv_scaled_sse42,
    // while order 3 stays vec_fft_real_order3_inv_scaled_sse3.
    std::string suffix = c.suffix;
    if (c.copy == Copy::Sse3 && order <= (kind == Kind::Real ? 2 : 1))
        suffix = "sse42";
    std::string name = "vec_fft_" + kind_ + "_order" + std::to_string(order);
    // Orders 0 and 1 carry no direction, so an inverse slot of order 1 names the forward kernel,
    // e.g. vec_fft_complex_order1_scaled_avx.
    if (order >= 2)
        name += inverse ? "_inv" : "_fwd";
    if (scaled)
        name += "_scaled";
    return name + "_" + suffix;
}

// Short label for SCOPED_TRACE; for example, the SSE3 inverse complex scaled order-2 slot reads
// "sse3 inv complex scaled 2".
std::string slotTrace(const CopyTables& c, bool inverse, Kind kind, bool scaled, int order)
{
    return std::string(c.suffix) + (inverse ? " inv " : " fwd ") + (kind == Kind::Real ? "real" : "complex") +
           (scaled ? " scaled " : " ") + std::to_string(order);
}

// Calls the slot (plain or scaled) of one table.
void runSlot(const TableView& t, Kind kind, bool scaled, int order, const float* src, float* dst, float scale)
{
    // Picks the group by kind and by whether it is scaled, then indexes it by order unchecked, so
    // order must lie within that copy's bounds.
    if (kind == Kind::Real)
        scaled ? t.realScaled[order](src, dst, scale) : t.real[order](src, dst);
    else
        scaled ? t.complexScaled[order](src, dst, scale) : t.complex[order](src, dst);
}

} // namespace

// Covers each kernel of a copy that runs. It computes one reference per kernel, then tries every
// offset pair both out of place and in place. Only the first offset pair is measured against the
// reference; every later result and every in-place result must match that first result bit for
// bit. Accuracy is therefore checked once, and alignment independence by bit identity.
TEST(FftSmallKernels, EveryNamedKernelMatchesTheDftAtAnyAlignmentAndInPlace)
{
    // (src, dst) offsets in floats from a 64-byte boundary: aligned for every copy, aligned for the
    // SSE copies only, and unaligned in one or both.
    const std::size_t offsets[][2] = {{0, 0}, {8, 8}, {4, 4}, {1, 1}, {2, 2}, {0, 4}, {4, 0}, {2, 1}, {3, 0}};
    for (const auto& k : kKernels)
    {
        if (!copyRuns(k.copy))
            continue;
        SCOPED_TRACE(k.name);
        const std::size_t n = floatsOf(k.kind, k.order);
        // The seed depends only on order and kind, so a kernel's forward, inverse, plain and
        // scaled variants all see the same input; complex order 3, for example, uses seed 23.
        const auto x = noise(n, unsigned(7 * k.order + (k.kind == Kind::Real ? 1 : 2)));
        const auto ref = reference(k.kind, k.order, k.inverse, x.data());
        const float scale = 0.3f; // no power of two: where the scale sits shows in the last bits
        // Scaled kernels are compared with the reference times the float 0.3 widened to double.
        const double factor = k.scaled ? double(scale) : 1.0;

        // static: their 64-byte alignment holds on every target (not every ABI realigns the stack)
        static Guarded in;
        static Guarded out;
        // Holds the bits of the first offset pair's result; while it is empty, the loop is on its
        // first pass.
        std::vector<float> first;
        for (const auto& off : offsets)
        {
            SCOPED_TRACE("src offset " + std::to_string(off[0]) + ", dst offset " + std::to_string(off[1]));
            // at() refills the whole input buffer with the canary, then the input is copied over
            // the window.
            float* src = in.at(off[0]);
            std::memcpy(src, x.data(), n * 4);
            float* dst = out.at(off[1]);
            runKernel(k, src, dst, scale);
            EXPECT_TRUE(out.guardsIntact(off[1], n)) << "wrote outside its output";
            // Comparing src with x catches a kernel that used its input as scratch.
            EXPECT_TRUE(sameBits(src, x.data(), n)) << "changed its input";
            if (first.empty())
            {
                EXPECT_LE(relativeRms(ref, dst, factor), kRelRmsBound);
                first.assign(dst, dst + n);
            }
            else
            {
                EXPECT_TRUE(sameBits(dst, first.data(), n)) << "bits depend on the alignment";
            }
            // in place
            float* both = out.at(off[1]);
            // out.at refreshed the canary just before this, so the guard check below sees only the
            // in-place run's writes.
            std::memcpy(both, x.data(), n * 4);
            runKernel(k, both, both, scale);
            EXPECT_TRUE(out.guardsIntact(off[1], n)) << "in place: wrote outside its output";
            // Compared with the first out-of-place bits rather than the reference, so an in-place
            // run must reproduce them exactly.
            EXPECT_TRUE(sameBits(both, first.data(), n)) << "in place differs";
        }
    }
}

// Walks every slot of every table, including copies this processor cannot run, since only pointers
// are compared and nothing is called. For each slot it checks that the name slotName predicts
// exists, that its kind and order agree, and that the slot holds its address. It then requires
// every kKernels row to appear in at least one slot.
TEST(FftSmallKernels, EveryTableSlotHoldsTheKernelOfItsName)
{
    std::vector<const NamedKernel*> seen;
    for (const auto& c : kTables)
        for (const bool inverse : {false, true})
        {
            const TableView& t = inverse ? c.inv : c.fwd;
            for (const Kind kind : {Kind::Real, Kind::Complex})
                for (const bool scaled : {false, true})
                    for (int order = 0; order <= (kind == Kind::Real ? 5 : c.maxComplexOrder); ++order)
                    {
                        const std::string name = slotName(c, inverse, kind, scaled, order);
                        SCOPED_TRACE(slotTrace(c, inverse, kind, scaled, order) + ": " + name);
                        const NamedKernel* k = findKernel(name);
                        // ASSERT returns from the whole test on a missing name, so k is never
                        // dereferenced while null, and the coverage check below is skipped.
                        ASSERT_NE(k, nullptr);
                        EXPECT_EQ(k->kind, kind);
                        EXPECT_EQ(k->order, order);
                        if (scaled)
                            EXPECT_EQ(kind == Kind::Real ? t.realScaled[order] : t.complexScaled[order],
                                      k->scaled);
                        else
                            EXPECT_EQ(kind == Kind::Real ? t.real[order] : t.complex[order], k->plain);
                        seen.push_back(k);
                    }
        }
    // Coverage check: a row that no slot named fails here, so kKernels can hold no kernel that the
    // tables never use.
    for (const auto& k : kKernels)
    {
        bool found = false;
        for (const NamedKernel* s : seen)
            found = found || s == &k;
        EXPECT_TRUE(found) << k.name << " stands in no table";
    }
}

// A scaled slot applies its scale once: with 1 it gives the plain slot's bits, with a power of
// two exactly the plain result times it (scaling by 2^k commutes with every rounding).
TEST(FftSmallKernels, ScaledSlotsWithExactScalesGiveThePlainBitsScaled)
{
    for (const auto& c : kTables)
    {
        if (!copyRuns(c.copy))
            continue;
        for (const bool inverse : {false, true})
            for (const Kind kind : {Kind::Real, Kind::Complex})
                for (int order = 0; order <= (kind == Kind::Real ? 5 : c.maxComplexOrder); ++order)
                {
                    SCOPED_TRACE(slotTrace(c, inverse, kind, true, order));
                    const TableView& t = inverse ? c.inv : c.fwd;
                    const std::size_t n = floatsOf(kind, order);
                    // The seed depends only on order, so both kinds and both directions at one
                    // order start from the same generator state.
                    const auto x = noise(n, unsigned(90 + order));
                    std::vector<float> plain(n);
                    std::vector<float> scaled(n);
                    // The plain slot ignores the 1.0f; the scaled slot at scale 1 must give
                    // identical bits, so it may add no extra rounding.
                    runSlot(t, kind, false, order, x.data(), plain.data(), 1.0f);
                    runSlot(t, kind, true, order, x.data(), scaled.data(), 1.0f);
                    EXPECT_TRUE(sameBits(plain.data(), scaled.data(), n)) << "scale 1";
                    runSlot(t, kind, true, order, x.data(), scaled.data(), 0.125f);
                    // A power-of-two multiply leaves significand bits unchanged, so the scaled
                    // slot must match wherever in its evaluation it applies 0.125.
                    for (auto& v : plain)
                        v *= 0.125f;
                    EXPECT_TRUE(sameBits(plain.data(), scaled.data(), n)) << "scale 1/8";
                }
    }
}

// The copies run the same operations per slot: SSE4.2 and SSE3 agree bit for bit everywhere,
// and with the AVX copy everywhere but the scaled complex kernels of orders 4 and 5, where each
// copy puts a scale that is no power of two at its own point of the evaluation.
TEST(FftSmallKernels, CopiesGiveTheSameBitsSlotBySlot)
{
    // Only copies this processor runs are kept; without AVX and SSE4.2 only SSE3 remains and the
    // test is skipped.
    std::vector<const CopyTables*> present;
    for (const auto& c : kTables)
        if (copyRuns(c.copy))
            present.push_back(&c);
    if (present.size() < 2)
        GTEST_SKIP() << "fewer than two copies run here";
    for (std::size_t i = 0; i < present.size(); ++i)
        for (std::size_t j = i + 1; j < present.size(); ++j)
        {
            const CopyTables& a = *present[i];
            const CopyTables& b = *present[j];
            // Marks pairs in which the scaled complex kernels of orders 4 and 5 may differ in
            // their last bits.
            const bool withAvx = a.copy == Copy::Avx || b.copy == Copy::Avx;
            for (const bool inverse : {false, true})
                for (const Kind kind : {Kind::Real, Kind::Complex})
                    for (const bool scaled : {false, true})
                        for (int order = 0; order <= 5; ++order)
                        {
                            SCOPED_TRACE(slotTrace(a, inverse, kind, scaled, order) + " against " + b.suffix);
                            const std::size_t n = floatsOf(kind, order);
                            const auto x = noise(n, unsigned(500 + order));
                            std::vector<float> ya(n);
                            std::vector<float> yb(n);
                            const float scale = 0.3f;
                            runSlot(inverse ? a.inv : a.fwd, kind, scaled, order, x.data(), ya.data(), scale);
                            runSlot(inverse ? b.inv : b.fwd, kind, scaled, order, x.data(), yb.data(), scale);
                            // For example, AVX against SSE4.2, complex, scaled, order 4: each
                            // result is checked against the reference times 0.3 instead of against
                            // the other, and then both must agree bit for bit at scale 0.25.
                            const bool scaleApart = withAvx && kind == Kind::Complex && scaled && order >= 4;
                            if (!scaleApart)
                            {
                                EXPECT_TRUE(sameBits(ya.data(), yb.data(), n));
                                continue;
                            }
                            const auto ref = reference(kind, order, inverse, x.data());
                            EXPECT_LE(relativeRms(ref, ya.data(), scale), kRelRmsBound);
                            EXPECT_LE(relativeRms(ref, yb.data(), scale), kRelRmsBound);
                            // a power of two puts them together again
                            runSlot(inverse ? a.inv : a.fwd, kind, true, order, x.data(), ya.data(), 0.25f);
                            runSlot(inverse ? b.inv : b.fwd, kind, true, order, x.data(), yb.data(), 0.25f);
                            EXPECT_TRUE(sameBits(ya.data(), yb.data(), n)) << "scale 1/4";
                        }
        }
}

// Small fixtures whose results are exact: the sign of the exponent, the packed layout and the
// stored constants.
TEST(FftSmallKernels, ExactFixtures)
{
    // Reads a float's raw bits so the constants below are compared exactly, not by value.
    auto bitsOf = [](float f)
    {
        std::uint32_t b = 0;
        std::memcpy(&b, &f, 4);
        return b;
    };
    for (const auto& c : kTables)
    {
        if (!copyRuns(c.copy))
            continue;
        SCOPED_TRACE(c.suffix);
        // Big enough for the largest output written here: 128 floats for complex order 6.
        float out[128];
        // 4-point real transforms, both directions
        const float ramp[4] = {1, 2, 3, 4};
        c.fwd.real[2](ramp, out);
        // The forward transform of 1,2,3,4 is X0 = 10, X1 = -2+2i, X2 = -2. The packed output is
        // DC, then the Nyquist value, then re and im of X1, and every value is exact in float.
        EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{10, -2, -2, 2}));
        c.fwd.realScaled[2](ramp, out, 0.5f);
        EXPECT_EQ(std::vector<float>(out, out + 4), (std::vector<float>{5, -1, -1, 1}));
        const float unit[4][4] = {{1, 0, 0, 0}, {0, 1, 0, 0}, {0, 0, 1, 0}, {0, 0, 0, 1}};
        // Inverse of each packed basis vector. Unit 0 is DC and gives all ones. Unit 1 is the
        // Nyquist value and gives 1,-1,1,-1. Unit 2 sets Re X1 = 1, which with its conjugate gives
        // 2cos(pi n/2). Unit 3 sets Im X1 = 1 and gives -2sin(pi n/2). The inverse applies no 1/N
        // factor.
        const std::vector<float> unitInverse[4] = {
            {1, 1, 1, 1}, {1, -1, 1, -1}, {2, 0, -2, 0}, {0, -2, 0, 2}};
        for (int i = 0; i < 4; ++i)
        {
            c.inv.real[2](unit[i], out);
            EXPECT_EQ(std::vector<float>(out, out + 4), unitInverse[i]) << "unit " << i;
        }
        // 4-point complex inverse of x1 = 1: (1, i, -1, -i)
        const float x1[8] = {0, 0, 1, 0, 0, 0, 0, 0};
        c.inv.complex[2](x1, out);
        // Plain interleaved layout. The result 1, i, -1, -i means the inverse uses e^(+2 pi i k
        // n/N); a flipped sign would show up as i and -i swapped.
        EXPECT_EQ(std::vector<float>(out, out + 8), (std::vector<float>{1, 0, 0, 1, -1, 0, 0, -1}));
        // 16-point complex inverse of x1 = 1: y[n] = e^(i pi n / 8), the stored constants
        float x16[32] = {};
        x16[2] = 1.0f;
        c.inv.complex[4](x16, out);
        // Compared bit for bit, so the kernel's stored twiddle constants must round exactly this
        // way. Rows 1 and 3 hold the same two patterns swapped, because cos and sin mirror about
        // pi/4.
        const std::uint32_t expected[4][2] = {{0x3F800000u, 0u},
                                              {0x3F6C835Eu, 0x3EC3EF15u},
                                              {0x3F3504F3u, 0x3F3504F3u},
                                              {0x3EC3EF15u, 0x3F6C835Eu}};
        for (int i = 0; i < 4; ++i)
        {
            EXPECT_EQ(bitsOf(out[2 * i]), expected[i][0]) << "re " << i;
            EXPECT_EQ(bitsOf(out[2 * i + 1]), expected[i][1]) << "im " << i;
        }
        // real kernels: a constant c gives N c at DC and zeros; an impulse gives ones and zero
        // imaginary parts
        for (int order = 1; order <= 5; ++order)
        {
            SCOPED_TRACE("real order " + std::to_string(order));
            const int n = 1 << order;
            const std::vector<float> constant(n, 0.75f);
            c.fwd.real[order](constant.data(), out);
            // 0.75 * n is exact for n up to 32, and every other float must be exactly 0, so a
            // constant input may leave no rounding residue in any bin.
            EXPECT_EQ(out[0], 0.75f * n);
            for (int i = 1; i < n; ++i)
                EXPECT_EQ(out[i], 0.0f) << i;
            std::vector<float> impulse(n, 0.0f);
            impulse[0] = 1.0f;
            c.fwd.real[order](impulse.data(), out);
            for (int i = 0; i < n; ++i)
                EXPECT_EQ(out[i], (i < 2 || i % 2 == 0) ? 1.0f : 0.0f) << i;
        }
        // complex kernels of orders 4 up: the constant 1 gives M at Z0 and exact zeros, an
        // impulse gives 1 everywhere
        for (int order = 4; order <= c.maxComplexOrder; ++order)
            for (const bool inverse : {false, true})
            {
                SCOPED_TRACE("complex order " + std::to_string(order) + (inverse ? " inverse" : " forward"));
                const TableView& t = inverse ? c.inv : c.fwd;
                const int m = 1 << order;
                std::vector<float> ones(2 * m, 0.0f);
                for (int i = 0; i < m; ++i)
                    ones[2 * i] = 1.0f;
                t.complex[order](ones.data(), out);
                // For example, order 4 must give 16 in out[0] and exact zeros in the other 31
                // floats, in both directions.
                EXPECT_EQ(out[0], float(m));
                for (int i = 1; i < 2 * m; ++i)
                    EXPECT_EQ(out[i], 0.0f) << i;
                std::vector<float> impulse(2 * m, 0.0f);
                impulse[0] = 1.0f;
                t.complex[order](impulse.data(), out);
                for (int i = 0; i < 2 * m; ++i)
                    EXPECT_EQ(out[i], i % 2 == 0 ? 1.0f : 0.0f) << i;
            }
    }
}

namespace
{

// The complex kernels of orders 2 and 3 as the plain float operations of their definition: the
// radix-4 butterfly, and for 8 points the 4 x 2 scheme with the sum-form rotations (the
// inverse with the conjugate turns). Every copy's vector kernel must give these bits, signed
// zeros included.
struct Cf
{
    float re;
    float im;
};

Cf operator+(Cf a, Cf b)
{
    return {a.re + b.re, a.im + b.im};
}

Cf operator-(Cf a, Cf b)
{
    return {a.re - b.re, a.im - b.im};
}

// times j, where j = +i forward and -i inverse
Cf timesJ(Cf a, bool inverse)
{
    return inverse ? Cf{a.im, -a.re} : Cf{-a.im, a.re};
}

// Radix-4 butterfly in place on four points, in the exact order of float additions the kernels
// must follow. In the forward direction j = +i, so a[1] = q - i(a1 - a3) = x0 - i x1 - x2 + i x3,
// the e^(-2 pi i k n/4) sign.
void modelB4(Cf* a, bool inverse)
{
    const Cf p = a[0] + a[2];
    const Cf q = a[0] - a[2];
    const Cf r = a[1] + a[3];
    const Cf jt = timesJ(a[1] - a[3], inverse);
    a[0] = p + r;
    a[1] = q - jt;
    a[2] = p - r;
    a[3] = q + jt;
}

// Scalar replay of the 4- and 8-point complex kernels; order must be 2 or 3. For 8 points it runs
// two 4-point butterflies on the even and odd points, turns odd outputs 1 to 3 by the 8-point
// twiddles, and combines by sum and difference. The scale, if any, is one final multiply per
// float.
std::vector<float> modelComplex(const float* x, int order, bool inverse, bool scaled, float scale)
{
    const int m = 1 << order;
    std::vector<Cf> z(m);
    for (int i = 0; i < m; ++i)
        z[i] = {x[2 * i], x[2 * i + 1]};
    std::vector<Cf> y(m);
    if (order == 2)
    {
        modelB4(z.data(), inverse);
        y = z;
    }
    else
    {
        // The 8-point rotation constant, cos(pi/4) as a float.
        const float c = 0.70710677f;
        Cf ev[4] = {z[0], z[2], z[4], z[6]};
        Cf od[4] = {z[1], z[3], z[5], z[7]};
        modelB4(ev, inverse);
        modelB4(od, inverse);
        Cf b[4] = {od[0], {}, {}, {}};
        const Cf o1 = od[1];
        const Cf o3 = od[3];
        if (inverse)
        {
            // Inverse turns: od[1] times e^(+i pi/4), od[2] times +i, and od[3] times e^(+3i
            // pi/4), each written as a sum or difference followed by one multiply by c.
            b[1] = {(o1.re - o1.im) * c, (o1.im + o1.re) * c};
            b[2] = {-od[2].im, od[2].re};
            b[3] = {(o3.re + o3.im) * -c, (o3.im - o3.re) * -c};
        }
        else
        {
            // Forward od[1] times e^(-i pi/4) = c(re + im) + i c(im - re). The sum comes before
            // the multiply, so the kernels must group operations the same way to match these bits.
            b[1] = {(o1.re + o1.im) * c, (o1.im - o1.re) * c};
            b[2] = {od[2].im, -od[2].re};
            // od[3] times e^(-3i pi/4); the minus on the imaginary part comes after the multiply
            // and changes no magnitude bits, only which sign a zero result gets.
            b[3] = {(o3.im - o3.re) * c, -((o3.re + o3.im) * c)};
        }
        // Radix-2 combination: y[k] = E_k + W^k O_k and y[k+4] = E_k - W^k O_k.
        for (int k = 0; k < 4; ++k)
        {
            y[k] = ev[k] + b[k];
            y[k + 4] = ev[k] - b[k];
        }
    }
    std::vector<float> out(2 * m);
    for (int i = 0; i < m; ++i)
    {
        out[2 * i] = scaled ? y[i].re * scale : y[i].re;
        out[2 * i + 1] = scaled ? y[i].im * scale : y[i].im;
    }
    return out;
}

} // namespace

// The 4- and 8-point complex kernels run their butterflies across vector lanes: lane shuffles
// must not change a single operation. Noise, and inputs with equal values whose results are
// signed zeros.
TEST(FftSmallKernels, ComplexOrders2And3GiveTheBitsOfTheirButterflies)
{
    for (const auto& c : kTables)
    {
        if (!copyRuns(c.copy))
            continue;
        for (const int order : {2, 3})
            for (const bool inverse : {false, true})
                for (const bool scaled : {false, true})
                    for (int input = 0; input < 4; ++input)
                    {
                        SCOPED_TRACE(slotTrace(c, inverse, Kind::Complex, scaled, order) + " input " +
                                     std::to_string(input));
                        const std::size_t n = floatsOf(Kind::Complex, order);
                        // Noise is the default input; inputs 1 and 2 overwrite it with patterns.
                        std::vector<float> x = noise(n, unsigned(700 + 10 * order + input));
                        if (input == 1)
                            x.assign(n, 0.5f); // every difference an exact zero
                        if (input == 2)
                            for (std::size_t i = 0; i < n; ++i)
                                x[i] = i % 4 < 2 ? 1.0f : -1.0f;
                        // Input 3 uses fresh noise with a negative scale, so the sign the final
                        // multiply gives is checked too; plain slots ignore the scale.
                        const float scale = input == 3 ? -0.3f : 0.3f;
                        std::vector<float> out(n);
                        runSlot(inverse ? c.inv : c.fwd, Kind::Complex, scaled, order, x.data(), out.data(),
                                scale);
                        const auto want = modelComplex(x.data(), order, inverse, scaled, scale);
                        // An exact bit comparison, so +0 against -0 counts as a difference.
                        EXPECT_TRUE(sameBits(out.data(), want.data(), n));
                    }
    }
}
