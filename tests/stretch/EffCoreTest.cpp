// Modes 1 and 2 (the vocoder cores) through the public interface, measured objectively:
// bypass at factor 1, frequency and level of stretched and shifted sines, the notes of a
// shifted low chord (mode 0 too, which holds the same vocoder), level steps and
// clicks at their time-scaled places, silence, channel coupling, bad samples, factor grid and
// range, and the allocation discipline.
#include "AllocHooks.h"
#include "CWarpProV3If.h"
#include "EngineCodes.h"
#include "StretchSignals.h"
#include "WarpEffV3Core.h"
#include "WarpProV3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <memory>
#include <string>

namespace
{
constexpr float kRate = 44100.0f;
constexpr int kFft = 4096; // at 44100 Hz
constexpr float kCanary = -777.0f;

CWarpCoreBase* coreOf(CWarpProV3If* engine)
{
    return static_cast<CWarpProV3*>(engine)->GetCore();
}

struct Engine
{
    CWarpProV3If* instance = nullptr;
    int result;
    explicit Engine(int mode, int channels = 2, float minimum = 0.1f, float rate = kRate)
    {
        result = CWarpProV3If::CreateInstance(&instance, 1024, channels, rate, mode, minimum);
    }
    ~Engine() { CWarpProV3If::DestroyInstance(instance); }
    CWarpProV3If* operator->() { return instance; }
};

Signal mixedSignal(int channels, int frames)
{
    Signal s(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < frames; ++i)
            s[c][i] = 0.3f * std::sin(0.05f * i * (c + 1)) + 0.2f * std::sin(0.31f * i + c) +
                      0.05f * std::sin(1.7f * i);
    return s;
}

// Feeds a running sine to a stereo engine block by block: run() is false when a block ends in
// silence (the block was padded).
struct SineBlocks
{
    explicit SineBlocks(int blockFrames) : output(2, std::vector<float>(static_cast<size_t>(blockFrames))) {}
    bool run(CWarpProV3If& engine)
    {
        const int need = engine.InputFramesForNextBlock();
        float* in[2];
        float* out[2] = {output[0].data(), output[1].data()};
        for (int ch = 0; ch < 2; ++ch)
        {
            input[ch].resize(static_cast<size_t>(need) + 1);
            for (int i = 0; i < need; ++i)
                input[ch][i] = 0.5f * std::sin(0.05f * static_cast<float>(fed + i));
            in[ch] = input[ch].data();
        }
        fed += need;
        EXPECT_EQ(engine.ProcessBlock(in, need, out), kWarpOk);
        for (const auto& channel : output)
            if (std::all_of(channel.end() - 32, channel.end(), [](float v) { return v == 0.0f; }))
                return false;
        return true;
    }
    Signal input{2};
    Signal output;
    long long fed = 0;
};
} // namespace

TEST(EffCores, CreateInstanceBuildsModesOneAndTwo)
{
    for (int mode : {1, 2, 5, -1})
    {
        ScopedAllocProbe probe;
        Engine engine(mode);
        ASSERT_EQ(engine.result, kWarpOk) << mode;
        CWarpCoreBase* core = coreOf(engine.instance);
        if (mode == 1)
            EXPECT_NE(dynamic_cast<CWarpEffV3Core*>(core), nullptr);
        else
            EXPECT_NE(dynamic_cast<CWarpEffV3mobileCore*>(core), nullptr);
        EXPECT_EQ(core->GetFftSize(), kFft);
        EXPECT_EQ(core->InitialInputFrames(), kFft / 2);
        EXPECT_EQ(core->LatencyFrames(), kFft / 2 + 2);
    }
}

TEST(EffCores, EveryFrameSizeRuns)
{
    // The frame size follows the rate (2048 at 8 kHz up to 32768 at 384 kHz); a stretched and
    // shifted tone comes out finite and at its level at each of them.
    struct Case
    {
        float rate;
        int channels, fft;
    };
    for (const Case& c : {Case{8000.0f, 1, 2048}, Case{96000.0f, 2, 8192}, Case{384000.0f, 3, 32768}})
        for (int mode : {1, 2})
        {
            const int frames = static_cast<int>(c.rate) / 2;
            const Signal in = makeSine(c.channels, frames, 0.01 * c.rate, c.rate, 0.5);
            StretchRun r = runThroughEngine(mode, in, c.rate, 1.3f, 0.9f);
            ASSERT_EQ(r.createResult, kWarpOk);
            ASSERT_EQ(r.factorResult, kWarpOk);
            for (const auto& ch : r.out)
            {
                ASSERT_GE(ch.size(), static_cast<size_t>(frames));
                for (float v : ch)
                    ASSERT_TRUE(std::isfinite(v));
                const double level = rmsOf(ch, c.fft, static_cast<size_t>(frames)) * std::sqrt(2.0);
                EXPECT_NEAR(20.0 * std::log10(level / 0.5), 0.0, 1.0) << c.rate << " mode " << mode;
            }
        }
}

TEST(EffCores, FactorOneIsTheInputDelayedByTheLatency)
{
    // Mode 1 bypasses its vocoder exactly; mode 2 passes frames through and normalises with a
    // steady-state table, so its first half frame after the stream start fades in (and the
    // table's hop-boundary entry counts the window's end sample twice: 4e-5 relative).
    for (int channels : {1, 2, 3})
        for (int mode : {1, 2})
        {
            const Signal in = mixedSignal(channels, 30000);
            const int settle = mode == 1 ? 0 : kFft / 2;
            const float tolerance = mode == 1 ? 2e-6f : 3e-5f;
            // Factors set before the first block: the latency is dropped and output starts at 0.
            StretchRun aligned = runThroughEngine(mode, in, kRate, 1.0f, 1.0f);
            ASSERT_EQ(aligned.factorResult, kWarpOk);
            EXPECT_EQ(aligned.pitch, 1.0f);
            // Without factors the latency stays in front of the output.
            StretchRun delayed = runThroughEngine(mode, in, kRate, 1.0f, 1.0f, 1024, false);
            const int latency = kFft / 2 + 2;
            for (int c = 0; c < channels; ++c)
            {
                ASSERT_GE(aligned.out[c].size(), in[c].size());
                ASSERT_GE(delayed.out[c].size(), in[c].size() + latency);
                for (size_t i = settle; i < in[c].size(); ++i)
                {
                    ASSERT_NEAR(aligned.out[c][i], in[c][i], tolerance)
                        << "mode " << mode << " channels " << channels << " frame " << i;
                    ASSERT_NEAR(delayed.out[c][i + latency], in[c][i], tolerance)
                        << "mode " << mode << " frame " << i;
                }
                for (int i = 0; i < latency - 2;
                     ++i) // silence before the input (transform noise over a tiny window sum)
                    ASSERT_NEAR(delayed.out[c][i], 0.0f, 1e-4f) << "mode " << mode << " frame " << i;
            }
        }
}

TEST(EffCores, StretchedSineKeepsFrequencyAndLevel)
{
    const Signal in = makeSine(1, 66150, 440.0, kRate, 0.5);
    const double inputRms = 0.5 / std::sqrt(2.0);
    for (int mode : {1, 2})
        for (float stretch : {0.5f, 0.63f, 0.8f, 1.0f, 1.3f, 1.7f, 2.0f, 2.5f, 3.0f})
        {
            StretchRun r = runThroughEngine(mode, in, kRate, stretch, 1.0f);
            ASSERT_EQ(r.factorResult, kWarpOk);
            const std::vector<float>& y = r.out[0];
            const double length = 66150.0 * stretch;
            ASSERT_GE(static_cast<double>(y.size()), length) << mode << " " << stretch;
            // The steady middle: away from the start-up and the end.
            const size_t from = static_cast<size_t>(0.15 * length), to = static_cast<size_t>(0.85 * length);
            const double frequency = zeroCrossingFrequency(y, from, to, kRate);
            // The quantised product is the stretch times the pitch written back.
            EXPECT_NEAR(cents(frequency / (440.0 * r.pitch)), 0.0, 1.0)
                << "mode " << mode << " stretch " << stretch;
            EXPECT_NEAR(20.0 * std::log10(rmsOf(y, from, to) / inputRms), 0.0, 1.0)
                << "mode " << mode << " stretch " << stretch;
            EXPECT_NEAR(std::fabs(r.pitch - 1.0f), 0.0f, 0.002f); // the grid moves the pitch very little
        }
}

TEST(EffCores, ShiftedSineMovesToTheQuantisedPitch)
{
    const Signal in = makeSine(1, 66150, 440.0, kRate, 0.5);
    const double inputRms = 0.5 / std::sqrt(2.0);
    for (int mode : {1, 2})
        for (int semitones = -5; semitones <= 6; ++semitones)
        {
            const float asked = std::pow(2.0f, static_cast<float>(semitones) / 12.0f);
            StretchRun r = runThroughEngine(mode, in, kRate, 1.0f, asked);
            ASSERT_EQ(r.factorResult, kWarpOk);
            // The pitch written back is the product the hop grid allows over the stretch.
            CWarpProV3If* engine = nullptr;
            ASSERT_EQ(CWarpProV3If::CreateInstance(&engine, 1024, 1, kRate, mode, 0.1f), kWarpOk);
            float pitch = asked;
            ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f, pitch, true), kWarpOk);
            CWarpCoreBase* core = coreOf(engine);
            EXPECT_EQ(pitch, static_cast<float>(core->GetSynthesisHop()) /
                                 static_cast<float>(core->GetAnalysisHop()));
            EXPECT_EQ(pitch, r.pitch);
            CWarpProV3If::DestroyInstance(engine);
            EXPECT_LT(std::fabs(cents(r.pitch / asked)), 3.5); // within the grid's step

            const std::vector<float>& y = r.out[0];
            ASSERT_GE(y.size(), 60000u);
            const double frequency = zeroCrossingFrequency(y, 8000, 58000, kRate);
            EXPECT_NEAR(cents(frequency / (440.0 * r.pitch)), 0.0, 1.0)
                << "mode " << mode << " semitones " << semitones;
            EXPECT_NEAR(20.0 * std::log10(rmsOf(y, 8000, 58000) / inputRms), 0.0, 1.0);
            // The duration follows the stretch, not the pitch (the drained tail adds under a frame).
            EXPECT_GE(y.size(), 66150u);
            EXPECT_LE(y.size(), 66150u + kFft);
        }
}

namespace
{
// Strongest frequency within 6 % of `expected`: a Hann-windowed DFT scanned in 0.5 Hz steps
// (a rotating phasor per step, so no trigonometry per sample), refined by a parabola through
// the log powers around the best step.
double partialNear(const std::vector<float>& x, size_t from, size_t count, double rate, double expected)
{
    auto power = [&](double hz)
    {
        const double w = 2.0 * 3.14159265358979323846 * hz / rate;
        const double stepRe = std::cos(w), stepIm = -std::sin(w);
        const double hannStep = 2.0 * 3.14159265358979323846 / static_cast<double>(count);
        double re = 0.0, im = 0.0, pRe = 1.0, pIm = 0.0;
        for (size_t i = 0; i < count; ++i)
        {
            const double v = x[from + i] * (0.5 - 0.5 * std::cos(hannStep * static_cast<double>(i)));
            re += v * pRe;
            im += v * pIm;
            const double t = pRe * stepRe - pIm * stepIm;
            pIm = pRe * stepIm + pIm * stepRe;
            pRe = t;
        }
        return re * re + im * im;
    };
    const double step = 0.5;
    double best = expected, bestPower = -1.0;
    for (double hz = expected * 0.94; hz <= expected * 1.06; hz += step)
        if (const double p = power(hz); p > bestPower)
        {
            bestPower = p;
            best = hz;
        }
    const double l = std::log(power(best - step)), c = std::log(bestPower), r = std::log(power(best + step));
    const double offset = 0.5 * (l - r) / (l - 2.0 * c + r);
    return best + (std::isfinite(offset) ? offset * step : 0.0);
}
} // namespace

// A minor chord on F#3 has its notes three bins apart in the 4096-point frames (about 10.8 Hz
// per bin at 44.1 kHz). Shifted down, each note must land at its own shifted frequency: none
// may be pulled towards its neighbour's peak. (Below 32 kHz the frames have 2048 points with
// bins as wide, and the low band that keeps such notes apart reaches only half as high: there
// the middle note follows its neighbour, a limit the engine's interface states.)
TEST(EffCores, ALowChordShiftedKeepsEveryNote)
{
    const double notes[] = {185.0, 220.0, 277.18};
    for (float rate : {44100.0f, 48000.0f})
    {
        const int frames = static_cast<int>(4.0f * rate);
        Signal in(1, std::vector<float>(static_cast<size_t>(frames)));
        for (int i = 0; i < frames; ++i)
            for (double hz : notes)
                in[0][static_cast<size_t>(i)] +=
                    0.25f * static_cast<float>(std::sin(2.0 * 3.14159265358979323846 * hz * i / rate));
        for (int mode : {0, 1, 2})
            for (int semitones : {-5, -2})
            {
                const float asked = std::pow(2.0f, static_cast<float>(semitones) / 12.0f);
                StretchRun r = runThroughEngine(mode, in, rate, 1.0f, asked);
                ASSERT_EQ(r.factorResult, kWarpOk);
                const std::vector<float>& y = r.out[0];
                // One second of the steady middle.
                const size_t from = static_cast<size_t>(1.5f * rate), count = static_cast<size_t>(rate);
                ASSERT_GE(y.size(), from + count);
                for (double hz : notes)
                {
                    const double expected = hz * r.pitch;
                    const double measured = partialNear(y, from, count, rate, expected);
                    EXPECT_NEAR(cents(measured / expected), 0.0, 10.0)
                        << rate << " Hz, mode " << mode << ", " << semitones << " st: the " << hz
                        << " Hz note at " << measured << " Hz, not " << expected;
                }
            }
    }
}

TEST(EffCores, AmplitudeStepsLandAtTheirTimeScaledPlaces)
{
    // A sine whose level steps every tenth: each step must appear at stretch x its input time
    // (the output starts at input frame 0). Steps smear over a frame, so each is located by a
    // least-squares step fit; the median error (alignment) must stay within one analysis hop of
    // output time and the worst within a quarter frame plus a hop.
    const int tenth = 8820;
    Signal in(1, std::vector<float>(10 * tenth));
    for (int i = 0; i < 10 * tenth; ++i)
        in[0][i] = ((i / tenth) % 2 != 0 ? 0.6f : 0.1f) *
                   static_cast<float>(std::sin(2 * kTestPi * 440.0 * i / kRate));
    struct Case
    {
        int mode;
        float stretch, pitch;
    };
    const Case cases[] = {{1, 0.5f, 1.0f},  {1, 0.8f, 1.0f},  {1, 1.0f, 1.0f},  {1, 1.5f, 1.0f},
                          {1, 2.0f, 1.0f},  {1, 3.0f, 1.0f},  {1, 1.0f, 0.75f}, {1, 1.0f, 1.41f},
                          {1, 2.0f, 0.75f}, {1, 0.5f, 1.41f}, {1, 3.0f, 1.41f}, {2, 0.5f, 1.0f},
                          {2, 0.8f, 1.0f},  {2, 1.0f, 1.0f},  {2, 1.5f, 1.0f},  {2, 2.0f, 1.0f},
                          {2, 3.0f, 1.0f},  {2, 1.0f, 0.75f}, {2, 1.0f, 1.41f}, {2, 2.0f, 1.41f}};
    for (const Case& c : cases)
    {
        StretchRun r = runThroughEngine(c.mode, in, kRate, c.stretch, c.pitch);
        ASSERT_EQ(r.factorResult, kWarpOk);
        const double scale = std::max(1.0f, c.stretch);
        std::vector<double> errors;
        for (int k = 1; k < 10; ++k)
        {
            const double expected = c.stretch * k * tenth;
            const bool rising = k % 2 == 1;
            const long long half = static_cast<long long>(c.stretch * tenth / 2);
            const double found = fitStep(r.out[0], static_cast<long long>(expected) - half,
                                         static_cast<long long>(expected) + half, rising ? 0.1 : 0.6,
                                         rising ? 0.6 : 0.1, kRate);
            errors.push_back(found - expected);
            EXPECT_LE(std::fabs(found - expected), kFft / 4 * scale + kFft / 8)
                << "mode " << c.mode << " stretch " << c.stretch << " pitch " << c.pitch << " step " << k;
        }
        std::nth_element(errors.begin(), errors.begin() + 4, errors.end());
        EXPECT_LE(std::fabs(errors[4]), kFft / 8 * scale)
            << "mode " << c.mode << " stretch " << c.stretch << " pitch " << c.pitch;
    }
}

TEST(EffCores, ClicksKeepTheirTimesScaledByTheStretchAndStaySharp)
{
    // Single-sample clicks every 0.2 s, over a quiet tone and over silence. The strongest output
    // sample near each expected time must lie within a hop (scaled by the stretch) of stretch x
    // the click time. Over silence, the click's energy must stay within a quarter hop of that
    // sample: mode 1 holds regions before an onset and resets them at it (at least 75%); mode 2
    // has no pre-onset holding and smears more (at least 15%, a frame-wide smear gives less).
    const int spacing = 8820, clicks = 9;
    for (double background : {0.01, 0.0})
    {
        Signal in = makeSine(1, spacing * (clicks + 1), 220.0, kRate, background);
        for (int k = 1; k <= clicks; ++k)
            in[0][k * spacing] = 0.9f;
        for (int mode : {1, 2})
            for (float stretch : {0.5f, 0.8f, 1.25f, 2.0f, 3.0f})
            {
                StretchRun r = runThroughEngine(mode, in, kRate, stretch, 1.0f);
                ASSERT_EQ(r.factorResult, kWarpOk);
                const std::vector<float>& y = r.out[0];
                const double scale = std::max(1.0f, stretch);
                for (int k = 1; k <= clicks; ++k)
                {
                    const long long expected = static_cast<long long>(stretch * k * spacing);
                    const long long half = static_cast<long long>(stretch * spacing / 2);
                    ASSERT_LT(expected + half, static_cast<long long>(y.size()));
                    long long best = -1;
                    float largest = 0.0f;
                    for (long long i = expected - half; i < expected + half; ++i)
                        if (std::fabs(y[i]) > largest)
                        {
                            largest = std::fabs(y[i]);
                            best = i;
                        }
                    const std::string where = "mode " + std::to_string(mode) + " stretch " +
                                              std::to_string(stretch) + " click " + std::to_string(k);
                    EXPECT_GT(largest, 0.05f) << where;
                    EXPECT_LE(std::llabs(best - expected), kFft / 8 * scale) << where;
                    if (background != 0.0)
                        continue;
                    const long long near = static_cast<long long>(kFft / 32 * scale);
                    double close = 0.0, all = 0.0;
                    for (long long i = expected - half; i < expected + half; ++i)
                    {
                        const double e = static_cast<double>(y[i]) * y[i];
                        all += e;
                        if (std::llabs(i - best) <= near)
                            close += e;
                    }
                    EXPECT_GE(close / all, mode == 1 ? 0.75 : 0.15) << where;
                }
            }
    }
}

TEST(EffCores, FactorChangesWhileRunningKeepPitchAndPace)
{
    // A tone at pitch 1 for 1.5 s, then the pitch (smoothly) raised: the later output carries
    // the quantised new pitch, and the output keeps pace with the input (stretch 1 throughout),
    // which is the resampler's drift correction at work.
    const int length = 3 * 44100;
    const Signal in = makeSine(1, length, 440.0, kRate, 0.5);
    for (int mode : {1, 2})
    {
        Engine engine(mode, 1);
        ASSERT_EQ(engine.result, kWarpOk);
        float pitch = 1.0f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f, pitch, true), kWarpOk);
        std::vector<float> out, block(1024), buffer;
        float* output[1] = {block.data()};
        long long position = 0;
        float raised = 1.2f;
        long long changedAt = -1;
        while (position < length)
        {
            if (changedAt < 0 && position >= length / 2)
            {
                ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f, raised, true), kWarpOk);
                changedAt = static_cast<long long>(out.size());
            }
            const int need = engine->InputFramesForNextBlock();
            buffer.assign(static_cast<size_t>(need) + 1, 0.0f);
            for (int i = 0; i < need && position + i < length; ++i)
                buffer[i] = in[0][position + i];
            float* input[1] = {buffer.data()};
            ASSERT_EQ(engine->ProcessBlock(input, need, output), kWarpOk);
            out.insert(out.end(), block.begin(), block.end());
            position += need;
        }
        // What was consumed but not yet given out stays within one frame (start-up and FIFOs).
        EXPECT_NEAR(static_cast<double>(out.size()), static_cast<double>(position), kFft) << mode;
        const double before = zeroCrossingFrequency(out, 10000, static_cast<size_t>(changedAt) - 4096, kRate);
        const double after =
            zeroCrossingFrequency(out, static_cast<size_t>(changedAt) + 8192, out.size() - 4096, kRate);
        EXPECT_NEAR(cents(before / 440.0), 0.0, 1.0) << mode;
        EXPECT_NEAR(cents(after / (440.0 * raised)), 0.0, 1.0) << mode;
        for (float v : out)
            ASSERT_TRUE(std::isfinite(v));
    }
}

TEST(EffCores, SilenceStaysExactlySilentAndEqualChannelsStayEqual)
{
    for (int mode : {1, 2})
        for (float stretch : {0.7f, 1.0f, 1.9f})
            for (float pitch : {1.0f, 0.8f, 1.3f})
            {
                Signal silence(2, std::vector<float>(20000, 0.0f));
                StretchRun quiet = runThroughEngine(mode, silence, kRate, stretch, pitch);
                ASSERT_EQ(quiet.factorResult, kWarpOk);
                for (const auto& ch : quiet.out)
                    for (float v : ch)
                        ASSERT_EQ(v, 0.0f) << "mode " << mode;

                Signal same = mixedSignal(1, 20000);
                same.push_back(same[0]);
                StretchRun r = runThroughEngine(mode, same, kRate, stretch, pitch);
                ASSERT_EQ(r.out[0].size(), r.out[1].size());
                double worst = 0.0;
                for (size_t i = 0; i < r.out[0].size(); ++i)
                    worst = std::max(worst, static_cast<double>(std::fabs(r.out[0][i] - r.out[1][i])));
                EXPECT_LT(worst, 5e-5) << "mode " << mode << " stretch " << stretch << " pitch " << pitch;
            }
}

TEST(EffCores, BadSamplesDoNotPoisonLaterOutput)
{
    for (int mode : {1, 2})
    {
        Signal in = mixedSignal(2, 40000);
        in[0][5000] = std::numeric_limits<float>::quiet_NaN();
        in[1][5001] = std::numeric_limits<float>::infinity();
        in[0][5002] = -std::numeric_limits<float>::infinity();
        StretchRun r = runThroughEngine(mode, in, kRate, 1.3f, 1.1f);
        ASSERT_EQ(r.factorResult, kWarpOk);
        for (const auto& ch : r.out)
        {
            ASSERT_GT(ch.size(), 40000u);
            for (float v : ch)
                ASSERT_TRUE(std::isfinite(v)) << "mode " << mode;
            EXPECT_GT(rmsOf(ch, 30000, 40000), 0.1); // the signal carries on afterwards
        }
    }
}

TEST(EffCores, FactorGridAndHops)
{
    // Hops by combined factor (44100 Hz: FFT 4096): analysis hop 512 up to 2.2, 256 up to 3.2,
    // 128 up to 5.2, 64 up to 6, 128 with stages; the mobile core keeps 1024 up to 1.5. The
    // stage count is the product asked split into stages of at most 4 that are not whole: 8
    // takes three (8 / 2 is whole), 12 five (12 / 3 and 12 / 4 are whole), 256 sixty-five.
    struct Case
    {
        int mode;
        float stretch, pitch;
        int analysisHop, stages;
    };
    const Case cases[] = {
        {1, 1.0f, 1.0f, 512, 1},    {1, 0.5f, 1.0f, 512, 1},  {1, 2.1f, 1.0f, 512, 1},
        {1, 2.3f, 1.0f, 256, 1},    {1, 3.0f, 1.0f, 256, 1},  {1, 4.0f, 1.0f, 128, 1},
        {1, 5.5f, 1.0f, 64, 1},     {1, 6.0f, 1.0f, 64, 1},   {1, 6.001f, 1.0f, 128, 2},
        {1, 6.5f, 1.0f, 128, 2},    {1, 2.0f, 4.0f, 128, 3},  {1, 8.0f, 1.0f, 128, 3},
        {1, 12.0f, 1.0f, 128, 5},   {1, 16.0f, 1.0f, 128, 5}, {1, 16.0f, 16.0f, 128, 65},
        {2, 1.0f, 1.0f, 1024, 1},   {2, 1.5f, 1.0f, 1024, 1}, {2, 0.5f, 1.0f, 1024, 1},
        {2, 1.6f, 1.0f, 512, 1},    {2, 3.0f, 1.0f, 256, 1},  {2, 6.5f, 1.0f, 128, 2},
        {2, 2.0f, 4.0f, 128, 3},    {2, 8.0f, 1.0f, 128, 3},  {2, 12.0f, 1.0f, 128, 5},
        {2, 16.0f, 16.0f, 128, 65},
    };
    for (const Case& c : cases)
    {
        Engine engine(c.mode, 1);
        ASSERT_EQ(engine.result, kWarpOk);
        float stretch = c.stretch;
        ASSERT_EQ(engine->SetQuantizedStretchPitchFactor(stretch, c.pitch, false), kWarpOk);
        CWarpCoreBase* core = coreOf(engine.instance);
        EXPECT_EQ(core->GetAnalysisHop(), c.analysisHop) << c.mode << " " << c.stretch << " " << c.pitch;
        EXPECT_EQ(core->GetStageCount(), c.stages) << c.mode << " " << c.stretch << " " << c.pitch;
        const float stageFactor =
            static_cast<float>(core->GetSynthesisHop()) / static_cast<float>(c.analysisHop);
        EXPECT_EQ(core->GetStageFactor(), stageFactor);
        // The stretch written back is what the grid makes: stage factor x stages / pitch.
        EXPECT_FLOAT_EQ(stretch, stageFactor * static_cast<float>(c.stages) / c.pitch);
        EXPECT_LE(std::fabs(stretch - c.stretch),
                  static_cast<float>(c.stages) / (c.analysisHop * c.pitch) + 1e-5f);
    }
    // Pitch 2 with stretch 1: the vocoder stretches by 2, the output is resampled by 2.
    Engine engine(1, 1);
    float pitch = 2.0f;
    ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f, pitch, true), kWarpOk);
    CWarpCoreBase* core = coreOf(engine.instance);
    EXPECT_EQ(pitch, 2.0f);
    EXPECT_EQ(core->GetSynthesisHop(), 2 * core->GetAnalysisHop());
    EXPECT_EQ(core->GetResamplingRatio(), 2.0f);
    EXPECT_EQ(core->LatencyFrames(), kFft / 4 + 2);
}

TEST(EffCores, FactorRangeIsEnforced)
{
    for (int mode : {1, 2})
    {
        Engine engine(mode, 2, 0.5f);
        ASSERT_EQ(engine.result, kWarpOk);
        float pitch = 1.0f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(1.5f, pitch, true), kWarpOk);
        CWarpCoreBase* core = coreOf(engine.instance);
        const int analysis = core->GetAnalysisHop(), synthesis = core->GetSynthesisHop();
        // Below the minimum combined factor: refused with 2, nothing changes.
        float low = 0.6f;
        EXPECT_EQ(engine->SetStretchPitchQFactor(0.7f, low, true), kWarpFactorRefused);
        EXPECT_EQ(low, 0.6f);
        // One hop's output above one frame, or a hop beyond half a frame: 5000003, nothing
        // changes. Stretch 8 is the edge at combined factors up to 2.2.
        for (auto [s, p] :
             {std::pair{8.5f, 0.25f}, std::pair{20.0f, 0.1f}, std::pair{10.0f, 0.2f}, std::pair{1e9f, 1.0f},
              std::pair{3e38f, 3e38f}, std::pair{1e30f, 1.0f}, std::pair{2e9f, 0.5f}})
        {
            float pp = p;
            EXPECT_EQ(engine->SetStretchPitchQFactor(s, pp, true), kWarpErrArgument) << s << " " << p;
            EXPECT_EQ(pp, p);
            float ss = s;
            EXPECT_EQ(engine->SetQuantizedStretchPitchFactor(ss, p, true), kWarpErrArgument) << s << " " << p;
            EXPECT_EQ(ss, s);
        }
        EXPECT_EQ(core->GetAnalysisHop(), analysis);
        EXPECT_EQ(core->GetSynthesisHop(), synthesis);
        float edge = 0.25f;
        EXPECT_EQ(engine->SetStretchPitchQFactor(8.0f, edge, true), kWarpOk);
        // The mobile core's longer hop (up to a combined 1.5) halves its stretch limit there.
        float small = 0.2f;
        EXPECT_EQ(engine->SetStretchPitchQFactor(5.0f, small, true), mode == 1 ? kWarpOk : kWarpErrArgument);
        float below = 0.25f;
        EXPECT_EQ(engine->SetStretchPitchQFactor(4.0f, below, true), kWarpOk);
        float high = 0.5f;
        EXPECT_EQ(engine->SetStretchPitchQFactor(16.0f, high, true), kWarpOk); // combined 8: three stages
        // Long stretches at the edge run and stay finite.
        Signal in = mixedSignal(2, 20000);
        StretchRun r = runThroughEngine(mode, in, kRate, 8.0f, 0.25f);
        ASSERT_EQ(r.factorResult, kWarpOk);
        EXPECT_GT(r.out[0].size(), 150000u);
    }
}

TEST(EffCores, CoreRulesForStagesModeFlagsAndRefusals)
{
    Engine engine(1, 2);
    ASSERT_EQ(engine.result, kWarpOk);
    CWarpCoreBase* core = coreOf(engine.instance);
    float stretch = 6.5f, pitch = 1.0f;
    ASSERT_EQ(core->SetStretchPitch(&stretch, &pitch, 0, 0), kWarpOk);
    EXPECT_EQ(core->GetStageCount(), 2);
    EXPECT_EQ(core->GetAnalysisHop(), kFft / 32);
    // Two stages: a full hop (5 C steps) that takes input, then a resynthesis-only hop (2 C).
    EXPECT_EQ(core->HopTakesInput(0), 1);
    EXPECT_EQ(core->HopTakesInput(1), 0);
    EXPECT_EQ(core->StepsPerFullHop(), 10);
    EXPECT_EQ(core->StepsPerPartialHop(), 4);
    EXPECT_EQ(core->SetModeFlags(1, 0), kWarpErrArgument);
    EXPECT_EQ(core->GetFirstModeFlag(), 0);
    EXPECT_EQ(core->GetSecondModeFlag(), 0);
    // A product below the minimum is refused and leaves every factor as it was.
    const float stageFactor = core->GetStageFactor();
    float s = 0.05f, p = 1.0f;
    EXPECT_EQ(core->SetStretchPitch(&s, &p, 0, 0), kWarpFactorRefused);
    EXPECT_EQ(core->GetStageFactor(), stageFactor);
    EXPECT_EQ(s, 0.05f);
    // Mode flags at one stage: analyse once, then resynthesise (peak per bin in the vocoder).
    stretch = 1.0f;
    ASSERT_EQ(core->SetStretchPitch(&stretch, &pitch, 0, 0), kWarpOk);
    EXPECT_EQ(core->SetModeFlags(1, 1), kWarpOk);
    EXPECT_EQ(core->GetStageCount(), 2);
    EXPECT_EQ(core->GetSecondModeFlag(), 1);
    EXPECT_EQ(core->SetModeFlags(0, 1), kWarpOk);
    EXPECT_EQ(core->GetStageCount(), 1);
    EXPECT_EQ(core->GetSecondModeFlag(), 0);
}

TEST(EffCores, TheFirstModeFlagIsRefusedOnceTheProductAskedTakesStages)
{
    // A product just above 6 takes two stages even where its grid value is 6 (6.001 -> 2 x 3),
    // and 8 takes three: switching the first mode flag on then gives 5000003 and leaves both
    // flags cleared, in every vocoder mode and through either setter.
    for (int mode : {0, 1, 2})
        for (float product : {6.001f, 8.0f})
            for (bool quantisePitch : {false, true})
            {
                SCOPED_TRACE(testing::Message() << "mode " << mode << ", product " << product
                                                << (quantisePitch ? ", pitch" : ", stretch") << " quantised");
                Engine engine(mode, 2);
                ASSERT_EQ(engine.result, kWarpOk);
                float stretch = product, pitch = 1.0f;
                ASSERT_EQ(quantisePitch ? engine->SetStretchPitchQFactor(stretch, pitch, false)
                                        : engine->SetQuantizedStretchPitchFactor(stretch, pitch, false),
                          kWarpOk);
                CWarpCoreBase* core = coreOf(engine.instance);
                EXPECT_GT(core->GetStageCount(), 1);
                EXPECT_EQ(engine->SetCoreModeFlags(true, true), kWarpErrArgument);
                EXPECT_EQ(core->GetFirstModeFlag(), 0);
                EXPECT_EQ(core->GetSecondModeFlag(), 0);
            }
}

TEST(EffCores, AProductOfExactlySixKeepsTheFirstModeFlagsStageCycle)
{
    // 6 takes one stage: only a product above 6 goes the staged way, which restarts the stage
    // cycle where the stage count changes. With the first mode flag on, the core runs two
    // stages and, after its first hop, only resynthesises (stage 1, hops that take no input);
    // setting a product of 6 while running must leave it there, not restart the cycle with a
    // hop that reads input again.
    for (int mode : {0, 1, 2})
        for (bool quantisePitch : {false, true})
        {
            SCOPED_TRACE(testing::Message()
                         << "mode " << mode << (quantisePitch ? ", pitch" : ", stretch") << " quantised");
            Engine engine(mode, 2);
            ASSERT_EQ(engine.result, kWarpOk);
            CWarpCoreBase* core = coreOf(engine.instance);
            float stretch = 2.0f, pitch = 1.0f;
            ASSERT_EQ(engine->SetQuantizedStretchPitchFactor(stretch, pitch, false), kWarpOk);
            ASSERT_EQ(engine->SetCoreModeFlags(true, false), kWarpOk);
            SineBlocks blocks(1024);
            for (int b = 0; b < 3; ++b)
                ASSERT_TRUE(blocks.run(*engine.instance)) << "block " << b;
            ASSERT_EQ(core->GetStageIndex(), 1) << "resynthesising";
            const int step = core->CurrentStepIndex();
            stretch = quantisePitch ? 6.0f : 3.0f;
            pitch = quantisePitch ? 1.0f : 2.0f;
            ASSERT_EQ(quantisePitch ? engine->SetStretchPitchQFactor(stretch, pitch, true)
                                    : engine->SetQuantizedStretchPitchFactor(stretch, pitch, true),
                      kWarpOk);
            ASSERT_EQ(stretch * pitch, 6.0f);
            EXPECT_EQ(core->GetStageCount(), 2);
            EXPECT_EQ(core->GetStageIndex(), 1);
            EXPECT_EQ(core->CurrentStepIndex(), step);
            EXPECT_EQ(engine->InputFramesForNextBlock(), 0) << "the stream takes no more input";
            for (int b = 0; b < 3; ++b)
                ASSERT_TRUE(blocks.run(*engine.instance)) << "block " << b << " after 6";
        }
}

TEST(EffCores, SizingForTheMinimumFactorLeavesTheHopsInForce)
{
    // The block layer sizes its buffers by choosing hops for the minimum factor and then for the
    // stage factor in force; the core must come back to exactly the hops its vocoder runs, also
    // where the quantised factor falls into another hop class (2.2001 -> 563 / 256 = 2.199).
    for (int mode : {1, 2})
        for (float stretch : {1.0f, 2.2001f, 1.5001f, 0.7f})
        {
            Engine engine(mode, 1);
            ASSERT_EQ(engine.result, kWarpOk);
            CWarpCoreBase* core = coreOf(engine.instance);
            if (stretch != 1.0f)
            {
                float s = stretch;
                ASSERT_EQ(engine->SetQuantizedStretchPitchFactor(s, 1.0f, false), kWarpOk);
            }
            const int analysis = core->GetAnalysisHop(), synthesis = core->GetSynthesisHop();
            const int current = core->GetCurrentSynthesisHop();
            engine->MaxInputFramesPerBlock();
            EXPECT_EQ(core->GetAnalysisHop(), analysis) << mode << " " << stretch;
            EXPECT_EQ(core->GetSynthesisHop(), synthesis) << mode << " " << stretch;
            EXPECT_EQ(core->GetCurrentSynthesisHop(), current) << mode << " " << stretch;
            auto expectVocoderHops = [&](auto& vocoder)
            {
                EXPECT_EQ(vocoder.AnalysisHop(), analysis) << mode << " " << stretch;
                EXPECT_EQ(vocoder.SynthesisHop(), synthesis) << mode << " " << stretch;
            };
            if (mode == 1)
                expectVocoderHops(static_cast<CWarpEffV3Core*>(core)->GetVocoder());
            else
                expectVocoderHops(static_cast<CWarpEffV3mobileCore*>(core)->GetVocoder());
        }
}

TEST(EffCores, StagedFactorsRunThroughTheEngine)
{
    // Combined factors above 6 resynthesise each analysed hop in stages; the tone stays put.
    const Signal in = makeSine(1, 20000, 440.0, kRate, 0.5);
    for (int mode : {1, 2})
    {
        StretchRun r = runThroughEngine(mode, in, kRate, 6.5f, 1.0f);
        ASSERT_EQ(r.factorResult, kWarpOk);
        ASSERT_GE(r.out[0].size(), 125000u);
        const double frequency = zeroCrossingFrequency(r.out[0], 20000, 110000, kRate);
        EXPECT_NEAR(cents(frequency / (440.0 * r.pitch)), 0.0, 2.0) << mode;
    }
}

TEST(EffCores, AStageChangeMidCycleThenTheFirstModeFlagKeepsEveryBlockFull)
{
    // A change of the stage count restarts the stage cycle with a full hop. Changed while a
    // resynthesis-only hop is next (mid-cycle) and followed at once by the first mode flag, a
    // hop start left at the partial hop's part makes every hop end inside the next one: the
    // blocks fall silent. (Between staged counts the flag is refused; the blocks run on.)
    struct Case
    {
        const char* what;
        float warmStretch, warmPitch, stretch, pitch;
    };
    const Case cases[] = {{"two stages back to one", 3.972f, 1.99f, 0.25f, 1.99f},
                          {"three stages back to one", 3.972f, 2.9f, 0.25f, 1.99f},
                          {"three stages to two", 3.972f, 2.9f, 3.972f, 1.99f},
                          {"two stages to three", 3.972f, 1.99f, 3.972f, 2.9f}};
    for (int mode : {0, 1, 2})
        for (const Case& c : cases)
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << c.what);
            Engine engine(mode, 2);
            ASSERT_EQ(engine.result, kWarpOk);
            CWarpCoreBase* core = coreOf(engine.instance);
            SineBlocks blocks(1024);
            auto block = [&] { return blocks.run(*engine.instance); };
            float pitch = c.warmPitch;
            ASSERT_EQ(engine->SetStretchPitchQFactor(c.warmStretch, pitch, false), kWarpOk);
            const int warmStages = core->GetStageCount();
            int warm = 0;
            for (; warm < 8 && (warm < 2 || core->GetStageIndex() == 0); ++warm)
                ASSERT_TRUE(block()) << "warm-up block " << warm;
            if (core->GetStageIndex() == 0)
            {
                // Mode 0's outer hop runs an even number of inner hops: a two-stage cycle always
                // ends with it.
                EXPECT_EQ(mode, 0) << "the change comes mid-cycle";
                EXPECT_EQ(warmStages, 2);
                continue;
            }
            pitch = c.pitch;
            ASSERT_EQ(engine->SetStretchPitchQFactor(c.stretch, pitch, true), kWarpOk);
            ASSERT_NE(core->GetStageCount(), warmStages);
            const bool oneStage = core->GetStageCount() == 1;
            EXPECT_EQ(engine->SetCoreModeFlags(true, false), oneStage ? kWarpOk : kWarpErrArgument);
            for (int b = 0; b < 8; ++b)
                ASSERT_TRUE(block()) << "block " << b << " after the change";
        }
}

TEST(EffCores, StagedTransitionsAndModeFlagsKeepEveryHopGivingOutput)
{
    // Factors changed while running, into two stages and back out (the stage cycle restarts),
    // then the first mode flag on and, later, its second flag off: every hop must still end
    // with its output, so no block falls silent, nor spins on hops that give nothing.
    for (int mode : {1, 2})
    {
        CWarpProV3If* raw = nullptr;
        ASSERT_EQ(CWarpProV3If::CreateInstance(&raw, 953, 2, kRate, mode, 0.1f), kWarpOk);
        std::unique_ptr<CWarpProV3If, int (*)(CWarpProV3If*)> engine(raw, &CWarpProV3If::DestroyInstance);
        ASSERT_EQ(engine->SetOutputBlockSize(601), engine->InputFramesForNextBlock());
        constexpr int kBlock = 601;
        SineBlocks blocks(kBlock);
        auto block = [&] { return blocks.run(*engine); };
        float stretch = 1.174f, pitch = 1.986f;
        ASSERT_EQ(engine->SetQuantizedStretchPitchFactor(stretch, 15.69f, false), kWarpOk);
        ASSERT_EQ(engine->SetStretchPitchQFactor(3.972f, pitch, false), kWarpOk);
        ASSERT_TRUE(block()) << mode;
        pitch = 1.99f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(0.066f, pitch, true), kWarpOk);
        stretch = 3.95f;
        ASSERT_EQ(engine->SetQuantizedStretchPitchFactor(stretch, 1.877f, true), kWarpOk);
        for (int i = 0; i < 6; ++i)
        {
            pitch = 0.694f;
            ASSERT_EQ(engine->SetStretchPitchQFactor(0.735f, pitch, true), kWarpOk);
        }
        pitch = 1.99f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(0.25f, pitch, true), kWarpOk);
        ASSERT_EQ(engine->SetIndependentChannels(true), kWarpOk);
        ASSERT_EQ(engine->SetCoreModeFlags(true, true), kWarpOk);
        pitch = 1.29f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(3.97f, pitch, true), kWarpOk);
        for (int b = 0; b < 6; ++b)
            ASSERT_TRUE(block()) << "mode " << mode << ", block " << b << " with both mode flags";
        ASSERT_EQ(engine->SetCoreModeFlags(true, false), kWarpOk);
        stretch = 3.97f;
        ASSERT_EQ(engine->SetQuantizedStretchPitchFactor(stretch, 1.606f, false), kWarpOk);
        for (int b = 0; b < 12; ++b)
            ASSERT_TRUE(block()) << "mode " << mode << ", block " << b << " resynthesising only";
    }
}

TEST(EffCores, AResynthesisOnlyBlockOfManyHopsIsFilledToItsEnd)
{
    // With the first mode flag alone no hop takes input, yet every hop gives output: a block
    // that needs many of them (stretch 1/16: 16 hops of 64 frames or more per 1024) must run
    // them all, not take them for a stalled core and end in silence. The stream takes no more
    // input: after one block the need is 0 and the input position stays put.
    for (int mode : {0, 1, 2})
    {
        Engine engine(mode, 1, 0.0625f);
        ASSERT_EQ(engine.result, kWarpOk);
        float pitch = 1.0f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(0.0625f, pitch, false), kWarpOk);
        std::vector<float> in(65536), out(1024);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        float* ip[1] = {in.data()};
        float* op[1] = {out.data()};
        for (int b = 0; b < 3; ++b)
        {
            const int need = engine->InputFramesForNextBlock();
            ASSERT_LE(need, static_cast<int>(in.size()));
            ASSERT_EQ(engine->ProcessBlock(ip, need, op), kWarpOk);
        }
        ASSERT_EQ(engine->SetCoreModeFlags(true, false), kWarpOk);
        CWarpCoreBase* core = coreOf(engine.instance);
        const float hopOutput =
            static_cast<float>(core->GetCurrentSynthesisHop()) / core->GetResamplingRatio();
        ASSERT_LE(16.0f * hopOutput, 1024.0f) << mode;
        int64_t position = 0;
        for (int b = 0; b < 6; ++b)
        {
            const int need = engine->InputFramesForNextBlock();
            ASSERT_LE(need, static_cast<int>(in.size()));
            if (b >= 2)
                EXPECT_EQ(need, 0) << "mode " << mode << ", block " << b;
            ASSERT_EQ(engine->ProcessBlock(ip, need, op), kWarpOk);
            EXPECT_FALSE(std::all_of(out.end() - 32, out.end(), [](float v) { return v == 0.0f; }))
                << "mode " << mode << ", block " << b << " ends in silence";
            if (b == 1)
                position = engine->CurrentInputPosition();
            else if (b > 1)
                EXPECT_EQ(engine->CurrentInputPosition(), position) << "mode " << mode << ", block " << b;
        }
    }
}

TEST(EffCores, BothModeFlagsTakeTheInputOfEveryStage)
{
    // With both mode flags every hop takes input, the resynthesising ones too: where the factors
    // need stages the stream takes that many times the input the stretch says (the interface's
    // contract); at one stage just what it says.
    struct Case
    {
        float stretch, pitch;
        int stages;
    };
    const Case cases[] = {{2.0f, 1.0f, 1}, {2.0f, 3.2f, 2}, {16.0f, 16.0f, 65}};
    for (int mode : {0, 1, 2})
        for (const Case c : cases)
        {
            SCOPED_TRACE(testing::Message() << "mode " << mode << ", " << c.stretch << " x " << c.pitch);
            Engine engine(mode, 1);
            ASSERT_EQ(engine.result, kWarpOk);
            ASSERT_EQ(engine->SetCoreModeFlags(true, true), kWarpOk);
            float pitch = c.pitch;
            ASSERT_EQ(engine->SetStretchPitchQFactor(c.stretch, pitch, true), kWarpOk);
            std::vector<float> in(static_cast<size_t>(engine->MaxInputFramesPerBlock()) * 4), out(1024);
            for (size_t i = 0; i < in.size(); ++i)
                in[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
            float* ip[1] = {in.data()};
            float* op[1] = {out.data()};
            long long taken = 0;
            const int blocks = 48, counted = 32;
            for (int b = 0; b < blocks; ++b)
            {
                const int need = engine->InputFramesForNextBlock();
                ASSERT_LE(need, static_cast<int>(in.size()));
                ASSERT_EQ(engine->ProcessBlock(ip, need, op), kWarpOk);
                if (b >= blocks - counted)
                    taken += need;
            }
            const double perOutput = static_cast<double>(taken) / (counted * 1024.0);
            // Within a fraction of one stage in 65: the count is exact, not a neighbour's.
            EXPECT_NEAR(perOutput * c.stretch / c.stages, 1.0, 0.005) << perOutput;
        }
}

TEST(EffCores, AResynthesisOnlyDrainEndsAfterAFewHops)
{
    // With the first mode flag and not the second, no hop takes input: the drain's length,
    // counted in input frames, never runs out, so it ends after a few hops that take none.
    for (int mode : {1, 2})
    {
        Engine engine(mode, 1);
        ASSERT_EQ(engine.result, kWarpOk);
        float pitch = 1.0f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f, pitch, false), kWarpOk);
        ASSERT_EQ(engine->SetCoreModeFlags(true, false), kWarpOk);
        std::vector<float> in(8192), out(1024);
        for (size_t i = 0; i < in.size(); ++i)
            in[i] = 0.5f * std::sin(0.05f * static_cast<float>(i));
        float* ip[1] = {in.data()};
        float* op[1] = {out.data()};
        for (int b = 0; b < 4; ++b)
        {
            const int need = engine->InputFramesForNextBlock();
            ASSERT_LE(need, static_cast<int>(in.size()));
            ASSERT_EQ(engine->ProcessBlock(ip, need, op), kWarpOk);
        }
        const long long buffered = engine->BufferedOutputFrames();
        const long long hopOutput = coreOf(engine.instance)->GetSynthesisHop();
        long long frames = 0;
        int calls = 0, r = 0;
        while ((r = engine->DrainOutput(op)) >= 0 && calls < 1000)
        {
            frames += r;
            ++calls;
        }
        EXPECT_EQ(r, -1) << mode;
        EXPECT_GT(frames, buffered) << mode;
        EXPECT_LE(frames, buffered + 16 * hopOutput) << mode;
        EXPECT_EQ(engine->DrainOutput(op), -1) << mode;
    }
}

TEST(EffCores, NothingIsAllocatedWhileProcessing)
{
    for (int mode : {1, 2})
    {
        Engine engine(mode, 2);
        ASSERT_EQ(engine.result, kWarpOk);
        const Signal in = mixedSignal(2, 30000);
        ScopedAllocProbe probe;
        std::vector<float> out0(1024), out1(1024);
        float* out[2] = {out0.data(), out1.data()};
        for (float factor : {1.0f, 1.7f, 0.6f, 6.5f})
        {
            float pitch = 1.1f;
            ASSERT_EQ(engine->SetStretchPitchQFactor(factor, pitch, true), kWarpOk);
            for (int block = 0; block < 12; ++block)
            {
                const int need = engine->InputFramesForNextBlock();
                std::vector<float> a(in[0].begin(), in[0].begin() + need),
                    b(in[1].begin(), in[1].begin() + need);
                float* input[2] = {a.data(), b.data()};
                ASSERT_EQ(engine->ProcessBlock(input, need, out), kWarpOk);
            }
        }
        while (engine->DrainOutput(out) > 0)
        {
        }
        engine->ResetState();
        EXPECT_EQ(probe.Allocations(), 0) << mode;
    }
}

TEST(EffCores, FailingAnyAllocationOfCreationLeavesNothing)
{
    for (int mode : {1, 2})
    {
        int total = 0;
        {
            ScopedAllocProbe probe;
            Engine engine(mode, 2);
            ASSERT_EQ(engine.result, kWarpOk);
            total = probe.Allocations();
        }
        ASSERT_GT(total, 40);
        for (int k = 1; k <= total; ++k)
        {
            ScopedAllocProbe probe(k);
            CWarpProV3If* instance = reinterpret_cast<CWarpProV3If*>(0x1);
            EXPECT_EQ(CWarpProV3If::CreateInstance(&instance, 1024, 2, kRate, mode, 0.1f), kWarpErrMemory)
                << "mode " << mode << " allocation " << k;
            EXPECT_EQ(instance, nullptr);
            EXPECT_EQ(probe.Live(), 0) << "leak after failing allocation " << k << " of mode " << mode;
        }
    }
}

TEST(EffCores, AcceptedFactorsFitTheBuffersMadeAtCreation)
{
    // Extreme minimum factors size the buffers for almost nothing; every factor a setter then
    // accepts must still run through them (checked under AddressSanitizer), and every refusal
    // is the documented one: outside the factor range 5000003 first, then 2 below the minimum.
    // The largest products of the range split into many stages. A refused factor leaves
    // factor 1 in force, below a minimum above 1.
    struct Factors
    {
        float stretch, pitch;
    };
    const float minimums[] = {1.0f, 500.0f, 4e6f, 1e30f};
    const Factors factors[] = {{1.0f, 1.0f},   {6.5f, 1.0f},    {64.0f, 1.0f}, {64.0f, 8.0f},
                               {32.0f, 16.0f}, {1000.0f, 1.0f}, {4e6f, 1.0f},  {1e30f, 1.0f}};
    for (int mode : {1, 2})
        for (float rate : {8000.0f, 44100.0f, 384000.0f})
            for (float minimum : minimums)
                for (const Factors f : factors)
                {
                    const float factor = f.stretch * f.pitch;
                    SCOPED_TRACE(testing::Message()
                                 << "mode " << mode << " rate " << rate << " minimum " << minimum
                                 << " stretch " << f.stretch << " pitch " << f.pitch);
                    CWarpProV3If* raw = nullptr;
                    ASSERT_EQ(CWarpProV3If::CreateInstance(&raw, 512, 2, rate, mode, minimum), kWarpOk);
                    std::unique_ptr<CWarpProV3If, int (*)(CWarpProV3If*)> engine(
                        raw, &CWarpProV3If::DestroyInstance);
                    const int maxInput = engine->MaxInputFramesPerBlock();
                    float pitch = f.pitch;
                    const int result = engine->SetStretchPitchQFactor(f.stretch, pitch, true);
                    if (!CWarpProV3If::factorsInRange(f.stretch, f.pitch))
                        EXPECT_EQ(result, kWarpErrArgument);
                    else if (factor < minimum)
                        EXPECT_EQ(result, kWarpFactorRefused);
                    else
                        EXPECT_EQ(result, kWarpOk);
                    // Refused or not, the blocks run at the factors in force and never need
                    // more than the maximum announced.
                    for (int block = 0; block < 2; ++block)
                    {
                        const int need = engine->InputFramesForNextBlock();
                        ASSERT_GE(need, 0);
                        EXPECT_LE(need, maxInput);
                        // Exactly sized input (ASan sees any read past it; one frame keeps a
                        // zero need's pointers valid); output with a canary.
                        Signal in(2, std::vector<float>(static_cast<size_t>(std::max(need, 1)), 0.25f));
                        Signal out(2, std::vector<float>(512 + 8, kCanary));
                        float* inPtr[2] = {in[0].data(), in[1].data()};
                        float* outPtr[2] = {out[0].data(), out[1].data()};
                        ASSERT_EQ(engine->ProcessBlock(inPtr, need, outPtr), kWarpOk)
                            << "block " << block << " need " << need;
                        for (const auto& channel : out)
                            EXPECT_TRUE(std::all_of(channel.begin() + 512, channel.end(),
                                                    [](float v) { return v == kCanary; }));
                    }
                }
    // Mode 0 refuses outside the range with 2; the range's largest product runs in stages.
    Engine proEngine(0, 2, 500.0f, 8000.0f);
    ASSERT_EQ(proEngine.result, kWarpOk);
    float pitch = 1.0f;
    EXPECT_EQ(proEngine->SetStretchPitchQFactor(4e6f, pitch, true), kWarpFactorRefused);
    pitch = 16.0f;
    EXPECT_EQ(proEngine->SetStretchPitchQFactor(64.0f, pitch, true), kWarpOk);
}
