// Mode 0 (the combined vocoder and PSOLA core) through the public interface, as the plug-in's
// stretch driver uses it: identity at factor 1, the worked factor values, pitch of shifted
// sines, level steps, drum-like onsets and attack starts (to a tenth of a millisecond) at their
// time-scaled places, stereo alignment, output length, reset, the envelope-shift check, pruning
// of the mark list and allocation discipline.
#include "AllocHooks.h"
#include "CWarpProV3If.h"
#include "EngineCodes.h"
#include "StretchSignals.h"
#include "WarpProCore.h"
#include "WarpProV3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <random>

namespace
{
constexpr float kRate = 44100.0f;
constexpr int kFft = 4096; // at 44100 Hz

struct Engine
{
    CWarpProV3If* instance = nullptr;
    int result;
    explicit Engine(int channels = 2, float rate = kRate, float minimum = 0.1f)
    {
        result = CWarpProV3If::CreateInstance(&instance, 1024, channels, rate, 0, minimum);
    }
    ~Engine() { CWarpProV3If::DestroyInstance(instance); }
    CWarpProV3If* operator->() { return instance; }
    CWarpProCore* core()
    {
        return dynamic_cast<CWarpProCore*>(static_cast<CWarpProV3*>(instance)->GetCore());
    }
};

// Feeds one mono block of the frames asked: a 3 kHz sine going on from input frame `at`.
int processSineBlock(Engine& engine, float rate, long long& at, std::vector<float>& in, float** output)
{
    const int need = engine->InputFramesForNextBlock();
    in.assign(static_cast<size_t>(need) + 1, 0.0f);
    for (int i = 0; i < need; ++i, ++at)
        in[i] = static_cast<float>(0.5 * std::sin(2 * kTestPi * 3000.0 * static_cast<double>(at) / rate));
    float* ip[1] = {in.data()};
    return engine->ProcessBlock(ip, need, output);
}

float semitones(float s)
{
    return static_cast<float>(std::pow(2.0, s / 12.0));
}

// Feeds a whole signal through an existing engine as the stretch driver does.
Signal runOn(CWarpProV3If* engine, const Signal& in)
{
    const int channels = static_cast<int>(in.size());
    Signal out(channels);
    std::vector<std::vector<float>> inBuf(channels), outBuf(channels, std::vector<float>(1024));
    std::vector<float*> ip(channels), op(channels);
    for (int c = 0; c < channels; ++c)
        op[c] = outBuf[c].data();
    const long long length = static_cast<long long>(in[0].size());
    for (long long position = 0; position < length;)
    {
        const int need = engine->InputFramesForNextBlock();
        for (int c = 0; c < channels; ++c)
        {
            inBuf[c].assign(static_cast<size_t>(need) + 1, 0.0f);
            for (int i = 0; i < need && position + i < length; ++i)
                inBuf[c][i] = in[c][position + i];
            ip[c] = inBuf[c].data();
        }
        EXPECT_EQ(engine->ProcessBlock(ip.data(), need, op.data()), kWarpOk);
        for (int c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), outBuf[c].begin(), outBuf[c].end());
        position += need;
    }
    for (int frames; (frames = engine->DrainOutput(op.data())) > 0;)
        for (int c = 0; c < channels; ++c)
            out[c].insert(out[c].end(), outBuf[c].begin(), outBuf[c].begin() + frames);
    return out;
}

// Onset: the first frame at which the 1 ms energy envelope reaches half its largest value in
// [from, to).
double onsetOf(const std::vector<float>& y, long long from, long long to)
{
    const int w = 44;
    std::vector<double> envelope;
    double peak = 0.0;
    for (long long i = from; i < to; ++i)
    {
        double e = 0.0;
        for (int k = -w / 2; k < w / 2; ++k)
            if (i + k >= 0 && i + k < static_cast<long long>(y.size()))
                e += static_cast<double>(y[i + k]) * y[i + k];
        envelope.push_back(e);
        peak = std::max(peak, e);
    }
    for (size_t i = 0; i < envelope.size(); ++i)
        if (envelope[i] >= 0.5 * peak)
            return static_cast<double>(from + static_cast<long long>(i));
    return -1.0;
}

// Stereo drum-like loop: short noise bursts with a click every quarter second (the same in
// both channels) over a quiet chord in the left and a bass note in the right channel.
Signal clickTrain(int beats, int beat)
{
    Signal s(2, std::vector<float>(static_cast<size_t>(beat) * (beats + 2)));
    std::mt19937 rng(11);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int b = 1; b <= beats; ++b)
        for (int i = 0; i < 1500; ++i)
        {
            const float v = (i == 0 ? 0.6f : 0.0f) + 0.5f * std::exp(-i / 90.0f) * noise(rng);
            s[0][b * beat + i] += v;
            s[1][b * beat + i] += v;
        }
    for (size_t i = 0; i < s[0].size(); ++i)
    {
        const double t = i / static_cast<double>(kRate);
        s[0][i] +=
            static_cast<float>(0.03 * (std::sin(2 * kTestPi * 261.6 * t) + std::sin(2 * kTestPi * 329.6 * t) +
                                       std::sin(2 * kTestPi * 392.0 * t)));
        s[1][i] += static_cast<float>(0.08 * std::sin(2 * kTestPi * 55.0 * t));
    }
    return s;
}

// Sub-frame onset: where a 0.5 ms RMS envelope first crosses halfway from the level before
// `expected - 10 ms` to its peak within 10 ms of `expected`, interpolated between frames.
double attackNear(const std::vector<float>& x, double expected, double rate)
{
    const int w = static_cast<int>(rate / 2000.0);
    auto level = [&](int start)
    {
        double sum = 0.0;
        for (int i = start; i < start + w; ++i)
            if (i >= 0 && i < static_cast<int>(x.size()))
                sum += static_cast<double>(x[static_cast<size_t>(i)]) * x[static_cast<size_t>(i)];
        return std::sqrt(sum / w);
    };
    const int from = static_cast<int>(expected - 0.01 * rate), to = static_cast<int>(expected + 0.01 * rate);
    const double before = level(from - w);
    double peak = 0.0;
    int peakAt = from;
    for (int s = from; s < to; ++s)
        if (const double e = level(s); e > peak)
        {
            peak = e;
            peakAt = s;
        }
    const double half = before + 0.5 * (peak - before);
    double previous = level(from - 1);
    for (int s = from; s <= peakAt; ++s)
    {
        const double e = level(s);
        if (e >= half)
            return s - 1 + (half - previous) / (e - previous) + w / 2.0;
        previous = e;
    }
    return peakAt;
}

// Beats of a loop at 48 kHz, each starting from silence-ish at a known frame: either a click
// with a noise tail over a quiet bed, or a chord struck from phase 0 (which takes about 1 ms
// to reach its largest sample), decaying until the next beat. The beats drift against the
// hop grid.
Signal beatLoop(bool chord, int beats, int beat, std::vector<double>& at)
{
    constexpr double rate = 48000.0;
    Signal s(2, std::vector<float>(static_cast<size_t>(beat) * (beats + 2)));
    std::mt19937 rng(5);
    std::uniform_real_distribution<float> noise(-1.0f, 1.0f);
    for (int b = 1; b <= beats; ++b)
    {
        const int p = b * beat + 37 * b;
        at.push_back(p);
        for (int i = 0; p + i < static_cast<int>(s[0].size()) && i < beat; ++i)
        {
            float v;
            if (chord)
            {
                double sum = 0.0;
                for (double f : {185.0, 220.0, 277.2})
                    sum += std::sin(2 * kTestPi * f * i / rate);
                v = static_cast<float>(0.25 * std::exp(-6.0 * i / beat) * sum);
            }
            else
                v = i < 1500 ? (i == 0 ? 0.6f : 0.0f) + 0.5f * std::exp(-i / 90.0f) * noise(rng) : 0.0f;
            s[0][p + i] += v;
            s[1][p + i] += 0.8f * v;
        }
    }
    if (!chord)
        for (size_t i = 0; i < s[0].size(); ++i)
            s[0][i] += static_cast<float>(0.03 * std::sin(2 * kTestPi * 261.6 * i / rate));
    return s;
}

const float kStretches[] = {0.5f, 0.8f, 1.0f, 1.25f, 2.0f};
const float kSemitones[] = {-5.0f, 0.0f, 3.0f, 6.0f};
} // namespace

TEST(ProCore, CreateInstanceBuildsTheCombinedCore)
{
    Engine engine;
    ASSERT_EQ(engine.result, kWarpOk);
    CWarpProCore* core = engine.core();
    ASSERT_NE(core, nullptr);
    EXPECT_EQ(core->GetFftSize(), kFft);
    EXPECT_EQ(core->SplitFftSize(), 1024);
    EXPECT_EQ(core->BandSplit()->GetSplitBin(), 34);
    EXPECT_EQ(core->InitialInputFrames(), 512 + 2048);
    float pitch = 1.0f;
    ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f, pitch, true), kWarpOk);
    // Stretch and pitch 1: an outer hop of 512 frames in and out, one inner hop, ratio 1.
    EXPECT_EQ(core->GetCurrentAnalysisHop(), 512);
    EXPECT_EQ(core->GetCurrentSynthesisHop(), 512);
    EXPECT_EQ(core->GetAnalysisHop(), 512);
    EXPECT_EQ(core->GetResamplingRatio(), 1.0f);
    EXPECT_EQ(core->InnerPartLength(), 5 * 2 + 1);
    EXPECT_EQ(core->StepCount(0), 5 * 2 + 1 + 4);
}

TEST(ProCore, FactorOneIsTheInputItselfAndSilenceStaysSilent)
{
    // The start-up latency is dropped: at stretch and pitch 1 every output frame is the input
    // frame of the same index, at every rate band.
    for (float rate : {8000.0f, 22050.0f, 44100.0f, 48000.0f, 96000.0f, 384000.0f})
    {
        Signal in(2, std::vector<float>(static_cast<size_t>(rate)));
        for (size_t i = 0; i < in[0].size(); ++i)
        {
            in[0][i] = 0.3f * std::sin(0.02f * i) + 0.2f * std::sin(0.5f * i);
            in[1][i] = 0.25f * std::sin(0.031f * i + 1.0f) + 0.1f * std::sin(1.1f * i);
        }
        StretchRun r = runThroughEngine(0, in, rate, 1.0f, 1.0f);
        ASSERT_EQ(r.createResult, kWarpOk);
        ASSERT_EQ(r.factorResult, kWarpOk);
        ASSERT_GE(r.out[0].size(), in[0].size());
        for (int c = 0; c < 2; ++c)
            for (size_t i = 0; i < in[0].size(); ++i)
                ASSERT_NEAR(r.out[c][i], in[c][i], 2e-5f)
                    << "rate " << rate << " channel " << c << " frame " << i;

        Signal silence(2, std::vector<float>(20000, 0.0f));
        StretchRun quiet = runThroughEngine(0, silence, rate, 1.3f, semitones(3.0f));
        for (const auto& ch : quiet.out)
            for (float v : ch)
                ASSERT_EQ(v, 0.0f) << rate;
    }
}

TEST(ProCore, WorkedFactorValues)
{
    {
        Engine engine;
        float pitch = semitones(3.0f);
        ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f, pitch, true), kWarpOk);
        EXPECT_EQ(pitch, 1.1875f); // 608 / 512 on the inner hop grid
        EXPECT_EQ(engine.core()->GetPitchFactor(), 1.1875f);
    }
    struct Case
    {
        float stretch;
        float splitHz;
        int innerHop, outerSynthesis;
    };
    for (Case c : {Case{1.0f, 1500.0f, 512, 512}, Case{2.0f, 1500.0f, 512, 1024},
                   Case{2.5f, 1500.0f * 1.5f * 1.5f * 1.5f, 256, 1280}, Case{3.0f, 12000.0f, 256, 1536},
                   Case{4.0f, 22050.0f, 128, 2048}})
    {
        Engine engine;
        float pitch = 1.0f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(c.stretch, pitch, true), kWarpOk) << c.stretch;
        CWarpProCore* core = engine.core();
        EXPECT_FLOAT_EQ(core->InnerSplitFrequency(), c.splitHz) << c.stretch;
        EXPECT_EQ(core->GetAnalysisHop(), c.innerHop) << c.stretch;
        EXPECT_EQ(core->GetCurrentAnalysisHop(), 512) << c.stretch; // one outer hop of input
        EXPECT_EQ(core->GetCurrentSynthesisHop(), c.outerSynthesis) << c.stretch;
        EXPECT_EQ(core->InnerPartLength(), (512 / c.innerHop) * (5 * 2 + 1)) << c.stretch;
    }
    {
        // Above a combined factor of 6 the inner vocoder runs in stages and the PSOLA band is
        // not blended in.
        Engine engine(1);
        float pitch = 1.0f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(6.5f, pitch, true), kWarpOk);
        EXPECT_GT(engine.core()->GetStageCount(), 1);
        runOn(engine.instance, makeSine(1, 5000, 440.0, kRate));
        EXPECT_EQ(engine.core()->InnerCore()->IsSecondInputEnabled(), 0);
    }
    {
        Engine engine;
        float pitch = 1.0f;
        EXPECT_EQ(engine->SetStretchPitchQFactor(0.05f, pitch, true), kWarpFactorRefused);
        EXPECT_EQ(pitch, 1.0f);
    }
}

TEST(ProCore, ShiftedAndStretchedSinesKeepTheirPitchAndLevel)
{
    for (float stretch : kStretches)
        for (float semis : kSemitones)
        {
            const Signal in = makeSine(1, 66150, 440.0, kRate);
            StretchRun r = runThroughEngine(0, in, kRate, stretch, semitones(semis));
            ASSERT_EQ(r.factorResult, kWarpOk);
            const std::vector<float>& y = r.out[0];
            const size_t n = static_cast<size_t>(std::ceil(66150 * stretch));
            ASSERT_GE(y.size(), n) << "the engine delivers at least the stretched length";
            const double f = zeroCrossingFrequency(y, n / 4, 3 * n / 4, kRate);
            EXPECT_LT(std::fabs(cents(f / (440.0 * r.pitch))), 0.2) << stretch << " " << semis;
            EXPECT_NEAR(r.pitch, semitones(semis), 0.01) << "quantised within the driver's tolerance";
            EXPECT_NEAR(rmsOf(y, n / 4, 3 * n / 4), 0.5 / std::sqrt(2.0), 0.03) << stretch << " " << semis;
        }
}

TEST(ProCore, AmplitudeStepsLandAtTheirTimeScaledPlaces)
{
    const int tenth = 8820;
    Signal in(1, std::vector<float>(10 * tenth));
    for (int i = 0; i < 10 * tenth; ++i)
        in[0][i] = ((i / tenth) % 2 != 0 ? 0.6f : 0.1f) *
                   static_cast<float>(std::sin(2 * kTestPi * 440.0 * i / kRate));
    for (float stretch : kStretches)
        for (float semis : kSemitones)
        {
            StretchRun r = runThroughEngine(0, in, kRate, stretch, semitones(semis));
            ASSERT_EQ(r.factorResult, kWarpOk);
            const double scale = std::max(1.0f, stretch);
            std::vector<double> errors;
            for (int k = 1; k < 10; ++k)
            {
                const double expected = stretch * k * tenth;
                const bool rising = k % 2 == 1;
                const long long half = static_cast<long long>(stretch * tenth / 2);
                const double found = fitStep(r.out[0], static_cast<long long>(expected) - half,
                                             static_cast<long long>(expected) + half, rising ? 0.1 : 0.6,
                                             rising ? 0.6 : 0.1, kRate);
                errors.push_back(found - expected);
                EXPECT_LE(std::fabs(found - expected), kFft / 4 * scale + kFft / 8)
                    << "stretch " << stretch << " semitones " << semis << " step " << k;
            }
            std::nth_element(errors.begin(), errors.begin() + 4, errors.end());
            EXPECT_LE(std::fabs(errors[4]), kFft / 8 * scale)
                << "stretch " << stretch << " semitones " << semis;
        }
}

TEST(ProCore, DrumOnsetsStayOnTheStretchedGridAndStereoStaysAligned)
{
    const int beat = 11025, beats = 12;
    const Signal in = clickTrain(beats, beat);
    std::vector<double> inputOnsets;
    for (int b = 1; b <= beats; ++b)
        inputOnsets.push_back(onsetOf(in[0], b * beat - beat / 2, b * beat + beat / 2));
    const double twoMs = 0.002 * kRate;
    for (float stretch : kStretches)
        for (float semis : kSemitones)
        {
            StretchRun r = runThroughEngine(0, in, kRate, stretch, semitones(semis));
            ASSERT_EQ(r.factorResult, kWarpOk);
            for (int b = 1; b <= beats; ++b)
            {
                const long long centre = static_cast<long long>(b * beat * stretch);
                const long long half = static_cast<long long>(beat * stretch / 2);
                const double expected = inputOnsets[b - 1] * stretch;
                const double left = onsetOf(r.out[0], centre - half, centre + half);
                const double right = onsetOf(r.out[1], centre - half, centre + half);
                EXPECT_LE(std::fabs(left - expected), twoMs) << stretch << " " << semis << " beat " << b;
                EXPECT_LE(std::fabs(right - expected), twoMs) << stretch << " " << semis << " beat " << b;
                EXPECT_LE(std::fabs(right - left), twoMs / 2) << stretch << " " << semis << " beat " << b;
            }
        }
}

TEST(ProCore, AttacksLandAtTheirStretchedPlacesWithinATenthOfAMillisecond)
{
    // An attack is copied whole at its onset frame, so its start must be what lands at the
    // stretched place: a struck chord anchored at its largest sample came (stretch - 1) x 1 ms
    // late. Each onset in the output is measured against the same measure on the input (the
    // detector's own bias cancels): the median within 0.1 ms (about 5 frames at 48 kHz), every
    // beat within 0.25 ms.
    constexpr double rate = 48000.0;
    constexpr double tenthMs = 0.0001 * rate;
    const int beat = 12000, beats = 8;
    struct Case
    {
        float stretch, semis;
    };
    for (bool chord : {false, true})
    {
        std::vector<double> at;
        const Signal in = beatLoop(chord, beats, beat, at);
        std::vector<double> inputBias;
        for (double a : at)
            inputBias.push_back(attackNear(in[0], a, rate) - a);
        for (Case c : {Case{0.7f, 0.0f}, Case{1.0f, 0.0f}, Case{1.29f, 0.0f}, Case{1.38f, 0.0f},
                       Case{1.5f, 0.0f}, Case{2.0f, 0.0f}, Case{1.38f, 3.0f}})
        {
            StretchRun r = runThroughEngine(0, in, static_cast<float>(rate), c.stretch, semitones(c.semis));
            ASSERT_EQ(r.factorResult, kWarpOk);
            std::vector<double> late;
            for (size_t b = 0; b < at.size(); ++b)
            {
                const double expected = at[b] * c.stretch;
                const double left = attackNear(r.out[0], expected, rate) - expected - inputBias[b];
                const double right = attackNear(r.out[1], expected, rate) - expected - inputBias[b];
                EXPECT_LE(std::fabs(left), 2.5 * tenthMs)
                    << (chord ? "chord" : "click") << " x" << c.stretch << " " << c.semis << " beat " << b;
                EXPECT_LE(std::fabs(right - left), tenthMs) << "stereo stays aligned";
                late.push_back(left);
            }
            std::nth_element(late.begin(), late.begin() + beats / 2, late.end());
            EXPECT_LE(std::fabs(late[beats / 2]), tenthMs) << (chord ? "chord" : "click") << " x" << c.stretch
                                                           << " " << c.semis << ": median frames late";
        }
    }
}

TEST(ProCore, TheDriversCallingPatternReachesTheStretchedLength)
{
    // As the plug-in's stretch driver calls it: ask, feed (the last block padded with silence),
    // one 1024-frame block per call, then drain up to ceil(length x stretch). The drain must
    // reach that length, and the last input frame must land at its stretched place.
    struct Case
    {
        int frames;
        float stretch, semis;
    };
    for (Case c : {Case{88200, 1.2f, 0.0f}, Case{500, 1.0f, 3.0f}, Case{44100, 0.5f, -5.0f},
                   Case{44100, 2.0f, 6.0f}, Case{30001, 0.8f, -5.0f}})
    {
        Engine engine(1);
        float pitch = semitones(c.semis);
        ASSERT_EQ(engine->SetStretchPitchQFactor(c.stretch, pitch, true), kWarpOk);
        const long long target = static_cast<long long>(std::ceil(c.frames * static_cast<double>(c.stretch)));
        // A tone that stops one hop before the end: the output must fall silent near there.
        Signal in = makeSine(1, c.frames, 300.0, kRate);
        const int quiet = std::min(c.frames / 4, 2048);
        std::fill(in[0].end() - quiet, in[0].end(), 0.0f);
        std::vector<float> out(static_cast<size_t>((target + 1023) / 1024 * 1024 + 1024));
        long long consumed = 0, produced = 0;
        do
        {
            const int need = engine->InputFramesForNextBlock();
            std::vector<float> block(static_cast<size_t>(need) + 1, 0.0f);
            for (int i = 0; i < need && consumed + i < c.frames; ++i)
                block[i] = in[0][consumed + i];
            float* ip[1] = {block.data()};
            float* op[1] = {out.data() + produced};
            ASSERT_EQ(engine->ProcessBlock(ip, need, op), kWarpOk);
            consumed += std::min<long long>(need, c.frames - consumed);
            produced += 1024;
        } while (consumed < c.frames);
        while (produced < target)
        {
            float* op[1] = {out.data() + produced};
            const int n = engine->DrainOutput(op);
            ASSERT_GT(n, 0) << "drain ended at " << produced << " of " << target;
            produced += n;
        }
        out.resize(static_cast<size_t>(target));
        const long long toneEnd = static_cast<long long>((c.frames - quiet) * static_cast<double>(c.stretch));
        if (c.frames > 4096)
        {
            EXPECT_GT(rmsOf(out, toneEnd - 1500, toneEnd - 700), 0.2) << c.frames << " " << c.stretch;
            EXPECT_LT(rmsOf(out, toneEnd + 700, target), 0.03) << c.frames << " " << c.stretch;
        }
    }
}

TEST(ProCore, BadSamplesDoNotPoisonLaterOutput)
{
    Signal in = clickTrain(6, 11025);
    in[0][20000] = std::numeric_limits<float>::quiet_NaN();
    in[1][20001] = std::numeric_limits<float>::infinity();
    in[0][20002] = -std::numeric_limits<float>::infinity();
    StretchRun r = runThroughEngine(0, in, kRate, 1.3f, semitones(2.0f));
    ASSERT_EQ(r.factorResult, kWarpOk);
    StretchRun clean = runThroughEngine(0, clickTrain(6, 11025), kRate, 1.3f, semitones(2.0f));
    for (int c = 0; c < 2; ++c)
    {
        for (float v : r.out[c])
            ASSERT_TRUE(std::isfinite(v));
        // Well after the bad samples the output carries on at the clean input's level (the phase
        // history differs, so the samples need not match).
        const double level = rmsOf(r.out[c], 50000, 80000), reference = rmsOf(clean.out[c], 50000, 80000);
        EXPECT_NEAR(level / reference, 1.0, 0.05) << c;
    }
}

TEST(ProCore, ResetStateGivesTheOutputOfAFreshInstance)
{
    const Signal a = clickTrain(4, 11025);
    const Signal b = makeSine(2, 30000, 330.0, kRate);
    Engine fresh;
    float pitch = semitones(-2.0f);
    ASSERT_EQ(fresh->SetStretchPitchQFactor(1.3f, pitch, true), kWarpOk);
    const Signal expected = runOn(fresh.instance, b);

    Engine reused;
    float pitch2 = semitones(4.0f);
    ASSERT_EQ(reused->SetStretchPitchQFactor(0.7f, pitch2, true), kWarpOk);
    ASSERT_EQ(reused->SetEnvelopeShiftFactor(1.3f), kWarpOk);
    runOn(reused.instance, a);
    EXPECT_LE(reused->ResetState(), 0);
    EXPECT_EQ(reused.core()->GetEnvelopeShiftFactor(), 1.0f);
    pitch2 = semitones(-2.0f);
    ASSERT_EQ(reused->SetStretchPitchQFactor(1.3f, pitch2, true), kWarpOk);
    EXPECT_EQ(pitch2, pitch);
    const Signal again = runOn(reused.instance, b);
    ASSERT_EQ(again[0].size(), expected[0].size());
    for (int c = 0; c < 2; ++c)
        for (size_t i = 0; i < expected[c].size(); ++i)
            ASSERT_EQ(again[c][i], expected[c][i]) << c << " " << i;
}

TEST(ProCore, EnvelopeShiftRefusesBadFactors)
{
    Engine engine;
    for (float bad :
         {0.0f, -1.0f, std::numeric_limits<float>::infinity(), std::numeric_limits<float>::quiet_NaN()})
        EXPECT_EQ(engine->SetEnvelopeShiftFactor(bad), kWarpErrArgument) << bad;
    EXPECT_EQ(engine.core()->GetEnvelopeShiftFactor(), 1.0f);
    EXPECT_EQ(engine->SetEnvelopeShiftFactor(0.8f), kWarpOk);
    EXPECT_EQ(engine.core()->GetEnvelopeShiftFactor(), 0.8f);
    // Beyond 256 a shift means nothing more (and its bin arithmetic would overflow).
    for (float tooLarge : {256.5f, 6e6f, 3.4e38f})
        EXPECT_EQ(engine->SetEnvelopeShiftFactor(tooLarge), kWarpErrArgument) << tooLarge;
    EXPECT_EQ(engine.core()->GetEnvelopeShiftFactor(), 0.8f);
    EXPECT_EQ(engine->SetEnvelopeOrder(64), kWarpOk);
    EXPECT_EQ(engine.core()->GetEnvelopeOrder(), 64);
    // Orders are raised to 16 and capped at a quarter of the split's frame.
    for (auto [order, expected] : {std::pair{std::numeric_limits<int>::max(), 256}, std::pair{100000000, 256},
                                   std::pair{-5, 16}, std::pair{std::numeric_limits<int>::min(), 16}})
    {
        EXPECT_EQ(engine->SetEnvelopeOrder(order), kWarpOk);
        EXPECT_EQ(engine.core()->GetEnvelopeOrder(), expected) << order;
    }
    EXPECT_EQ(engine->SetEnvelopeOrder(64), kWarpOk);
    {
        // The largest shift runs on every bin without reading outside the envelope frame.
        Engine wide;
        ASSERT_EQ(wide->SetEnvelopeShiftFactor(256.0f), kWarpOk);
        float p = 1.0f;
        ASSERT_EQ(wide->SetStretchPitchQFactor(1.0f, p, true), kWarpOk);
        for (const auto& ch : runOn(wide.instance, clickTrain(1, 11025)))
            for (float v : ch)
                ASSERT_TRUE(std::isfinite(v));
    }
    // A shifted envelope still gives finite output at the stretched length.
    float pitch = 1.0f;
    ASSERT_EQ(engine->SetStretchPitchQFactor(1.1f, pitch, true), kWarpOk);
    const Signal out = runOn(engine.instance, clickTrain(3, 11025));
    for (const auto& ch : out)
        for (float v : ch)
            ASSERT_TRUE(std::isfinite(v));
}

TEST(ProCore, EveryAcceptedFactorPairFitsTheBuffersMadeAtCreation)
{
    // A long stretch with a deep pitch drop makes one outer hop give more output than the
    // frame buffers hold: such pairs are refused with 2 (the previous factors stay); every pair
    // that is accepted runs (the sanitizer build checks every write).
    struct Case
    {
        float stretch, semitones;
        int expected; // -1: either
    };
    const Case cases[] = {
        {400.0f / 21.0f, -20.0f, kWarpFactorRefused}, // a 400 bpm loop at 21 bpm, 20 down
        {400.0f / 21.0f, -30.0f, kWarpFactorRefused},
        {17.0f, -19.0f, kWarpFactorRefused},
        {64.0f, -48.0f, kWarpFactorRefused},
        {16.0f, -24.0f, kWarpOk}, // the longest single-stage hop two octaves down still fits
        {16.0f, 0.0f, kWarpOk},
        {24.0f, 0.0f, kWarpOk}, // several stages: short hops
        {8.0f, -36.0f, -1},
        {12.0f, -24.0f, -1},
        {14.0f, -20.0f, -1},
        {32.0f, -12.0f, -1},
        {0.5f, 24.0f, kWarpOk},
    };
    const Signal in = clickTrain(2, 11025);
    for (const Case& c : cases)
    {
        Engine engine;
        ASSERT_EQ(engine.result, kWarpOk);
        float pitch = 1.0f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(1.5f, pitch, true), kWarpOk);
        const float stageBefore = engine.core()->GetStageFactor();
        const float asked = semitones(c.semitones);
        pitch = asked;
        const int result = engine->SetStretchPitchQFactor(c.stretch, pitch, true);
        if (c.expected >= 0)
            EXPECT_EQ(result, c.expected) << c.stretch << " " << c.semitones;
        if (result != kWarpOk)
        {
            EXPECT_EQ(result, kWarpFactorRefused);
            EXPECT_EQ(pitch, asked); // not written back
            EXPECT_EQ(engine.core()->GetStageFactor(), stageBefore);
        }
        const int hopOutput = static_cast<int>(static_cast<float>(engine.core()->GetCurrentSynthesisHop()) /
                                               engine.core()->GetPitchFactor());
        EXPECT_LE(hopOutput, engine.core()->MaxHopOutputFrames()) << c.stretch << " " << c.semitones;
        std::vector<float> o0(1024), o1(1024);
        float* out[2] = {o0.data(), o1.data()};
        for (size_t at = 0, block = 0; block < 12; ++block)
        {
            const int need = engine->InputFramesForNextBlock();
            std::vector<float> i0(static_cast<size_t>(need) + 1), i1(static_cast<size_t>(need) + 1);
            for (int i = 0; i < need; ++i)
            {
                i0[i] = in[0][(at + i) % in[0].size()];
                i1[i] = in[1][(at + i) % in[1].size()];
            }
            float* ip[2] = {i0.data(), i1.data()};
            ASSERT_EQ(engine->ProcessBlock(ip, need, out), kWarpOk) << c.stretch << " " << c.semitones;
            at += static_cast<size_t>(need);
            for (int i = 0; i < 1024; ++i)
                ASSERT_TRUE(std::isfinite(o0[i]) && std::isfinite(o1[i]));
        }
    }
}

TEST(ProCore, EveryStretchUpToSixteenIsAcceptedTwoOctavesEitherWay)
{
    for (float rate : {8000.0f, 44100.0f, 96000.0f})
    {
        Engine engine(1, rate, 0.1f);
        ASSERT_EQ(engine.result, kWarpOk);
        for (float stretch : {0.4f, 1.0f, 3.7f, 8.0f, 12.5f, 15.9f, 16.0f})
            for (float shift : {-24.0f, -17.0f, -12.0f, 0.0f, 12.0f, 24.0f})
            {
                float pitch = semitones(shift);
                EXPECT_EQ(engine->SetStretchPitchQFactor(stretch, pitch, true), kWarpOk)
                    << rate << " " << stretch << " " << shift;
            }
    }
}

TEST(ProCore, TheMarkListStaysShortAndNothingIsAllocatedWhileProcessing)
{
    Engine engine;
    ASSERT_EQ(engine.result, kWarpOk);
    const Signal in = clickTrain(20, 11025); // about 5 s: far more marks than the list keeps
    ScopedAllocProbe probe;
    for (float stretch : {1.0f, 1.7f, 0.6f, 6.5f})
    {
        float pitch = semitones(stretch > 1.0f ? -3.0f : 5.0f);
        ASSERT_EQ(engine->SetStretchPitchQFactor(stretch, pitch, true), kWarpOk);
        std::vector<float> o0(1024), o1(1024);
        float* out[2] = {o0.data(), o1.data()};
        for (size_t at = 0, block = 0; block < 40; ++block)
        {
            const int need = engine->InputFramesForNextBlock();
            if (at + need > in[0].size())
                at = 0;
            float* ip[2] = {const_cast<float*>(in[0].data() + at), const_cast<float*>(in[1].data() + at)};
            ASSERT_EQ(engine->ProcessBlock(ip, need, out), kWarpOk);
            at += need;
            EXPECT_LE(engine.core()->PitchMarks()->GetMarkCount(), 256 + 8);
        }
    }
    std::vector<float> o0(1024), o1(1024);
    float* out[2] = {o0.data(), o1.data()};
    for (int guard = 0; guard < 1000 && engine->DrainOutput(out) > 0; ++guard)
    {
    }
    EXPECT_EQ(probe.Allocations(), 0);
    EXPECT_EQ(static_cast<CPitchMarks*>(engine.core()->PitchMarks())->Capacity(), 2048);
}

TEST(ProCore, TheMarkListStaysInItsReserveWhenAGrainSpansHundredsOfHops)
{
    // A minimum factor of 1/512 lets stretch 1/64 run at pitch 1/8: an outer hop then makes one
    // frame, a grain lasts hundreds of hops, and far more than 128 marks arrive between the hops
    // on which the synthesis reports where it is.
    Engine engine(1, kRate, 1.0f / 512.0f);
    ASSERT_EQ(engine.result, kWarpOk);
    float pitch = 0.125f;
    ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f / 64.0f, pitch, true), kWarpOk);
    ASSERT_EQ(engine.core()->GetCurrentSynthesisHop(), 1);
    auto* marks = static_cast<CPitchMarks*>(engine.core()->PitchMarks());
    const int reserved = marks->Capacity();
    std::vector<float> in, out(1024);
    float* op[1] = {out.data()};
    long long at = 0;
    int startAllocations = 0;
    ScopedAllocProbe probe;
    for (int block = 0; block < 6; ++block) // about a minute of input
    {
        ASSERT_EQ(processSineBlock(engine, kRate, at, in, op), kWarpOk);
        if (block == 0)
            startAllocations = probe.Allocations();
        EXPECT_LE(marks->GetMarkCount(), 2048) << "block " << block;
    }
    EXPECT_EQ(probe.Allocations(), startAllocations) << "allocated inside ProcessBlock";
    EXPECT_EQ(marks->Capacity(), reserved) << "the reserve made at creation holds";
}

TEST(ProCore, TheMarksOfTheSmallestProductsAreReservedAtCreation)
{
    // At the smallest products the instance's minimum allows, a grain passes about as many
    // marks as the product's inverse, and the list outgrew a fixed reserve of 2,048 on the
    // audio thread (at 44.1 kHz after about a minute of output, twice at 64 kHz).
    struct Case
    {
        float rate, minimum, pitch;
        int blocks;
    };
    for (const Case& c :
         {Case{44100.0f, 1.0f / 512.0f, 0.125f, 64}, Case{64000.0f, 1.0f / 1024.0f, 0.0625f, 32}})
    {
        Engine engine(1, c.rate, c.minimum);
        ASSERT_EQ(engine.result, kWarpOk);
        float pitch = c.pitch;
        ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f / 64.0f, pitch, true), kWarpOk);
        auto* marks = static_cast<CPitchMarks*>(engine.core()->PitchMarks());
        const int reserved = marks->Capacity();
        std::vector<float> in, out(1024);
        float* op[1] = {out.data()};
        long long at = 0;
        int most = 0;
        ScopedAllocProbe probe; // from here on, ProcessBlock only
        for (int block = 0; block < c.blocks; ++block)
        {
            ASSERT_EQ(processSineBlock(engine, c.rate, at, in, op), kWarpOk);
            most = std::max(most, marks->GetMarkCount());
        }
        EXPECT_GE(reserved, 4 * most) << c.rate << ": the reserve keeps room beyond what the stream used";
        EXPECT_EQ(probe.Allocations(), 0) << c.rate << ": allocated inside ProcessBlock";
        EXPECT_EQ(marks->Capacity(), reserved);
    }
}

TEST(ProCore, FailingAnyAllocationOfCreationLeavesNothing)
{
    int total = 0;
    {
        ScopedAllocProbe probe;
        Engine engine;
        ASSERT_EQ(engine.result, kWarpOk);
        total = probe.Allocations();
    }
    ASSERT_GT(total, 60);
    for (int k = 1; k <= total; ++k)
    {
        ScopedAllocProbe probe(k);
        CWarpProV3If* instance = reinterpret_cast<CWarpProV3If*>(0x1);
        EXPECT_EQ(CWarpProV3If::CreateInstance(&instance, 1024, 2, kRate, 0, 0.1f), kWarpErrMemory) << k;
        EXPECT_EQ(instance, nullptr);
        EXPECT_EQ(probe.Live(), 0) << "leak after failing allocation " << k;
    }
}
