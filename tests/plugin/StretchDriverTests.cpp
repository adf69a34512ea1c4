/*
 * Exercises the tempo and pitch stretch driver, stretchBuffer and stretchBufferWith, against both
 * the real engine and a scripted FakeEngine. The real-engine cases check output lengths, pitch
 * accuracy in cents measured with a windowed DFT, and where a delayed onset lands. The fake-engine
 * cases check tempo-range refusal, how the stretch and pitch factors are bounded, error logging,
 * cancellation and how far the drain may write. The fake engine shares one Script with the test by
 * reference, so the test can still read what was asked and written after the driver has destroyed
 * the engine through fakeOps' destroy callback.
 */
#include "CWarpProV3If.h"
#include "QloStretchDriver.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <vector>

namespace
{
constexpr double pi = 3.14159265358979323846;

// Every channel gets the same sine, sample i being amplitude·sin(2π·frequency·i/rate); at 440 Hz
// and 44100 Hz one period is about 100.2 samples.
juce::AudioBuffer<float> makeSine(int channels, int length, double frequency, double rate,
                                  float amplitude = 0.5f)
{
    juce::AudioBuffer<float> buffer(channels, length);
    for (int c = 0; c < channels; ++c)
        for (int i = 0; i < length; ++i)
            buffer.setSample(c, i, amplitude * static_cast<float>(std::sin(2.0 * pi * frequency * i / rate)));
    return buffer;
}

// Strongest frequency near `expected` (within 8 %), by a fine Hann-windowed DFT scan with
// parabolic refinement of the peak.
double measureFrequency(const float* x, int n, double rate, double expected)
{
    // Computes the power of the Hann-windowed signal at any frequency f rather than only at a DFT
    // bin, so the scan below can step finer than rate/n; each call is one pass over all n samples.
    auto power = [&](double f)
    {
        double re = 0.0, im = 0.0;
        for (int i = 0; i < n; ++i)
        {
            // The window divides by n − 1, so it is zero at both ends and needs n of at least 2.
            const double w = 0.5 - 0.5 * std::cos(2.0 * pi * i / (n - 1));
            re += w * x[i] * std::cos(2.0 * pi * f * i / rate);
            im -= w * x[i] * std::sin(2.0 * pi * f * i / rate);
        }
        return re * re + im * im;
    };
    // For an expected 440 Hz the scan covers 404.8 to 475.2 Hz in 0.25 Hz steps, about 282 power
    // evaluations; the strict greater-than keeps the lowest frequency among equal peaks.
    const double step = 0.25;
    double best = expected, bestPower = -1.0;
    for (double f = expected * 0.92; f <= expected * 1.08; f += step)
        if (const double p = power(f); p > bestPower)
        {
            bestPower = p;
            best = f;
        }
    // Fits a parabola through the log powers at the best grid point and its two neighbours. If the
    // three logs lie on a line, the denominator is zero, the offset is not finite, and the grid
    // value is returned unchanged.
    const double l = std::log(power(best - step)), c = std::log(bestPower), r = std::log(power(best + step));
    const double offset = 0.5 * (l - r) / (l - 2.0 * c + r);
    return best + (std::isfinite(offset) ? offset * step : 0.0);
}

// 442 Hz against 440 Hz gives 1200·log2(1.004545) ≈ 7.85 cents, which would fail the 5-cent
// tolerance used below.
double cents(double measured, double expected)
{
    return 1200.0 * std::log2(measured / expected);
}

// The range must lie inside the buffer, and a count of zero yields NaN.
double rms(const juce::AudioBuffer<float>& b, int channel, int start, int count)
{
    double sum = 0.0;
    for (int i = start; i < start + count; ++i)
        sum += static_cast<double>(b.getSample(channel, i)) * b.getSample(channel, i);
    return std::sqrt(sum / count);
}

// Each call site that passes a mode goes through here, so each of those tests also fails if the
// driver's constant changes.
CWarpProV3If::Mode engineMode()
{
    // Previews and drag-outs run the engine in mode 0.
    EXPECT_EQ(static_cast<int>(QloStretch::engineMode), 0);
    return QloStretch::engineMode;
}

// A scripted engine: records where it is asked to write, stops draining when told to.
struct FakeEngine : CWarpProV3If
{
    // Kept in the test rather than in the engine, because the driver deletes the engine before the
    // test inspects the counters and recorded writes.
    struct Script
    {
        int factorResult = 0;
        float quantisedPitch = 0.0f; // 0: keep the asked pitch
        // Input frames the engine asks for before its first ProcessBlock, and before every later
        // one.
        int firstNeed = 1500;
        int laterNeed = 1024;
        // Number of DrainOutput calls that yield frames; the last of them yields drainLastBlock
        // frames and every later call returns −1. With 3 and 200 the calls return 1024, 1024, 200,
        // then −1; with 0 the first call already returns −1.
        int drainBlocksBeforeEmpty = 1000;
        int drainLastBlock = 1024;
        std::vector<float*> writes; // first channel's write position per call
        int destroyed = 0;
        int created = 0;
        int feeds = 0;
        float askedStretch = 0.0f, askedPitch = 0.0f;
    };
    explicit FakeEngine(Script& s) : script(s) {}

    // Ignores the input and fills 1024 frames of the first channel only with 1.0, so each call
    // needs that much room at the given pointer; the pointer is logged for the capacity check.
    int ProcessBlock(float**, int, float** output) override
    {
        script.writes.push_back(output[0]);
        ++script.feeds;
        std::fill(output[0], output[0] + 1024, 1.0f);
        ++blocks;
        return 0;
    }
    int InputFramesForNextBlock() override { return blocks == 0 ? script.firstNeed : script.laterNeed; }
    int SetOutputBlockSize(int) override { return 0; }
    int MaxInputFramesPerBlock() override { return 4096; }
    int SetQuantizedStretchPitchFactor(float&, float, bool) override { return 0; }
    // Records the factors the driver asks for and, when quantisedPitch is set, overwrites the
    // pitch through the reference as a quantising engine would; factorResult becomes the returned
    // error code.
    int SetStretchPitchQFactor(float stretch, float& pitch, bool) override
    {
        script.askedStretch = stretch;
        script.askedPitch = pitch;
        if (script.quantisedPitch != 0.0f)
            pitch = script.quantisedPitch;
        return script.factorResult;
    }
    int SetEnvelopeShiftFactor(float) override { return 0; }
    int SetEnvelopeOrder(int) override { return 0; }
    int ResetState() override { return 0; }
    // Drained frames are 2.0, so they can be told apart from fed frames (1.0).
    int DrainOutput(float** output) override
    {
        if (drains >= script.drainBlocksBeforeEmpty)
            return -1;
        ++drains;
        script.writes.push_back(output[0]);
        const int n = drains == script.drainBlocksBeforeEmpty ? script.drainLastBlock : 1024;
        std::fill(output[0], output[0] + n, 2.0f);
        return n;
    }
    int BufferedOutputFrames() override { return 0; }
    int SetIndependentChannels(bool) override { return 0; }
    int64_t CurrentInputPosition() override { return 0; }
    int SetCoreModeFlags(bool, bool) override { return 0; }

    // The referenced Script must outlive every engine made from it.
    Script& script;
    int blocks = 0, drains = 0;
};

// The create callback ignores its size and rate arguments. A nonzero createResult hands back null
// together with that code. Both callbacks capture the Script by reference and count creations and
// destructions in it.
QloStretchEngineOps fakeOps(FakeEngine::Script& script, int createResult = 0)
{
    return {[&script, createResult](CWarpProV3If** out, int, int, float, int, float)
            {
                ++script.created;
                *out = createResult == 0 ? new FakeEngine(script) : nullptr;
                return createResult;
            },
            [&script](CWarpProV3If* e)
            {
                ++script.destroyed;
                delete e;
            }};
}

// Cancellation callback that never asks the driver to stop.
const std::function<bool()> never = [] { return false; };
} // namespace

TEST(StretchDriver, StretchedLengthIsExact)
{
    struct Case
    {
        int length;
        double source, target;
        int expected;
    };
    // Expected lengths are ceil(length·source/target): 88200·120/100 = 105840, 88200·100/120 =
    // 73500, and 1·99/100 = 0.99 rounds up to 1.
    const Case cases[] = {
        {88200, 120.0, 100.0, 105840}, // stretch 1.2
        {88200, 100.0, 120.0, 73500},  {44100, 90.0, 90.0, 44100},
        {100, 120.0, 100.0, 120}, // shorter than the first block's need: one padded block, then the drain
        {1, 99.0, 100.0, 1},
    };
    for (const auto& c : cases)
    {
        const auto input = makeSine(2, c.length, 440.0, 44100.0);
        // A second-channel sample is read before and after the call, so a driver that writes into
        // its input is caught.
        const auto before = input.getSample(1, c.length / 2);
        const auto out = stretchBuffer(input, 44100.0, c.source, c.target, 0.0, never);
        ASSERT_NE(out, nullptr) << c.length;
        EXPECT_EQ(out->getNumSamples(), c.expected) << c.length << " " << c.source << "->" << c.target;
        EXPECT_EQ(out->getNumChannels(), 2);
        EXPECT_EQ(input.getSample(1, c.length / 2), before); // input untouched
    }
}

TEST(StretchDriver, ShiftMovesThePitchAndKeepsTheLength)
{
    const double rate = 44100.0;
    struct Case
    {
        double semitones, source, target;
    };
    const Case cases[] = {
        {3.0, 120.0, 120.0}, {-2.0, 120.0, 120.0}, {5.0, 120.0, 100.0}, {0.0, 100.0, 120.0}};
    for (const auto& c : cases)
    {
        const int length = 88200;
        const auto input = makeSine(1, length, 440.0, rate);
        const auto out = stretchBufferWith(QloStretchEngineOps::real(), engineMode(), input, rate, c.source,
                                           c.target, c.semitones, never);
        ASSERT_NE(out, nullptr);
        EXPECT_EQ(out->getNumSamples(), static_cast<int>(std::ceil(length * c.source / c.target)));
        // For +3 semitones the target is 440·2^(3/12) ≈ 523.25 Hz, for −2 about 392.00 Hz; the
        // length above follows the tempo ratio alone.
        const double expected = 440.0 * std::pow(2.0, c.semitones / 12.0);
        const int mid = out->getNumSamples() / 2;
        // 16384 samples centred on the midpoint keep the measurement away from the start and the
        // drained end; for 100→120 (73500 samples) the window spans 28558 to 44942.
        const double measured = measureFrequency(out->getReadPointer(0, mid - 8192), 16384, rate, expected);
        EXPECT_NEAR(cents(measured, expected), 0.0, 5.0) << c.semitones << " st: " << measured << " Hz";
    }
}

TEST(StretchDriver, OutputStartsWithTheFirstInputSample)
{
    // Silence, then a tone from 0.5 s: stretched by 1.2 the tone must begin at 0.6 s.
    const double rate = 44100.0;
    auto input = makeSine(1, 88200, 330.0, rate);
    // Silences the first 22050 samples, that is 0.5 s.
    input.clear(0, 0, 22050);
    const auto out = stretchBuffer(input, rate, 120.0, 100.0, 0.0, never);
    ASSERT_NE(out, nullptr);
    // The onset is at sample 26460 and the window is 882 samples. Silence is measured over
    // 23814–24696 and the tone over 28224–29106. A sine of amplitude 0.5 has an RMS of about
    // 0.354, above the 0.25 bound.
    const int onset = static_cast<int>(0.6 * rate);
    const int window = static_cast<int>(0.02 * rate);
    EXPECT_LT(rms(*out, 0, onset - 3 * window, window), 0.05);
    EXPECT_GT(rms(*out, 0, onset + 2 * window, window), 0.25);
}

TEST(StretchDriver, RefusesTempiOutsideTheRange)
{
    tls::test::CapturingLogger log;
    const auto input = makeSine(1, 4410, 440.0, 44100.0);
    FakeEngine::Script script;
    // 20 and 500 bpm are refused on either side, as are zero, negative and NaN tempi, while 20.01
    // and 499.9 pass below. created staying 0 shows that refusal comes before any engine is made.
    for (const auto& [source, target] :
         {std::pair{120.0, 20.0}, std::pair{500.0, 120.0}, std::pair{120.0, 0.0},
          std::pair{std::nan(""), 120.0}, std::pair{120.0, -1.0}})
        EXPECT_EQ(
            stretchBufferWith(fakeOps(script), engineMode(), input, 44100.0, source, target, 0.0, never),
            nullptr);
    EXPECT_TRUE(log.contains("Restretch bpms out of range."));
    EXPECT_EQ(script.created, 0);
    EXPECT_NE(stretchBufferWith(fakeOps(script), engineMode(), input, 44100.0, 20.01, 499.9, 0.0, never),
              nullptr);
}

TEST(StretchDriver, BoundsTheFactorsItAsksOfTheEngine)
{
    // The service's shift and the host's tempo can ask for more than a preview sensibly can:
    // the shift is bounded to two octaves, the stretch to what the engine takes at that shift.
    struct Case
    {
        double source, target, semitones, stretch, pitchSemitones;
    };
    // Shifts beyond two octaves are clamped (−30 to −24, +40 to +24), NaN becomes 0, and the
    // 400→21 ratio of about 19.05 is capped to 16.
    const Case cases[] = {
        {400.0, 21.0, -30.0, 16.0, -24.0}, // a 400 bpm loop at 21 bpm, far down
        {400.0, 21.0, 0.0, 16.0, 0.0},
        {120.0, 100.0, 3.0, 1.2, 3.0}, // ordinary requests pass unchanged
        {100.0, 120.0, -5.0, 100.0 / 120.0, -5.0},
        {21.0, 400.0, 0.0, 21.0 / 400.0, 0.0}, // raised: combined with the shift at least 0.1
        {25.0, 499.0, -24.0, 0.4004, -24.0},
        {120.0, 120.0, 40.0, 1.0, 24.0},
        {120.0, 120.0, std::nan(""), 1.0, 0.0},
    };
    const auto input = makeSine(1, 4410, 440.0, 44100.0);
    for (const auto& c : cases)
    {
        FakeEngine::Script script;
        const auto out = stretchBufferWith(fakeOps(script), engineMode(), input, 44100.0, c.source, c.target,
                                           c.semitones, never);
        ASSERT_NE(out, nullptr) << c.source << "->" << c.target << " " << c.semitones;
        // The floor 0.1/pitch·1.001 keeps stretch times pitch at or above 0.1. For 25→499 at −24
        // st the pitch is 0.25, so 0.4004 replaces 25/499 ≈ 0.0501. For 21→400 at 0 st, 0.1001
        // replaces the listed 0.0525.
        const double expectedStretch =
            juce::jmax(c.stretch, 0.1 / std::pow(2.0, c.pitchSemitones / 12.0) * 1.001);
        EXPECT_NEAR(script.askedStretch, expectedStretch, 1e-4) << c.source << "->" << c.target;
        EXPECT_NEAR(script.askedPitch, std::pow(2.0, c.pitchSemitones / 12.0), 1e-5) << c.semitones;
        EXPECT_GE(static_cast<double>(script.askedStretch) * script.askedPitch, 0.1);
        // The length follows the bounded stretch, e.g. 4410·16 = 70560 for the 400→21 cases.
        EXPECT_EQ(out->getNumSamples(), static_cast<int>(std::ceil(4410.0 * expectedStretch)));
    }
    // The real engine takes the bounded request that overran its buffers before.
    const auto real = stretchBufferWith(QloStretchEngineOps::real(), engineMode(), input, 44100.0, 400.0,
                                        21.0, -20.0, never);
    ASSERT_NE(real, nullptr);
    EXPECT_EQ(real->getNumSamples(), 4410 * 16);
}

TEST(StretchDriver, EngineFailuresAreLoggedAndReleaseTheInstance)
{
    const auto input = makeSine(2, 4410, 440.0, 44100.0);
    {
        tls::test::CapturingLogger log;
        // A sample rate of 1000 Hz makes the real engine's creation fail; the driver logs the
        // engine's error code and returns null.
        EXPECT_EQ(stretchBuffer(input, 1000.0, 120.0, 100.0, 0.0, never), nullptr);
        EXPECT_TRUE(log.contains("failed CWarpProV3If::CreateInstance(). Error Code 5000004"));
    }
    {
        // The driver bounds what it asks, so only an engine double refuses the factors.
        tls::test::CapturingLogger log;
        FakeEngine::Script script;
        // A nonzero result from the factor call aborts the stretch, yet the created instance is
        // still destroyed exactly once.
        script.factorResult = 2;
        EXPECT_EQ(stretchBufferWith(fakeOps(script), engineMode(), input, 44100.0, 120.0, 100.0, 0.0, never),
                  nullptr);
        EXPECT_TRUE(log.contains("failed CWarpProV3If::SetStretchPitchQFactor(). Error Code 2"));
        EXPECT_EQ(script.destroyed, 1);
    }
    {
        FakeEngine::Script script;
        int calls = 0;
        // Cancellation is polled once per block; answering yes on the second poll leaves two
        // engine writes, a null result and one destruction.
        const std::function<bool()> abortSecond = [&calls] { return ++calls == 2; };
        const auto long_input = makeSine(1, 44100, 440.0, 44100.0);
        EXPECT_EQ(stretchBufferWith(fakeOps(script), engineMode(), long_input, 44100.0, 120.0, 100.0, 0.0,
                                    abortSecond),
                  nullptr);
        EXPECT_EQ(calls, 2) << "asked once per block";
        EXPECT_EQ(script.writes.size(), 2u);
        EXPECT_EQ(script.destroyed, 1);
    }
    {
        tls::test::CapturingLogger log;
        FakeEngine::Script script;
        // The asked pitch for +3 st is 2^(3/12) ≈ 1.1892; a quantised 1.25 is logged as out of
        // bounds, but a buffer is still returned.
        script.quantisedPitch = 1.25f;
        EXPECT_NE(stretchBufferWith(fakeOps(script), engineMode(), input, 44100.0, 120.0, 120.0, 3.0, never),
                  nullptr);
        EXPECT_TRUE(log.contains("Pitch quantization outside expected bounds. Original pitch: 1.1892"));
        EXPECT_TRUE(log.contains("Quantized pitch: 1.25"));
        EXPECT_EQ(script.destroyed, 1);
    }
}

TEST(StretchDriver, DrainStopsWhenTheEngineRunsDryAndNeverWritesPastTheBuffer)
{
    struct Case
    {
        int drainBlocks, lastBlock;
    };
    // Engine empties at once, after a few blocks, or delivers far more than asked for.
    const Case cases[] = {{0, 1024}, {3, 200}, {1000, 1024}};
    for (const auto& c : cases)
    {
        FakeEngine::Script script;
        script.drainBlocksBeforeEmpty = c.drainBlocks;
        script.drainLastBlock = c.lastBlock;
        const int length = 20000;
        const auto input = makeSine(1, length, 440.0, 44100.0);
        const auto out =
            stretchBufferWith(fakeOps(script), engineMode(), input, 44100.0, 120.0, 80.0, 0.0, never);
        ASSERT_NE(out, nullptr);
        // 20000 samples stretched by 1.5 give 30000; 30720 is 30 blocks of 1024, the smallest
        // whole number of blocks covering that.
        const int target = 30000;
        const int capacity = 30720;
        ASSERT_EQ(out->getNumSamples(), target);
        ASSERT_FALSE(script.writes.empty());
        // Positions are measured from the first write, so every 1024-frame write must end within
        // 30720 frames of it.
        const float* base = script.writes.front();
        for (const float* w : script.writes)
            EXPECT_LE(w - base + 1024, capacity) << "write past the buffer";

        // What the engine delivered, then silence up to the target length.
        const int fed = script.feeds;
        // Counts 1024 frames per fed block and per full drain block, plus lastBlock for the final
        // drain block, capped at the target. With {3, 200} that is feeds·1024 + 2048 + 200.
        const int delivered = juce::jmin(target, fed * 1024 + juce::jmax(0, c.drainBlocks - 1) * 1024 +
                                                     (c.drainBlocks > 0 ? c.lastBlock : 0));
        for (int i = 0; i < target; ++i)
        {
            const float v = out->getSample(0, i);
            // Delivered samples must all be nonzero and everything after them exactly 0, so a gap
            // inside the delivered span also fails.
            ASSERT_EQ(v == 0.0f, i >= delivered) << "sample " << i << " case " << c.drainBlocks;
            ASSERT_TRUE(std::isfinite(v));
        }
        EXPECT_EQ(script.destroyed, 1);
    }
}
