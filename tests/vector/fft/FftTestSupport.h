// Helpers shared by the real FFT tests and those of its periphery passes: the emulation switch,
// seeded noise, index bit reversal and bit-for-bit comparison.
#pragma once

#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <random>
#include <vector>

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

} // namespace fft_test
