// Double-precision reference for the real FFT tests: a plain radix-2 complex FFT with
// directly evaluated twiddles, and the packed real spectrum built from it.
#pragma once

#include <cmath>
#include <complex>
#include <cstddef>
#include <vector>

namespace fft_ref
{

using Complex = std::complex<double>;

// Unscaled DFT in place, natural order; sign -1 forward, +1 inverse. size is a power of two.
inline void complexFft(std::vector<Complex>& a, int sign)
{
    const std::size_t n = a.size();
    for (std::size_t i = 1, j = 0; i < n; ++i)
    {
        std::size_t bit = n >> 1;
        for (; j & bit; bit >>= 1)
            j ^= bit;
        j ^= bit;
        if (i < j)
            std::swap(a[i], a[j]);
    }
    const double pi = 3.14159265358979323846;
    for (std::size_t len = 2; len <= n; len <<= 1)
    {
        const std::size_t half = len / 2;
        std::vector<Complex> w(half);
        for (std::size_t k = 0; k < half; ++k)
        {
            const double angle = sign * 2.0 * pi * double(k) / double(len);
            w[k] = Complex(std::cos(angle), std::sin(angle));
        }
        for (std::size_t g = 0; g < n; g += len)
            for (std::size_t k = 0; k < half; ++k)
            {
                const Complex u = a[g + k];
                const Complex v = a[g + k + half] * w[k];
                a[g + k] = u + v;
                a[g + k + half] = u - v;
            }
    }
}

// Packed spectrum [X0, X(N/2), Re X1, Im X1, ...] of N = 2^order real samples, unscaled.
inline std::vector<double> forwardPacked(const float* x, int order)
{
    const std::size_t n = std::size_t(1) << order;
    std::vector<Complex> a(n);
    for (std::size_t i = 0; i < n; ++i)
        a[i] = Complex(x[i], 0.0);
    complexFft(a, -1);
    std::vector<double> packed(n);
    packed[0] = a[0].real();
    if (n == 1)
        return packed;
    packed[1] = a[n / 2].real();
    for (std::size_t k = 1; k < n / 2; ++k)
    {
        packed[2 * k] = a[k].real();
        packed[2 * k + 1] = a[k].imag();
    }
    return packed;
}

// N real samples from a packed spectrum (Hermitian extension), unscaled.
inline std::vector<double> inversePacked(const float* packed, int order)
{
    const std::size_t n = std::size_t(1) << order;
    if (n == 1)
        return {double(packed[0])};
    std::vector<Complex> a(n);
    a[0] = Complex(packed[0], 0.0);
    a[n / 2] = Complex(packed[1], 0.0);
    for (std::size_t k = 1; k < n / 2; ++k)
    {
        a[k] = Complex(packed[2 * k], packed[2 * k + 1]);
        a[n - k] = std::conj(a[k]);
    }
    complexFft(a, +1);
    std::vector<double> x(n);
    for (std::size_t i = 0; i < n; ++i)
        x[i] = a[i].real();
    return x;
}

} // namespace fft_ref
