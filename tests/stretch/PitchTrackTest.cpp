// The pitch tracker and its parts: creation checks, the filter section, silence, a harmonic
// glide over an octave and a vowel with vibrato and unvoiced gaps, tracked within stated
// bounds at rates that down- and up-sample; the caller's block stays untouched.
#include "AllocHooks.h"
#include "EngineCodes.h"
#include "PitchTrack.h"
#include "SoloSignals.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <vector>

namespace
{
struct Tracked
{
    double time; // seconds: the centre of the analysed window
    PitchEstimate estimate;
};

// Feeds the voice in blocks and records one estimate per block, placed at the centre of the
// tracker's last window (the window of 1024 samples at 11025 Hz ends at the block's end).
std::vector<Tracked> track(const Voice& v, int rate, int block, int mode = 1)
{
    CPitchTrack* tracker = nullptr;
    EXPECT_EQ(CPitchTrack::Create(&tracker, rate, 1, mode), kWarpOk);
    std::vector<Tracked> out;
    if (tracker == nullptr)
        return out;
    PitchEstimate e;
    std::vector<float> copy;
    for (size_t at = 0; at + static_cast<size_t>(block) <= v.samples.size(); at += static_cast<size_t>(block))
    {
        copy.assign(v.samples.begin() + static_cast<std::ptrdiff_t>(at),
                    v.samples.begin() + static_cast<std::ptrdiff_t>(at + block));
        EXPECT_EQ(tracker->Process(copy.data(), block, e), kWarpOk);
        const double end = static_cast<double>(at + block) / rate;
        out.push_back({end - 512.0 / 11025.0, e});
    }
    delete tracker;
    return out;
}

float trueF0(const Voice& v, double time, int rate)
{
    const long long i = static_cast<long long>(time * rate);
    if (i < 0 || i >= static_cast<long long>(v.f0.size()))
        return 0.0f;
    return v.f0[static_cast<size_t>(i)];
}

// Whether the whole window around `time` is voiced (or unvoiced).
bool steadyAround(const Voice& v, double time, int rate, bool voiced)
{
    for (double d = -0.06; d <= 0.06; d += 0.005)
        if ((trueF0(v, time + d, rate) > 0.0f) != voiced)
            return false;
    return true;
}

struct Scores
{
    double medianCents = 0.0, p90Cents = 0.0;
    int voicedWindows = 0, voicedCalledVoiced = 0, unvoicedWindows = 0, unvoicedCalledUnvoiced = 0;
};

Scores score(const Voice& v, const std::vector<Tracked>& t, int rate, double skipSeconds)
{
    Scores s;
    std::vector<double> errors;
    for (const Tracked& k : t)
    {
        if (k.time < skipSeconds)
            continue;
        if (steadyAround(v, k.time, rate, true))
        {
            ++s.voicedWindows;
            if (k.estimate.voicing > 0.0f)
                ++s.voicedCalledVoiced;
            const double f = trueF0(v, k.time, rate);
            if (k.estimate.frequency > 0.0f)
                errors.push_back(std::fabs(cents(k.estimate.frequency / f)));
            else
                errors.push_back(1e6);
        }
        else if (steadyAround(v, k.time, rate, false))
        {
            ++s.unvoicedWindows;
            if (k.estimate.voicing == 0.0f)
                ++s.unvoicedCalledUnvoiced;
        }
    }
    if (!errors.empty())
    {
        std::sort(errors.begin(), errors.end());
        s.medianCents = errors[errors.size() / 2];
        s.p90Cents = errors[errors.size() * 9 / 10];
    }
    return s;
}
} // namespace

TEST(PitchTrack, CreationChecks)
{
    CPitchTrack* t = reinterpret_cast<CPitchTrack*>(0x1);
    EXPECT_EQ(CPitchTrack::Create(&t, 7999, 1, 1), kWarpErrSampleRate);
    EXPECT_EQ(t, nullptr);
    EXPECT_EQ(CPitchTrack::Create(&t, 44100, 1, 2), kWarpErrArgument);
    ASSERT_EQ(CPitchTrack::Create(&t, 8000, 1, 1), kWarpOk);
    EXPECT_EQ(t->FftSize(), 8192);
    EXPECT_EQ(t->Hop(), 128);
    PitchEstimate e;
    std::vector<float> block(CPitchTrack::kLargestBlock + 1, 0.1f);
    e.frequency = 123.0f;
    EXPECT_EQ(t->Process(block.data(), CPitchTrack::kLargestBlock + 1, e), kWarpErrArgument);
    EXPECT_EQ(e.frequency, 123.0f);
    EXPECT_EQ(t->Process(nullptr, 10, e), kWarpErrArgument);
    delete t;
    ASSERT_EQ(CPitchTrack::Create(&t, 44100, 1, 0), kWarpOk);
    EXPECT_EQ(t->FftSize(), 4096);
    EXPECT_EQ(t->Hop(), 256);
    delete t;
}

TEST(PitchTrack, FailingAnyAllocationOfCreationLeavesNothing)
{
    int total = 0;
    {
        ScopedAllocProbe probe;
        CPitchTrack* t = nullptr;
        ASSERT_EQ(CPitchTrack::Create(&t, 44100, 1, 1), kWarpOk);
        total = probe.Allocations();
        delete t;
        EXPECT_EQ(probe.Live(), 0);
    }
    ASSERT_GT(total, 10);
    for (int k = 1; k <= total; ++k)
    {
        ScopedAllocProbe probe(k);
        CPitchTrack* t = reinterpret_cast<CPitchTrack*>(0x1);
        EXPECT_EQ(CPitchTrack::Create(&t, 44100, 1, 1), kWarpErrMemory) << k;
        EXPECT_EQ(t, nullptr);
        EXPECT_EQ(probe.Live(), 0) << "leak after failing allocation " << k;
    }
}

TEST(PitchTrack, FilterSectionKindsAndBypass)
{
    wmono::CEqIf* eq = nullptr;
    EXPECT_EQ(wmono::CEqIf::Create(&eq, 11025, 1, 0), kWarpErrArgument);
    EXPECT_EQ(eq, nullptr);
    // Low-pass at 6000 Hz of 11025 (above 0.45 of the rate): bypassed, the signal unchanged.
    ASSERT_EQ(wmono::CEqIf::Create(&eq, 11025, 1, 3), kWarpOk);
    eq->SetParameters(6000.0f, 0.0f, 1.0f);
    std::vector<float> x(256), y(256);
    for (int i = 0; i < 256; ++i)
        x[i] = std::sin(0.3f * i);
    eq->ProcessInterleaved(x.data(), y.data(), 256);
    EXPECT_EQ(x, y);
    float hz = 0.0f;
    eq->GetParameters(&hz, nullptr, nullptr);
    EXPECT_FLOAT_EQ(hz, 5512.5f);
    // At 1000 Hz it passes a 100 Hz tone and removes most of a 5000 Hz one.
    eq->SetParameters(1000.0f, 0.0f, 1.0f);
    auto gainAt = [&](double f)
    {
        eq->ResetState();
        std::vector<float> in(4000), out(4000);
        for (int i = 0; i < 4000; ++i)
            in[i] = static_cast<float>(std::sin(2 * kTestPi * f * i / 11025.0));
        eq->ProcessInterleaved(in.data(), out.data(), 4000);
        return rmsOf(out, 2000, 4000) / rmsOf(in, 2000, 4000);
    };
    EXPECT_NEAR(gainAt(100.0), 1.0, 0.01);
    EXPECT_LT(gainAt(5000.0), 0.05);
    delete eq;
    // High-pass at 30 Hz of 11025 (below 0.01 of the rate), as the tracker sets it: bypassed.
    ASSERT_EQ(wmono::CEqIf::Create(&eq, 11025, 2, 4), kWarpOk);
    eq->SetParameters(30.0f, 0.0f, 1.0f);
    eq->GetParameters(&hz, nullptr, nullptr);
    EXPECT_EQ(hz, 0.0f);
    EXPECT_EQ(eq->GetKind(), 4);
    delete eq;
}

TEST(PitchTrack, SilenceIsUnvoicedAtTheLevelFloor)
{
    Voice silence;
    silence.samples.assign(44100, 0.0f);
    silence.f0.assign(44100, 0.0f);
    const auto t = track(silence, 44100, 1024);
    ASSERT_FALSE(t.empty());
    EXPECT_EQ(t.back().estimate.voicing, 0.0f);
    EXPECT_NEAR(t.back().estimate.level, 1e-12, 1e-17);
}

// The glide and the vowel at rates that down-sample (44100, 96000) and up-sample (8000) on the
// way to 11025 Hz (frequency resolution 11025 / 8192 Hz, about 10 cents at 220 Hz, before the
// sub-bin interpolation). Every estimate of a voiced window counts, so an octave error fails.
TEST(PitchTrack, TracksAGlideOverAnOctaveAndAVowelWithVibrato)
{
    struct Case
    {
        int rate;
        bool vowel;
        double medianCents, p90Cents;
    };
    // Measured: glides 2.4-2.7 cents median and 4.5 at the 90th percentile, the vowel 4.4 and
    // 10.7.
    for (const Case c :
         {Case{44100, false, 6.0, 10.0}, Case{8000, false, 6.0, 10.0}, Case{96000, false, 6.0, 10.0},
          Case{44100, true, 8.0, 20.0}, Case{8000, true, 8.0, 20.0}})
    {
        const Voice v =
            c.vowel ? makeVowel(c.rate, 3.0, 196.0, 30.0, false) : makeGlide(c.rate, 3.0, 140.0, 280.0);
        const auto t = track(v, c.rate, c.rate / 50);
        const Scores s = score(v, t, c.rate, 0.3);
        std::printf("rate %d %s: median %.1f cents, p90 %.1f cents, voiced %d of %d\n", c.rate,
                    c.vowel ? "vowel" : "glide", s.medianCents, s.p90Cents, s.voicedCalledVoiced,
                    s.voicedWindows);
        EXPECT_LE(s.medianCents, c.medianCents) << c.rate << " " << c.vowel;
        EXPECT_LE(s.p90Cents, c.p90Cents) << c.rate << " " << c.vowel;
        EXPECT_GE(s.voicedCalledVoiced, s.voicedWindows * 9 / 10) << c.rate << " " << c.vowel;
    }
}

TEST(PitchTrack, HoldsTheOctaveWhenTheOddHarmonicsFade)
{
    // 110 Hz, harmonics 1..6 at 1/k; half-way through the odd ones (the fundamental included)
    // drop to 8 %, so the spectrum alone looks like 220 Hz. The recent voiced estimates must keep
    // the tracker on 110 Hz: an octave error is 1200 cents.
    for (int rate : {44100, 8000})
    {
        const double seconds = 2.0;
        const int frames = static_cast<int>(rate * seconds);
        Voice v;
        v.samples.resize(static_cast<size_t>(frames));
        v.f0.assign(static_cast<size_t>(frames), 110.0f);
        for (int i = 0; i < frames; ++i)
        {
            const double phase = 2.0 * kTestPi * 110.0 * i / rate;
            const double odd = i < frames / 2 ? 1.0 : 0.08;
            double x = 0.0;
            for (int k = 1; k <= 6; ++k)
                x += (k % 2 == 1 ? odd : 1.0) * std::sin(k * phase) / k;
            v.samples[static_cast<size_t>(i)] = static_cast<float>(0.3 * x);
        }
        const auto t = track(v, rate, rate / 50);
        int afterDrop = 0;
        for (const Tracked& k : t)
        {
            if (k.time < 0.3 || k.estimate.frequency <= 0.0f)
                continue;
            EXPECT_LT(std::fabs(cents(k.estimate.frequency / 110.0)), 50.0)
                << "rate " << rate << " at " << k.time << " s: " << k.estimate.frequency << " Hz";
            if (k.time > seconds / 2 + 0.1)
                ++afterDrop;
        }
        EXPECT_GT(afterDrop, 30) << "rate " << rate << ": the faded part must be tracked as voiced";
    }
}

TEST(PitchTrack, TellsVoicedAndUnvoicedPartsApart)
{
    for (int rate : {44100, 8000})
    {
        const Voice v = makeVowel(rate, 4.0, 220.0, 20.0, true);
        const auto t = track(v, rate, rate / 100);
        const Scores s = score(v, t, rate, 0.3);
        std::printf("rate %d: voiced %d of %d, unvoiced %d of %d, median %.1f cents\n", rate,
                    s.voicedCalledVoiced, s.voicedWindows, s.unvoicedCalledUnvoiced, s.unvoicedWindows,
                    s.medianCents);
        ASSERT_GT(s.unvoicedWindows, 10);
        EXPECT_GE(s.voicedCalledVoiced, s.voicedWindows * 9 / 10) << rate;
        EXPECT_GE(s.unvoicedCalledUnvoiced, s.unvoicedWindows * 8 / 10) << rate;
        EXPECT_LE(s.medianCents, 6.0) << rate;
    }
}

TEST(PitchTrack, LeavesTheCallersBlockUntouchedAndResetStartsOver)
{
    // Up-sampling makes more samples than the block holds: the tracker must not write them back.
    const Voice v = makeGlide(8000, 1.0, 200.0, 200.0);
    CPitchTrack* t = nullptr;
    ASSERT_EQ(CPitchTrack::Create(&t, 8000, 1, 1), kWarpOk);
    std::vector<float> block(v.samples.begin(), v.samples.begin() + 4000);
    block.resize(4000 + 64, -555.0f);
    const std::vector<float> before = block;
    PitchEstimate first, again;
    ASSERT_EQ(t->Process(block.data(), 4000, first), kWarpOk);
    EXPECT_EQ(block, before);
    // The largest block at the lowest rate fits the tracker's own buffers.
    std::vector<float> big(CPitchTrack::kLargestBlock, 0.25f);
    PitchEstimate e;
    EXPECT_EQ(t->Process(big.data(), CPitchTrack::kLargestBlock, e), kWarpOk);
    t->Reset();
    ASSERT_EQ(t->Process(block.data(), 4000, again), kWarpOk);
    EXPECT_EQ(first.frequency, again.frequency);
    EXPECT_EQ(first.voicing, again.voicing);
    EXPECT_EQ(first.level, again.level);
    {
        ScopedAllocProbe probe;
        EXPECT_EQ(t->Process(block.data(), 4000, e), kWarpOk);
        t->Reset();
        EXPECT_EQ(probe.Allocations(), 0);
    }
    delete t;
}
