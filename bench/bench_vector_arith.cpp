// Arithmetic, division, square root, threshold and complex kernels of every copy beside the
// plain C loop they replace, built -O3 -march=x86-64-v3 -fno-math-errno ("plain"), and the same
// loop built with -ffast-math, where atan2f goes to glibc's vector maths library ("fastmath").
// After the runs a table gives each kernel's speed relative to both (baseline time / our time,
// best run of each: 1.0 = as fast, above = faster).
#include "vec_arith.h"
#include "vec_complex.h"
#include "vec_divroot.h"

#include "BestTimeReporter.h"

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <vector>

// Declares the baseline loops, compiled elsewhere once per suffix, so plain and fastmath each get
// the same twelve signatures. Most of them work in place on their non-const pointer.
#define TLS_DECLARE_LOOPS(suffix)                                                                            \
    void loop_add_##suffix(const float*, float*, int);                                                       \
    void loop_mul_##suffix(const float*, float*, int);                                                       \
    void loop_mul_const_##suffix(float, float*, int);                                                        \
    void loop_add_product_##suffix(const float*, const float*, float*, int);                                 \
    void loop_div_##suffix(const float*, float*, int);                                                       \
    void loop_sqrt_##suffix(float*, int);                                                                    \
    void loop_threshold_lt_##suffix(float*, int, float, float);                                              \
    void loop_magnitude_##suffix(const float*, float*, int);                                                 \
    void loop_phase_##suffix(const float*, float*, int);                                                     \
    void loop_mul_c32_##suffix(const float*, const float*, float*, int);                                     \
    void loop_div_f64_##suffix(const double*, const double*, double*, int);                                  \
    void loop_sqrt_f64_##suffix(const double*, double*, int);
TLS_DECLARE_LOOPS(plain)
TLS_DECLARE_LOOPS(fastmath)

namespace
{
// The instruction level each registered copy needs; run checks it before calling the copy.
enum class Needs
{
    sse3,
    sse42,
    avx,
    x86v3 // the baselines: AVX2 and FMA
};

bool supported(Needs needs)
{
    VecCpuFeature mask = 0;
    // If the feature query fails, every copy counts as unsupported and every case is skipped.
    if (vec_cpu_features(&mask, nullptr) != VEC_OK)
        return false;
    switch (needs)
    {
        case Needs::sse3:
            return (mask & VEC_CPU_SSE3) != 0;
        case Needs::sse42:
            return (mask & VEC_CPU_SSE41) != 0;
        case Needs::avx:
            return (mask & VEC_CPU_AVX_OS) != 0;
        case Needs::x86v3:
            // For the baselines the mask alone is not enough: the compiler builtins also confirm
            // AVX2 and FMA, which the x86-64-v3 builds may use anywhere. Without them the program
            // would stop on an illegal instruction.
            return (mask & VEC_CPU_AVX_OS) != 0 && __builtin_cpu_supports("avx2") &&
                   __builtin_cpu_supports("fma");
    }
    return false;
}

// 32-byte aligned arrays of 2n floats: sources a, b, nearOne (factors within an ulp of 1, so
// repeated in-place products stay ordinary) and the destination d.
struct Arrays
{
    // Each array has 8n + 64 bytes, room for 2n floats plus slack. The 2n lets complex kernels
    // read n pairs, and lets division write into a's upper half.
    explicit Arrays(int n)
        : a(static_cast<float*>(vec_malloc(8 * n + 64))), b(static_cast<float*>(vec_malloc(8 * n + 64))),
          d(static_cast<float*>(vec_malloc(8 * n + 64))), nearOne(static_cast<float*>(vec_malloc(8 * n + 64)))
    {
        for (int i = 0; i < 2 * n; ++i)
        {
            // Values that stay ordinary however often a kernel runs in place: no denormals, no
            // infinities, no exact-path blocks.
            a[i] = 0.001f * float(1 + i % 7);
            // Takes the values 1.0, 1.25, 1.5, 1.75 and 2.0, which serve as divisors and
            // square-root sources well away from zero.
            b[i] = 1.0f + 0.25f * float(i % 5);
            // Magnitudes run from 0.5 to 1.46, and every third value is negative, so complex and
            // threshold kernels see both signs.
            d[i] = (i % 3 == 0 ? -1.0f : 1.0f) * (0.5f + 0.01f * float(i % 97));
            nearOne[i] = i % 2 == 0 ? 0.99999994f : 1.00000012f;
        }
    }
    ~Arrays()
    {
        vec_free(a);
        vec_free(b);
        vec_free(d);
        vec_free(nearOne);
    }
    // A copy would free the same four pointers twice.
    Arrays(const Arrays&) = delete;
    Arrays& operator=(const Arrays&) = delete;
    float* a;
    float* b;
    float* d;
    float* nearOne;
};

// The arrays are built once per benchmark run, outside the timed loop. Allocation and filling are
// therefore never timed, and each benchmark starts from fresh values that earlier kernels' writes
// cannot reach.
template <typename Fn> void run(benchmark::State& state, Fn fn, Needs needs)
{
    if (!supported(needs))
    {
        state.SkipWithError("processor lacks this copy's instructions");
        return;
    }
    const int n = int(state.range(0));
    Arrays arrays(n);
    for (auto _ : state)
    {
        // The same arrays serve every iteration, so in-place kernels keep working on their own
        // previous output; this is why the fill values are chosen to stay ordinary.
        fn(arrays, n);
        // Makes the compiler treat all memory as read, so it cannot drop a kernel whose results
        // are otherwise unused.
        benchmark::ClobberMemory();
    }
    // Reports n elements per iteration, so results read as elements per second; for n = 4096, ten
    // iterations report 40960 items.
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_add(benchmark::State& s, void (*f)(const float*, float*, int), Needs needs)
{
    // Adds a into d in place. Each pass adds at most 0.007 per element, so even a million passes
    // leave d in the thousands.
    run(
        s, [f](Arrays& x, int n) { f(x.a, x.d, n); }, needs);
}
void BM_mul(benchmark::State& s, void (*f)(const float*, float*, int), Needs needs)
{
    // The factors alternate just below and just above one, so repeated in-place products keep d
    // near its starting size.
    run(
        s, [f](Arrays& x, int n) { f(x.nearOne, x.d, n); }, needs);
}
void BM_mul_const(benchmark::State& s, void (*f)(float, float*, int), Needs needs)
{
    run(
        s, [f](Arrays& x, int n) { f(0.99999994f, x.d, n); }, needs);
}
void BM_add_product(benchmark::State& s, void (*f)(const float*, const float*, float*, int), Needs needs)
{
    run(
        s, [f](Arrays& x, int n) { f(x.a, x.b, x.d, n); }, needs);
}
void BM_div(benchmark::State& s, void (*f)(const float*, const float*, float*, int), Needs needs)
{
    run(
        s, [f](Arrays& x, int n) { f(x.b, x.d, x.a + n, n); }, needs); // out of place: stays bounded
}
void BM_sqrt(benchmark::State& s, void (*f)(const float*, float*, int), Needs needs)
{
    // Reads b, at least 1, and writes d, so no value is square-rooted twice.
    run(
        s, [f](Arrays& x, int n) { f(x.b, x.d, n); }, needs);
}
void BM_threshold_lt(benchmark::State& s, void (*f)(float*, int, float, float), Needs needs)
{
    run(
        s, [f](Arrays& x, int n) { f(x.d, n, 0.0f, 1e-6f); }, needs);
}
void BM_magnitude(benchmark::State& s, void (*f)(const float*, float*, int), Needs needs)
{
    // Reads n pairs from d's 2n floats and writes n results into a; d is never changed, so every
    // pass sees the same input.
    run(
        s, [f](Arrays& x, int n) { f(x.d, x.a, n); }, needs);
}
void BM_phase(benchmark::State& s, void (*f)(const float*, float*, int), Needs needs)
{
    run(
        s, [f](Arrays& x, int n) { f(x.d, x.a, n); }, needs);
}
void BM_mul_c32(benchmark::State& s, void (*f)(const float*, const float*, float*, int), Needs needs)
{
    run(
        s, [f](Arrays& x, int n) { f(x.b, x.d, x.a, n); }, needs); // n pairs, as magnitude and phase
}

// Adapters from the library's signatures to the benchmark's (status ignored).
template <VecStatus (*fn)(const float*, float*, int)> void two(const float* s, float* d, int n)
{
    fn(s, d, n);
}
template <VecStatus (*fn)(float, float*, int)> void constant(float v, float* d, int n)
{
    fn(v, d, n);
}
template <VecStatus (*fn)(const float*, const float*, float*, int)>
void three(const float* a, const float* b, float* d, int n)
{
    fn(a, b, d, n);
}
template <int (*fn)(const float*, const float*, float*, int)>
void divKernel(const float* a, const float* b, float* d, int n)
{
    fn(a, b, d, n);
}
template <int (*fn)(const float*, float*, int)> void sqrtKernel(const float* s, float* d, int n)
{
    fn(s, d, n);
}
template <VecStatus (*fn)(float*, int, float, float)> void threshold(float* d, int n, float l, float v)
{
    fn(d, n, l, v);
}
template <void (*fn)(const float*, const float*, float*, std::uint32_t)>
void c32(const float* a, const float* b, float* d, int m)
{
    // Converts the pair count to the library's unsigned count type.
    fn(a, b, d, std::uint32_t(m));
}
// The baseline square root works in place, so the source is copied into d first; the copy counts
// in the baseline's time. Here 4 is sizeof(float).
void plainSqrt(const float* s, float* d, int n)
{
    std::memcpy(d, s, std::size_t(n) * 4);
    loop_sqrt_plain(d, n);
}
void fastSqrt(const float* s, float* d, int n)
{
    std::memcpy(d, s, std::size_t(n) * 4);
    loop_sqrt_fastmath(d, n);
}
// Takes the divisor first, matching BM_div's order. The dividend is copied to the destination and
// then divided in place by the divisor.
void plainDiv(const float* divisor, const float* dividend, float* d, int n)
{
    std::memcpy(d, dividend, std::size_t(n) * 4);
    loop_div_plain(divisor, d, n);
}
void fastDiv(const float* divisor, const float* dividend, float* d, int n)
{
    std::memcpy(d, dividend, std::size_t(n) * 4);
    loop_div_fastmath(divisor, d, n);
}

// 32-byte aligned double arrays of n: divisors (ordinary magnitudes: every block of eight takes
// the shared reciprocal), dividends (also the square-root sources) and the destination.
struct DoubleArrays
{
    // Each array holds n doubles plus 64 bytes of slack, enough for the n elements each kernel
    // uses.
    explicit DoubleArrays(int n)
        : divisor(static_cast<double*>(vec_malloc(8 * n + 64))),
          dividend(static_cast<double*>(vec_malloc(8 * n + 64))),
          d(static_cast<double*>(vec_malloc(8 * n + 64)))
    {
        for (int i = 0; i < n; ++i)
        {
            // Magnitudes run from 0.5 to 6.75 (0.5 + 0.0625 × 100), and every third value is
            // negative, so no divisor comes near zero.
            divisor[i] = (i % 3 == 0 ? -1.0 : 1.0) * (0.5 + 0.0625 * double(i % 101));
            // Runs from 0.001 to 132.007 (0.001 + 1.5 × 88 + 0.006). Every value is positive, so
            // every root is real.
            dividend[i] = 0.001 + 1.5 * double(i % 89) + 1e-3 * double(i % 7);
        }
    }
    ~DoubleArrays()
    {
        vec_free(divisor);
        vec_free(dividend);
        vec_free(d);
    }
    DoubleArrays(const DoubleArrays&) = delete;
    DoubleArrays& operator=(const DoubleArrays&) = delete;
    double* divisor;
    double* dividend;
    double* d;
};

// Same scheme as run, with double arrays of n elements.
template <typename Fn> void runDouble(benchmark::State& state, Fn fn, Needs needs)
{
    if (!supported(needs))
    {
        state.SkipWithError("processor lacks this copy's instructions");
        return;
    }
    const int n = int(state.range(0));
    DoubleArrays arrays(n);
    for (auto _ : state)
    {
        fn(arrays, n);
        benchmark::ClobberMemory();
    }
    state.SetItemsProcessed(state.iterations() * n);
}

void BM_div_f64(benchmark::State& s, void (*f)(const double*, const double*, double*, int), Needs needs)
{
    runDouble(
        s, [f](DoubleArrays& x, int n) { f(x.divisor, x.dividend, x.d, n); }, needs);
}
void BM_sqrt_f64(benchmark::State& s, void (*f)(const double*, double*, int), Needs needs)
{
    runDouble(
        s, [f](DoubleArrays& x, int n) { f(x.dividend, x.d, n); }, needs);
}
template <int (*fn)(const double*, const double*, double*, int)>
void divF64Kernel(const double* a, const double* b, double* d, int n)
{
    fn(a, b, d, n);
}
template <int (*fn)(const double*, double*, int)> void sqrtF64Kernel(const double* s, double* d, int n)
{
    fn(s, d, n);
}

// At 4096 floats each array's used part is 16 KiB; at 1 << 20 = 1048576 floats it is 4 MiB.
constexpr std::int64_t small = 4096;
constexpr std::int64_t large = 1 << 20;

} // namespace

// Add, multiply and multiply-by-constant: in cache (4096) and at the memory roof (1M).
#define TLS_STREAM_CASES(op, avxFn, sse42Fn, sse3Fn, plainFn, fastFn)                                        \
    BENCHMARK_CAPTURE(BM_##op, avx, avxFn, Needs::avx)->Arg(small)->Arg(large);                              \
    BENCHMARK_CAPTURE(BM_##op, sse42, sse42Fn, Needs::sse42)->Arg(small)->Arg(large);                        \
    BENCHMARK_CAPTURE(BM_##op, sse3, sse3Fn, Needs::sse3)->Arg(small)->Arg(large);                           \
    BENCHMARK_CAPTURE(BM_##op, plain, plainFn, Needs::x86v3)->Arg(small)->Arg(large);                        \
    BENCHMARK_CAPTURE(BM_##op, fastmath, fastFn, Needs::x86v3)->Arg(small)->Arg(large)

// The SSE3 level has no add or multiply of its own: its callers use the SSE4.2 functions.
TLS_STREAM_CASES(add, &two<&vec_add_avx>, &two<&vec_add_sse42>, &two<&vec_add_sse42>, &loop_add_plain,
                 &loop_add_fastmath);
// Each case gets a name such as "BM_mul/sse42/4096": BENCHMARK_CAPTURE joins the function and
// label with '/', and Arg appends the size. RatioReporter relies on this shape.
TLS_STREAM_CASES(mul, &two<&vec_mul_avx>, &two<&vec_mul_sse42>, &two<&vec_mul_sse42>, &loop_mul_plain,
                 &loop_mul_fastmath);
// Multiply-by-constant is the one stream operation with its own SSE3 copy.
TLS_STREAM_CASES(mul_const, &constant<&vec_mul_const_avx>, &constant<&vec_mul_const_sse42>,
                 &constant<&vec_mul_const_sse3>, &loop_mul_const_plain, &loop_mul_const_fastmath);

// Registers the same five copies as the stream cases, at the 4096 size only.
#define TLS_SMALL_CASES(op, avxFn, sse42Fn, sse3Fn, plainFn, fastFn)                                         \
    BENCHMARK_CAPTURE(BM_##op, avx, avxFn, Needs::avx)->Arg(small);                                          \
    BENCHMARK_CAPTURE(BM_##op, sse42, sse42Fn, Needs::sse42)->Arg(small);                                    \
    BENCHMARK_CAPTURE(BM_##op, sse3, sse3Fn, Needs::sse3)->Arg(small);                                       \
    BENCHMARK_CAPTURE(BM_##op, plain, plainFn, Needs::x86v3)->Arg(small);                                    \
    BENCHMARK_CAPTURE(BM_##op, fastmath, fastFn, Needs::x86v3)->Arg(small)

TLS_SMALL_CASES(magnitude, &two<&vec_magnitude_avx>, &two<&vec_magnitude_sse42>, &two<&vec_magnitude_sse3>,
                &loop_magnitude_plain, &loop_magnitude_fastmath);
TLS_SMALL_CASES(phase, &two<&vec_phase_avx>, &two<&vec_phase_sse42>, &two<&vec_phase_sse3>, &loop_phase_plain,
                &loop_phase_fastmath);
TLS_SMALL_CASES(add_product, &three<&vec_add_product_avx>, &three<&vec_add_product_sse42>,
                &three<&vec_add_product_sse42>, &loop_add_product_plain, &loop_add_product_fastmath);
// The baselines go through plainDiv and fastDiv, because the division loops divide in place and
// take one source.
TLS_SMALL_CASES(div, &divKernel<&vec_div_kernel_avx>, &divKernel<&vec_div_kernel_sse42>,
                &divKernel<&vec_div_kernel_sse3>, &plainDiv, &fastDiv);
TLS_SMALL_CASES(sqrt, &sqrtKernel<&vec_sqrt_kernel_avx>, &sqrtKernel<&vec_sqrt_kernel_sse42>,
                &sqrtKernel<&vec_sqrt_kernel_sse3>, &plainSqrt, &fastSqrt);
TLS_SMALL_CASES(threshold_lt, &threshold<&vec_threshold_lt_val_avx>, &threshold<&vec_threshold_lt_val_sse42>,
                &threshold<&vec_threshold_lt_val_sse3>, &loop_threshold_lt_plain,
                &loop_threshold_lt_fastmath);
TLS_SMALL_CASES(mul_c32, &c32<&vec_mul_c32_avx>, &c32<&vec_mul_c32_sse42>, &c32<&vec_mul_c32_sse3>,
                &loop_mul_c32_plain, &loop_mul_c32_fastmath);

// The double division and root have SSE copies only.
#define TLS_SSE_CASES(op, sse42Fn, sse3Fn, plainFn, fastFn)                                                  \
    BENCHMARK_CAPTURE(BM_##op, sse42, sse42Fn, Needs::sse42)->Arg(small);                                    \
    BENCHMARK_CAPTURE(BM_##op, sse3, sse3Fn, Needs::sse3)->Arg(small);                                       \
    BENCHMARK_CAPTURE(BM_##op, plain, plainFn, Needs::x86v3)->Arg(small);                                    \
    BENCHMARK_CAPTURE(BM_##op, fastmath, fastFn, Needs::x86v3)->Arg(small)

// Registers four copies per operation with no AVX row. The baseline rows still run, and the
// reporter skips them when printing.
TLS_SSE_CASES(div_f64, &divF64Kernel<&vec_div_f64_sse42>, &divF64Kernel<&vec_div_f64_sse3>,
              &loop_div_f64_plain, &loop_div_f64_fastmath);
TLS_SSE_CASES(sqrt_f64, &sqrtF64Kernel<&vec_sqrt_f64_sse42>, &sqrtF64Kernel<&vec_sqrt_f64_sse3>,
              &loop_sqrt_f64_plain, &loop_sqrt_f64_fastmath);

namespace
{
// Prints each copy's time against the plain and fastmath baselines of the same operation and size.
class RatioReporter : public BestTimeReporter
{
public:
    void Finalize() override
    {
        // Lets the base reporter finish its usual output first, so the ratio table follows it.
        ConsoleReporter::Finalize();
        std::printf(
            "\nspeed relative to the plain loops (baseline time / our time, best runs; >= 1 is as fast "
            "or faster):\n");
        std::printf("  %-32s %10s %10s\n", "kernel", "vs plain", "vs fast");
        // best pairs each recorded run name with its best time.
        for (const auto& [name, t] : best)
        {
            // BM_<op>/<impl>/<n>
            const std::size_t first = name.find('/');
            const std::size_t last = name.rfind('/');
            // Skips names without two separate slashes, which cannot be split into operation, copy
            // and size.
            if (first == std::string::npos || last == first)
                continue;
            // For example, "BM_mul_const/sse3/4096" splits into "BM_mul_const", "sse3" and
            // "/4096", and looks up "BM_mul_const/plain/4096" and "BM_mul_const/fastmath/4096".
            const std::string op = name.substr(0, first), impl = name.substr(first + 1, last - first - 1),
                              size = name.substr(last);
            // The baselines get no rows of their own.
            if (impl == "plain" || impl == "fastmath")
                continue;
            std::printf("  %-32s %10s %10s\n", name.c_str(), ratioText(op + "/plain" + size, t).c_str(),
                        ratioText(op + "/fastmath" + size, t).c_str());
        }
    }
};
} // namespace

int main(int argc, char** argv)
{
    // Exits with status 1 when initialisation reports failure.
    if (!initialiseNoisyMachineBenchmarks(argc, argv))
        return 1;
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
    benchmark::Shutdown();
    return 0;
}
