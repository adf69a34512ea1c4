// Helpers shared by the real FFT tests and those of its periphery passes: the emulation switch,
// seeded noise, index bit reversal, bit-for-bit comparison, the error bound and an owned set-up
// record.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

#include "vec_fft.h"
#include "vec_memory.h"

namespace fft_test
{

// Under an emulator (the qemu runs set TLS_TEST_EMULATED) the long sweeps take fewer cases:
// what the emulated runs add is the instruction check, the values are the native ones.
inline bool underEmulation()
{
    return std::getenv("TLS_TEST_EMULATED") != nullptr;
}

// n values uniform in [-1, 1), the same for the same seed.
inline std::vector<float> noise(std::size_t n, unsigned seed)
{
    std::mt19937 rng(seed);
    std::uniform_real_distribution<float> dist(-1.0f, 1.0f);
    std::vector<float> v(n);
    for (auto& x : v)
        x = dist(rng);
    return v;
}

// j with its low `bits` bits in reverse order.
inline std::size_t reverseBits(std::size_t j, int bits)
{
    std::size_t r = 0;
    for (int b = 0; b < bits; ++b)
        r |= ((j >> b) & 1u) << (bits - 1 - b);
    return r;
}

inline bool sameBits(const float* a, const float* b, std::size_t n)
{
    return std::memcmp(a, b, n * sizeof(float)) == 0;
}

// n interleaved complex values as separate real and imaginary parts.
struct ComplexParts
{
    std::vector<float> re, im;
};

inline ComplexParts deinterleave(const float* interleaved, std::size_t n)
{
    ComplexParts parts{std::vector<float>(n), std::vector<float>(n)};
    for (std::size_t k = 0; k < n; ++k)
    {
        parts.re[k] = interleaved[2 * k];
        parts.im[k] = interleaved[2 * k + 1];
    }
    return parts;
}

// The transforms' error bound: the relative RMS error and the worst element of out against
// ref * scale, both relative to the reference's RMS (float rounding of any of the copies' plans
// stays well inside 1e-6 and 1e-5).
inline void expectNear(const std::vector<double>& ref, const float* out, double scale, double rmsBound,
                       double worstBound, const std::string& what)
{
    double refSq = 0.0;
    double errSq = 0.0;
    double worst = 0.0;
    for (std::size_t i = 0; i < ref.size(); ++i)
    {
        const double r = ref[i] * scale;
        const double e = double(out[i]) - r;
        refSq += r * r;
        errSq += e * e;
        worst = std::max(worst, std::abs(e));
    }
    const double refRms = std::sqrt(refSq / double(ref.size()));
    const double errRms = std::sqrt(errSq / double(ref.size()));
    ASSERT_GT(refRms, 0.0) << what;
    EXPECT_LE(errRms / refRms, rmsBound) << what;
    EXPECT_LE(worst / refRms, worstBound) << what;
}

// A set-up record of one order of a copy (anything with its getSize and init entries), owning
// its buffers (vec_malloc: 32-byte aligned). The record buffer starts zeroed, so that the gaps
// between its tables compare equal; the initialisation buffer is released right after init, as
// the record must not need it any more.
template <class Copy> struct SetUpRecord
{
    SetUpRecord(const Copy& copy, int order, int flag = 8)
    {
        int specBytes = 0;
        int initBytes = 0;
        EXPECT_EQ(copy.getSize(order, flag, 1, &specBytes, &initBytes, &workBytes), VEC_OK);
        specBuffer = vec_malloc(specBytes);
        if (specBuffer != nullptr)
            std::memset(specBuffer, 0, std::size_t(specBytes));
        void* initBuffer = vec_malloc(initBytes);
        work = vec_malloc(workBytes);
        status = copy.init(&spec, order, flag, 1, specBuffer, initBuffer);
        vec_free(initBuffer);
    }
    ~SetUpRecord()
    {
        vec_free(specBuffer);
        vec_free(work);
    }
    SetUpRecord(const SetUpRecord&) = delete;
    SetUpRecord& operator=(const SetUpRecord&) = delete;

    FftRealSpec* spec = nullptr;
    void* specBuffer = nullptr;
    void* work = nullptr;
    int workBytes = 0;
    VecStatus status = -1;
};

} // namespace fft_test
