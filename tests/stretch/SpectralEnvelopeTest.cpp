// Spectral envelope: flat and silent spectra, the order's range, the envelope's tightness over a
// peak, the pass limit, and the creation's allocation discipline.
#include "AllocHooks.h"
#include "EngineCodes.h"
#include "SpectralEnvelopeV3.h"

#include <gtest/gtest.h>

#include <cmath>
#include <vector>

namespace
{
// Owns one envelope object for a test. Creation must return kWarpOk, and the destructor hands the
// object back through vecop_destroy, which takes the pointer's address.
struct Envelope
{
    CSpectralEnvelopeV3* object = nullptr;
    explicit Envelope(int n) { EXPECT_EQ(CSpectralEnvelopeV3::Create(&object, n), kWarpOk); }
    ~Envelope()
    {
        if (object != nullptr)
            vecop_destroy(&object);
    }
    CSpectralEnvelopeV3* operator->() { return object; }
};
} // namespace

TEST(SpectralEnvelope, FlatAndSilentSpectra)
{
    const int N = 1024;
    Envelope env(N);
    env->SetOrder(128);
    // Only the first N / 2 magnitudes are set and the rest stay 0, yet all N outputs are checked,
    // since each bin's value fills a packed pair.
    std::vector<float> magnitudes(N), out(N, -1.0f);
    std::fill(magnitudes.begin(), magnitudes.begin() + N / 2, 1.0f);
    env->ComputeEnvelope(magnitudes.data(), out.data());
    // A flat spectrum is already its own envelope, so one pass suffices and every output is 1.
    EXPECT_EQ(env->LastPassCount(), 1);
    for (int u = 0; u < N; ++u)
        ASSERT_NEAR(out[u], 1.0f, 1e-5f) << u;

    // All-zero input must still give a finite level: every output must lie within 0.1% of 1e-24.
    std::fill(magnitudes.begin(), magnitudes.end(), 0.0f);
    env->ComputeEnvelope(magnitudes.data(), out.data());
    for (int u = 0; u < N; ++u)
        ASSERT_NEAR(out[u] / 1e-24f, 1.0f, 1e-3f) << u;
}

TEST(SpectralEnvelope, OrderIsClampedAndTheEnvelopeCoversAPeak)
{
    const int N = 1024;
    Envelope env(N);
    // The default order is N / 8, which is 128 here. Orders above are clamped to 512 (N / 2 here)
    // and negative ones to 0.
    EXPECT_EQ(env->GetOrder(), N / 8);
    env->SetOrder(5000);
    EXPECT_EQ(env->GetOrder(), 512);
    env->SetOrder(-3);
    EXPECT_EQ(env->GetOrder(), 0);
    env->SetOrder(32);
    for (int peakBin : {0, 40, 300, 511})
    {
        std::vector<float> magnitudes(N, 0.0f), logs(N / 2), out(N);
        for (int k = 0; k < N / 2; ++k)
            magnitudes[k] = k == peakBin ? 1000.0f : 1.0f;
        for (int k = 0; k < N / 2; ++k)
            logs[k] = std::log(magnitudes[k]);
        env->ComputeEnvelope(magnitudes.data(), out.data());
        for (int k = 0; k < N / 2; ++k)
        {
            ASSERT_EQ(out[2 * k], out[2 * k + 1]) << k; // packed pairs carry the bin's value twice
            // In natural logs the spectrum may rise at most 1 above the envelope, so a peak of
            // 1000 (ln about 6.9) must be covered to within a factor e.
            ASSERT_LE(logs[k] - std::log(out[2 * k]), 1.0f + 1e-4f) << "peak " << peakBin << " bin " << k;
        }
        EXPECT_LT(env->LastPassCount(), CSpectralEnvelopeV3::kMaxPasses);
    }
}

TEST(SpectralEnvelope, AnOrderOfZeroEndsAtThePassLimit)
{
    // A zero lifter can never lift the envelope to a spectrum above e; the loop must still end.
    const int N = 256;
    Envelope env(N);
    env->SetOrder(0);
    // Every used bin is 100, whose log (about 4.6) is above 1, so the tightness check never passes
    // and only kMaxPasses stops the loop.
    std::vector<float> magnitudes(N, 0.0f), out(N);
    std::fill(magnitudes.begin(), magnitudes.begin() + N / 2, 100.0f);
    env->ComputeEnvelope(magnitudes.data(), out.data());
    EXPECT_EQ(env->LastPassCount(), CSpectralEnvelopeV3::kMaxPasses);
    for (float v : out)
        EXPECT_TRUE(std::isfinite(v));
}

TEST(SpectralEnvelope, CreationChecksItsSizeAndFailsCleanly)
{
    // The sentinel shows that Create writes null on failure rather than leaving the caller's
    // pointer as it was.
    CSpectralEnvelopeV3* object = reinterpret_cast<CSpectralEnvelopeV3*>(0x1);
    EXPECT_EQ(CSpectralEnvelopeV3::Create(&object, 1000), kWarpErrArgument);
    EXPECT_EQ(object, nullptr);
    int total = 0;
    {
        // Counts the allocations of one successful creation and destruction of size 512.
        ScopedAllocProbe probe;
        Envelope env(512);
        total = probe.Allocations();
    }
    ASSERT_GT(total, 3);
    // Each k from 1 to that count is given to the probe. Creation must report kWarpErrMemory every
    // time, return null and leave no live allocation.
    for (int k = 1; k <= total; ++k)
    {
        ScopedAllocProbe probe(k);
        object = reinterpret_cast<CSpectralEnvelopeV3*>(0x1);
        EXPECT_EQ(CSpectralEnvelopeV3::Create(&object, 512), kWarpErrMemory) << k;
        EXPECT_EQ(object, nullptr);
        EXPECT_EQ(probe.Live(), 0) << k;
    }
}
