// Shared support of the sibling-kernel tests: per-copy function tables, arrays placed at any
// byte offset, and the callers' floating-point control states.
#pragma once

#include "VecTestSupport.h"
#include "vec_intreduce.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <random>
#include <vector>
#include <xmmintrin.h>

namespace intreduce_test
{

// n elements of T at `byteOffset` (0..63) from a 64-byte boundary, with 64 canary bytes on both
// sides. Offsets that are not a multiple of sizeof(T) give misaligned arrays, which the kernels
// accept.
template <typename T> class Placed
{
public:
    static constexpr std::uint8_t canary = 0xC3;

    Placed(std::size_t n, std::size_t byteOffset) : storage(n * sizeof(T) + 256, canary), count(n)
    {
        const auto base = reinterpret_cast<std::uintptr_t>(storage.data());
        first = storage.data() + (64 - base % 64) % 64 + 64 + byteOffset % 64;
    }

    T* data() { return reinterpret_cast<T*>(first); }
    std::size_t size() const { return count; }

    T get(std::size_t i) const
    {
        T v;
        std::memcpy(&v, first + i * sizeof(T), sizeof(T));
        return v;
    }
    void set(std::size_t i, T v) { std::memcpy(first + i * sizeof(T), &v, sizeof(T)); }
    template <typename C> void fill(const C& values)
    {
        for (std::size_t i = 0; i < count; ++i)
            set(i, T(values[i]));
    }

    // The 64 bytes on both sides still hold the canary.
    bool canariesIntact() const
    {
        for (std::size_t k = 1; k <= 64; ++k)
            if (first[-std::ptrdiff_t(k)] != canary || first[count * sizeof(T) + k - 1] != canary)
                return false;
        return true;
    }

private:
    std::vector<std::uint8_t> storage;
    std::uint8_t* first = nullptr;
    std::size_t count = 0;
};

// Callers' MXCSR states for the members that set or restore the register: the default, every
// exception flag set, invalid operation unmasked, round toward zero, flush-to-zero with
// denormals-are-zero.
struct CsrState
{
    const char* name;
    unsigned csr;
};
inline const CsrState csrStates[] = {
    {"default", 0x1F80},     {"all flags set", 0x1FBF}, {"invalid unmasked", 0x1F00},
    {"toward zero", 0x7F80}, {"ftz daz", 0x9FC0},
};

// Runs fn under `csr` and returns the register as the call left it; the test's own register is
// back afterwards.
template <typename Fn> unsigned underCsr(unsigned csr, Fn fn)
{
    const unsigned saved = _mm_getcsr();
    _mm_setcsr(csr);
    fn();
    const unsigned after = _mm_getcsr();
    _mm_setcsr(saved);
    return after;
}

constexpr unsigned csrFlags = 0x3F;

inline std::vector<std::int16_t> randomS16(std::size_t n, std::uint32_t seed)
{
    std::mt19937 rng(seed);
    std::uniform_int_distribution<int> d(-32768, 32767);
    std::vector<std::int16_t> v(n);
    for (auto& x : v)
        x = std::int16_t(d(rng));
    return v;
}

} // namespace intreduce_test
