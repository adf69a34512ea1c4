// Sweeps over float bit patterns: every `stride`-th pattern from a start, in batches through a
// kernel, each result measured in ulps against a double-precision reference. Threads split the
// pattern range; the worst error and its input are kept.
#pragma once

#include "EstimateBounds.h"
#include "MathTestSupport.h"

#include <algorithm>
#include <functional>
#include <thread>
#include <vector>

namespace vec_math_test
{

// Worst errors allowed, in ulps of the float result. The exponential starts from the reciprocal
// estimate, whose bits differ between processors: its bound holds with the worst estimate the
// architecture allows (EstimateBounds.h). The others use no estimate: their bounds are what the
// exhaustive sweeps measured over all 2^32 inputs, the same on every processor.
constexpr double expUlpBound = estimate_bounds::exp;
constexpr double lnUlpBound = 5.0;      // 4.43 measured
constexpr double sinCosUlpBound = 0.75; // 0.605 measured (AVX), 0.563 (SSE copies)

enum class Kernel
{
    exp,
    ln,
    sin,
    cos,
    sinCos // both outputs of one call, the worse of the two
};

struct SweepResult
{
    double worstUlp = 0.0;
    std::uint32_t worstInput = 0;
    std::uint64_t measured = 0; // inputs inside the kernel's accuracy domain
    std::uint64_t bad = 0;      // inputs outside the domain whose special result was wrong
    std::uint32_t firstBad = 0;
};

// Inputs inside the accuracy domain give a reference; the others have a fixed special answer,
// checked here. Returns false for a wrong special answer.
inline bool inDomain(Kernel k, float x)
{
    switch (k)
    {
        case Kernel::exp:
            return x > -87.33650207519531f && x <= fromBits(0x42B17217u);
        case Kernel::ln:
            return x > 0.0f && std::isfinite(x);
        default:
            return std::isfinite(x);
    }
}

inline double reference(Kernel k, float x)
{
    switch (k)
    {
        case Kernel::exp:
            return std::exp(double(x));
        case Kernel::ln:
            return std::log(double(x));
        case Kernel::sin:
            return std::sin(double(x));
        default:
            return std::cos(double(x));
    }
}

inline bool specialOk(Kernel k, float x, float y)
{
    const std::uint32_t v = bits(x);
    switch (k)
    {
        case Kernel::exp:
            if (std::isnan(x))
                return std::isnan(y);
            if (x <= -87.33650207519531f)
                return bits(y) == 0;
            return bits(y) == 0x7F800000u; // above ln(FLT_MAX)
        case Kernel::ln:
            if (v == 0)
                return bits(y) == 0xFF800000u;
            if (v >> 31)
                return bits(y) == 0xFFC00000u;
            if (std::isnan(x))
                return std::isnan(y) && (bits(y) & 0x3FFFFFu) == (v & 0x3FFFFFu);
            return bits(y) == 0x7F800000u; // +Inf
        default:
            return std::isnan(y) && (!std::isinf(x) || bits(y) == 0xFFC00000u);
    }
}

// Runs `fns` of one copy over patterns first, first + stride, ... (64-bit, < 2^32).
inline SweepResult sweep(const MathFns& fns, Kernel k, std::uint64_t first, std::uint64_t stride, int threads)
{
    const std::uint64_t total = first < (1ull << 32) ? ((1ull << 32) - first + stride - 1) / stride : 0;
    std::vector<SweepResult> parts(static_cast<std::size_t>(threads));
    std::vector<std::thread> pool;
    for (int t = 0; t < threads; ++t)
        pool.emplace_back(
            [&, t]
            {
                constexpr std::size_t batch = 4096;
                std::vector<float> in(batch), a(batch), b(batch);
                SweepResult& r = parts[std::size_t(t)];
                const std::uint64_t from = total * std::uint64_t(t) / std::uint64_t(threads);
                const std::uint64_t to = total * std::uint64_t(t + 1) / std::uint64_t(threads);
                for (std::uint64_t i = from; i < to; i += batch)
                {
                    const std::size_t count = std::size_t(std::min<std::uint64_t>(batch, to - i));
                    for (std::size_t j = 0; j < count; ++j)
                        in[j] = fromBits(std::uint32_t(first + (i + j) * stride));
                    float* out = a.data();
                    if (k == Kernel::exp || k == Kernel::ln)
                    {
                        std::copy(in.begin(), in.begin() + std::ptrdiff_t(count), a.begin());
                        (k == Kernel::exp ? fns.exp : fns.ln)(a.data(), int(count));
                    }
                    else
                    {
                        fns.sinCos(in.data(), a.data(), b.data(), int(count));
                        out = k == Kernel::cos ? b.data() : a.data();
                    }
                    const auto measure = [&](Kernel kind, const float* results)
                    {
                        for (std::size_t j = 0; j < count; ++j)
                        {
                            const float x = in[j];
                            if (!inDomain(kind, x))
                            {
                                if (!specialOk(kind, x, results[j]) && r.bad++ == 0)
                                    r.firstBad = bits(x);
                                continue;
                            }
                            if ((kind == Kernel::sin || kind == Kernel::cos) && !libmReducesExactly(x))
                                continue;
                            ++r.measured;
                            const double e = ulpError(results[j], reference(kind, x));
                            if (e > r.worstUlp)
                            {
                                r.worstUlp = e;
                                r.worstInput = bits(x);
                            }
                        }
                    };
                    if (k == Kernel::sinCos)
                    {
                        measure(Kernel::sin, a.data());
                        measure(Kernel::cos, b.data());
                    }
                    else
                        measure(k, out);
                }
            });
    for (auto& th : pool)
        th.join();
    SweepResult all;
    for (const SweepResult& r : parts)
    {
        if (r.worstUlp > all.worstUlp)
        {
            all.worstUlp = r.worstUlp;
            all.worstInput = r.worstInput;
        }
        all.measured += r.measured;
        if (r.bad > 0 && all.bad == 0)
            all.firstBad = r.firstBad;
        all.bad += r.bad;
    }
    return all;
}

} // namespace vec_math_test
