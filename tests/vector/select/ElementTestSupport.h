// Helpers for the kernels on doubles, integers and complex arrays: bit access for any element
// type, special-value pools, typed buffers with canaries, sources that end at an unreadable
// page, and a read-only page that traps any write.
#pragma once

#include "VecTestSupport.h"

#include <cfloat>
#include <climits>
#include <cmath>
#include <cstdint>
#include <cstring>
#include <functional>
#include <limits>
#include <random>
#include <string>
#include <vector>

namespace elem_test
{

template <typename T> struct BitsOf;
template <> struct BitsOf<float>
{
    using type = std::uint32_t;
};
template <> struct BitsOf<double>
{
    using type = std::uint64_t;
};
template <> struct BitsOf<std::int16_t>
{
    using type = std::uint16_t;
};
template <> struct BitsOf<std::int32_t>
{
    using type = std::uint32_t;
};

template <typename T> typename BitsOf<T>::type bitsOf(T x)
{
    typename BitsOf<T>::type u;
    std::memcpy(&u, &x, sizeof(T));
    return u;
}

template <typename T> T fromBits(typename BitsOf<T>::type u)
{
    T x;
    std::memcpy(&x, &u, sizeof(T));
    return x;
}

template <typename T> bool sameBits(T a, T b)
{
    return bitsOf(a) == bitsOf(b);
}

// Special values of each type; floating pools hold both NaN kinds with payloads.
template <typename T> std::vector<T> specials();

template <> inline std::vector<float> specials<float>()
{
    const float inf = std::numeric_limits<float>::infinity();
    return {0.0f,
            -0.0f,
            inf,
            -inf,
            fromBits<float>(0x7FC00123u),
            fromBits<float>(0x7F800456u),
            fromBits<float>(0xFFC00789u),
            fromBits<float>(1u),
            fromBits<float>(0x807FFFFFu),
            FLT_MAX,
            -FLT_MAX,
            FLT_MIN,
            1.0f,
            -1.0f,
            2.0f,
            -2.0f,
            0.5f,
            -1.5f,
            3.0f,
            1e20f,
            -1e-20f};
}

template <> inline std::vector<double> specials<double>()
{
    const double inf = std::numeric_limits<double>::infinity();
    return {0.0,
            -0.0,
            inf,
            -inf,
            fromBits<double>(0x7FF8000000000123ull),
            fromBits<double>(0x7FF0000000000456ull),
            fromBits<double>(0xFFF8000000000789ull),
            fromBits<double>(1ull),
            fromBits<double>(0x800FFFFFFFFFFFFFull),
            DBL_MAX,
            -DBL_MAX,
            DBL_MIN,
            1.0,
            -1.0,
            2.0,
            -2.0,
            0.5,
            -1.5,
            3.0,
            1e200,
            -1e-200};
}

template <> inline std::vector<std::int16_t> specials<std::int16_t>()
{
    return {0, -1, 1, -32768, 32767, -32767, 2, -2, 3, -3, 4, 5, -5, 99, 100, -100, 101, -101, 7, 8};
}

template <> inline std::vector<std::int32_t> specials<std::int32_t>()
{
    return {0, -1, 1, INT_MIN, INT_MAX, INT_MIN + 1, 2, -2, 3, -3, 5, -5, 99, 100, -100, 101, -101, 1 << 20};
}

// Random ordinary values of the type.
template <typename T> T randomValue(std::mt19937& rng)
{
    if constexpr (std::is_floating_point_v<T>)
    {
        std::uniform_real_distribution<T> d(-4.0, 4.0);
        return d(rng);
    }
    else
    {
        std::uniform_int_distribution<int> d(std::is_same_v<T, std::int16_t> ? -400 : -100000,
                                             std::is_same_v<T, std::int16_t> ? 400 : 100000);
        return T(d(rng));
    }
}

// `count` scalars: random values with the pool's values at the head, in the middle, at the tail
// and every few elements, starting at `shift` in the pool so every value visits every position.
template <typename T> std::vector<T> mixedData(std::size_t count, const std::vector<T>& pool, unsigned shift)
{
    std::mt19937 rng(shift * 7919u + unsigned(count));
    std::vector<T> v(count);
    for (auto& x : v)
        x = randomValue<T>(rng);
    for (std::size_t i = 0; i < count; ++i)
        if (i < 3 || i + 3 >= count || i % 3 == 0 || (i >= count / 2 && i < count / 2 + 2))
            v[i] = pool[(shift + i) % pool.size()];
    return v;
}

// n scalars of T at `byteOffset` from a 64-byte boundary, canaries around.
template <typename T> class Buffer
{
public:
    Buffer(std::size_t count, std::size_t byteOffset) : buffer(count * sizeof(T), byteOffset), n(count) {}
    T* data() { return reinterpret_cast<T*>(buffer.data()); }
    void set(const std::vector<T>& v) { std::memcpy(buffer.data(), v.data(), n * sizeof(T)); }
    std::vector<T> get()
    {
        std::vector<T> v(n);
        std::memcpy(v.data(), buffer.data(), n * sizeof(T));
        return v;
    }
    bool canariesIntact() const { return buffer.canariesIntact(); }
    bool untouched() const { return buffer.untouched(); }

private:
    vec_test::CanaryBuffer buffer;
    std::size_t n;
};

// n scalars of T ending exactly at an unreadable page: reading past the end crashes.
template <typename T> class EdgeSource
{
public:
    explicit EdgeSource(const std::vector<T>& v) : pages(v.size() * sizeof(T) + 64)
    {
        first = reinterpret_cast<T*>(pages.end() - v.size() * sizeof(T));
        std::memcpy(first, v.data(), v.size() * sizeof(T));
    }
    T* data() { return first; }

private:
    vec_test::GuardedPages pages;
    T* first = nullptr;
};

// Two pages: the first can be made read-only, so any write to data that lies there traps.
// The second stays writable. `boundary()` is the first byte of the writable page.
class WriteTrap
{
public:
    WriteTrap() : pages(2 * vec_test::pageSize()) {}
    ~WriteTrap() { protectFirst(false); }
    std::uint8_t* boundary() const { return pages.begin() + vec_test::pageSize(); }
    void protectFirst(bool readOnly)
    {
#ifdef _WIN32
        DWORD old;
        VirtualProtect(pages.begin(), vec_test::pageSize(), readOnly ? PAGE_READONLY : PAGE_READWRITE, &old);
#else
        mprotect(pages.begin(), vec_test::pageSize(), readOnly ? PROT_READ : PROT_READ | PROT_WRITE);
#endif
    }

private:
    vec_test::GuardedPages pages;
};

// Element lengths crossing every head, step and tail boundary, and one long vector.
inline std::vector<int> lengths()
{
    std::vector<int> v;
    for (int n = 1; n <= 40; ++n)
        v.push_back(n);
    v.push_back(2053);
    return v;
}

// One element-wise member of one copy: `width` scalars per element, `run(src, dst, n)`, and a
// reference computing one element. In-place members are run with src == dst only.
template <typename T> struct ElementwiseCase
{
    std::string name;
    VecCpuFeature needs;
    int width;
    bool inPlaceOnly;
    std::function<void(const T*, T*, int)> run;
    std::function<void(const T* x, T* out)> ref;
    std::vector<T> pool;
    bool arithmetic = false; // results computed, not selected: any NaN matches a NaN
};

template <typename T> void PrintTo(const ElementwiseCase<T>& c, std::ostream* os)
{
    *os << c.name;
}

template <typename T> bool matches(T got, T want, bool arithmetic)
{
    if constexpr (std::is_floating_point_v<T>)
        if (arithmetic && std::isnan(got) && std::isnan(want))
            return true;
    return sameBits(got, want);
}

// Checks a member bit for bit at every length and element offset, in and out of place.
template <typename T> void checkElementwise(const ElementwiseCase<T>& c)
{
    const std::size_t w = std::size_t(c.width);
    unsigned shift = 0;
    for (int n : lengths())
    {
        const std::size_t count = std::size_t(n) * w;
        const std::size_t step = sizeof(T) * w;
        for (std::size_t off = 0; off < 16 + step; off += step)
        {
            if (n > 64 && off > step)
                break;
            const std::vector<T> data = mixedData<T>(count, c.pool, shift++);
            std::vector<T> want(count);
            for (std::size_t i = 0; i < std::size_t(n); ++i)
                c.ref(&data[i * w], &want[i * w]);
            for (int inPlace = 0; inPlace < 2; ++inPlace)
            {
                if (c.inPlaceOnly && inPlace == 0)
                    continue;
                Buffer<T> dst(count, off % 64);
                std::vector<T> got;
                if (inPlace)
                {
                    dst.set(data);
                    c.run(dst.data(), dst.data(), n);
                    got = dst.get();
                }
                else
                {
                    EdgeSource<T> src(data);
                    c.run(src.data(), dst.data(), n);
                    got = dst.get();
                    for (std::size_t i = 0; i < count; ++i)
                        ASSERT_TRUE(sameBits(src.data()[i], data[i])) << c.name << " changed its source";
                }
                ASSERT_TRUE(dst.canariesIntact()) << c.name << " n=" << n << " off=" << off;
                for (std::size_t i = 0; i < count; ++i)
                    ASSERT_TRUE(matches(got[i], want[i], c.arithmetic))
                        << c.name << " n=" << n << " off=" << off << " inPlace=" << inPlace << " scalar " << i
                        << ": got " << double(got[i]) << " want " << double(want[i]) << " from "
                        << double(data[i]);
            }
        }
    }
}

// n < 1 must return at once: nothing written, nothing read (null pointers too).
template <typename T> void checkEmpty(const ElementwiseCase<T>& c)
{
    for (int n : {0, -1, -7, INT_MIN})
    {
        Buffer<T> dst(16, 8);
        Buffer<T> src(16, 4);
        c.run(c.inPlaceOnly ? dst.data() : src.data(), dst.data(), n);
        EXPECT_TRUE(dst.untouched()) << c.name << " wrote with n=" << n;
        c.run(nullptr, nullptr, n);
    }
}

// The copies of a registry this processor can run.
template <typename C> std::vector<C> supported(std::vector<C> all)
{
    std::vector<C> v;
    for (auto& c : all)
        if (vec_test::processorHas(c.needs))
            v.push_back(c);
    return v;
}

} // namespace elem_test

// Builds a test-name-safe case name.
#define ELEM_CASE_NAME(fn) #fn

// A registry entry: the copy of fn with suffix sfx (fn_sfx) and what it needs of the processor.
#define ELEM_COPY(fn, sfx, needs)                                                                            \
    vec_test::Copy<decltype(&fn##_##sfx)>                                                                    \
    {                                                                                                        \
#sfx, &fn##_##sfx, vec_test::needs                                                                   \
    }
// Every copy of fn (AVX, SSE4.2, SSE3); and the two copies of a family without an AVX copy.
#define ELEM_COPIES(fn)                                                                                      \
    std::vector<vec_test::Copy<decltype(&fn##_sse3)>>                                                        \
    {                                                                                                        \
        ELEM_COPY(fn, avx, needsAvx), ELEM_COPY(fn, sse42, needsSse42), ELEM_COPY(fn, sse3, needsSse3)       \
    }
#define ELEM_SSE_COPIES(fn)                                                                                  \
    std::vector<vec_test::Copy<decltype(&fn##_sse3)>>                                                        \
    {                                                                                                        \
        ELEM_COPY(fn, sse42, needsSse42), ELEM_COPY(fn, sse3, needsSse3)                                     \
    }
