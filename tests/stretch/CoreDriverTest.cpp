// The core base (frame sizes, stage counts, channel coding, reset) and the frame-level driver
// (start-up once, drain length) through the small test core.
#include "CWarpProV3If.h"
#include "EngineCodes.h"
#include "TestCore.h"
#include "VecOps.h"
#include "WarpEffV3Core.h"
#include "WarpProCore.h"
#include "WarpV3Direct.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <limits>
#include <string>
#include <vector>

TEST(CoreBase, FrameSizesFollowTheRate)
{
    struct Case
    {
        float rate;
        int fft;
    };
    for (const Case c : {Case{8000, 2048}, Case{31999, 2048}, Case{32000, 4096}, Case{44100, 4096},
                         Case{64000, 8192}, Case{192000, 16384}, Case{256000, 32768}, Case{384000, 32768}})
    {
        CTestCore core(1, c.rate, 0.5f);
        EXPECT_EQ(core.GetFftSize(), c.fft) << c.rate;
        EXPECT_EQ(core.GetAnalysisHop(), c.fft / 8);
        EXPECT_EQ(core.GetSynthesisHop(), c.fft / 8);
        EXPECT_EQ(core.GetMinAnalysisHop(), c.fft / 64);
    }
}

TEST(CoreBase, StageCounts)
{
    struct Case
    {
        float factor;
        int stages;
    };
    CTestCore core(1, 44100, 0.5f);
    for (const Case c : {Case{0.5f, 1}, Case{6.0f, 1}, Case{6.01f, 2}, Case{6.5f, 2}, Case{8.0f, 3},
                         Case{9.0f, 4}, Case{12.0f, 5}, Case{std::nanf(""), 1}})
        EXPECT_EQ(core.StageCountForFactor(c.factor), c.stages) << c.factor;
    EXPECT_EQ(core.GetMaxStageFactor(), 6.0f);
}

TEST(CoreBase, ChannelCodingRoundTrips)
{
    for (int channels : {2, 3, 5})
        for (int independent : {0, 1})
        {
            CTestCore core(channels, 44100, 0.5f);
            ASSERT_EQ(core.Initialise(), 0);
            core.SetIndependentChannels(independent);
            const int frames = core.GetSynthesisHop();
            std::vector<std::vector<float>> data(static_cast<size_t>(channels), std::vector<float>(frames));
            std::vector<float*> ptrs;
            for (int c = 0; c < channels; ++c)
            {
                for (int i = 0; i < frames; ++i)
                    data[c][i] = std::sin(0.01f * (c + 1) * i) + 0.1f * c;
                ptrs.push_back(data[c].data());
            }
            const auto original = data;
            core.EncodeChannels(ptrs.data(), frames);
            if (channels == 2 && independent == 0)
                EXPECT_FLOAT_EQ(data[0][7], 0.6f * original[0][7] + 0.4f * original[1][7]);
            if (channels == 2 && independent == 1)
                EXPECT_EQ(data, original);
            if (channels == 3)
                EXPECT_FLOAT_EQ(data[0][7], original[0][7] + original[1][7] + original[2][7]);
            core.DecodeChannels(ptrs.data());
            for (int c = 0; c < channels; ++c)
                for (int i = 0; i < frames; ++i)
                    ASSERT_NEAR(data[c][i], original[c][i], 2e-6f) << channels << " " << c << " " << i;
        }
}

TEST(CoreBase, ResetRestoresPositionsAndFactors)
{
    CTestCore core(2, 44100, 0.1f);
    ASSERT_EQ(core.Initialise(), 0);
    core.SetIndependentChannels(1);
    float stretch = 2.0f, pitch = 1.0f;
    ASSERT_EQ(core.SetStretchPitch(&stretch, &pitch, 1, 0), 0);
    EXPECT_EQ(core.GetSynthesisHop(), 1024);
    core.SetInputPosition(12345);
    core.Reset();
    EXPECT_EQ(core.RawInputPosition(), -2048);
    EXPECT_EQ(core.GetSynthesisHop(), 512);
    EXPECT_EQ(core.GetStageFactor(), 1.0f);
    EXPECT_EQ(core.GetIndependentChannels(), 1); // kept across a reset
    float low = 0.05f, one = 1.0f;
    EXPECT_EQ(core.SetStretchPitch(&low, &one, 1, 0), 2);
}

TEST(Driver, StartsOnceAndDrainsForTheStatedLength)
{
    vecop_select_level(-1);
    auto* core = new CTestCore(1, 44100, 0.5f);
    CWarpV3Direct driver(core, 1);
    ASSERT_EQ(driver.Initialise(), kWarpOk);
    EXPECT_EQ(driver.StepsForNextHop(), 2);
    const int hop = core->GetAnalysisHop();
    const int initial = driver.InitialInputFrames();
    EXPECT_EQ(initial, 4 * hop);
    std::vector<float> input(static_cast<size_t>(initial) + 300, 1.0f);
    std::vector<float> output(8192);
    float* in[1] = {input.data()};
    float* out[1] = {output.data()};
    // 300 frames beyond the start-up stay queued in the driver's input FIFO.
    EXPECT_EQ(driver.ProcessFirstBlock(in, initial + 300, out), hop);
    EXPECT_EQ(driver.InitialInputFrames(), 0);
    EXPECT_EQ(driver.ProcessFirstBlock(in, initial, out), 0); // once started: nothing

    const int fft = core->GetFftSize();
    const int remaining = (fft / 2 / hop + 1) * hop + fft / 2 + 300;
    int calls = 0;
    int fed = 0;
    while (driver.DrainOneStep(out) >= 0)
    {
        ++calls;
        fed += hop;
        ASSERT_LT(calls, 100);
    }
    EXPECT_EQ(calls, remaining / hop + 1);
    EXPECT_GT(fed, remaining);
    EXPECT_EQ(driver.DrainOneStep(out), -1);
    EXPECT_EQ(driver.DrainOneStep(out), -1);
}

TEST(Driver, DrainFeedsTheLastPartialHopBeforeSilence)
{
    auto* core = new CTestCore(1, 44100, 0.5f);
    CWarpV3Direct driver(core, 1);
    ASSERT_EQ(driver.Initialise(), kWarpOk);
    const int hop = core->GetAnalysisHop();
    std::vector<float> input(static_cast<size_t>(4 * hop), 0.0f);
    std::vector<float> tail(300, 0.75f);
    std::vector<float> output(8192);
    float* in[1] = {input.data()};
    float* out[1] = {output.data()};
    driver.ProcessFirstBlock(in, 4 * hop, out);
    float* t[1] = {tail.data()};
    EXPECT_EQ(driver.QueueTailInput(t, 300), 300);
    std::vector<float> stream;
    int frames;
    while ((frames = driver.DrainOneStep(out)) >= 0)
        stream.insert(stream.end(), output.begin(), output.begin() + frames);
    // The tail appears once, 300 frames of 0.75, delayed by the core; silence around it.
    int count = 0;
    for (float v : stream)
        count += v == 0.75f ? 1 : 0;
    EXPECT_EQ(count, 300);
}

TEST(Driver, KeepsTheUpperFrequencyLimitItIsGiven)
{
    // The limit is stored: a later factor change bounds the vocoder's bins by it (and by the
    // pitch's own limit), instead of falling back to half the rate.
    auto* core = new CWarpEffV3Core(1, 44100, 0.1f);
    CWarpV3Direct driver(core, 1);
    ASSERT_EQ(driver.Initialise(), 0);
    EXPECT_EQ(driver.SetUpperFrequencyLimit(5000.0f), 0);
    EXPECT_EQ(core->GetUpperFrequencyLimit(), 5000.0f);
    float pitch = 0.5f;
    ASSERT_EQ(driver.SetStretchPitchQFactor(2.0f, &pitch, false), 0);
    EXPECT_EQ(core->GetVocoder().BinLimit(), static_cast<int>(5000.0f / 44100.0f * 4096.0f));
    // A limit above what the pitch allows is bounded by the pitch.
    EXPECT_EQ(driver.SetUpperFrequencyLimit(20000.0f), 0);
    pitch = 2.0f;
    ASSERT_EQ(driver.SetStretchPitchQFactor(1.0f, &pitch, false), 0);
    EXPECT_EQ(core->GetVocoder().BinLimit(), 1024); // 11025 Hz of 44100
}

namespace
{
constexpr double kSegmentW = 2.0 * 3.14159265358979 * 440.0 / 44100.0;

float segmentSine(long long i)
{
    return static_cast<float>(0.5 * std::sin(kSegmentW * static_cast<double>(i)));
}

CWarpCoreBase* makeSegmentCore(int kind, float rate = 44100.0f, float minimum = 0.1f)
{
    if (kind == 0)
        return new CWarpEffV3Core(1, rate, minimum);
    if (kind == 1)
        return new CWarpEffV3mobileCore(1, rate, minimum);
    return new CWarpProCore(1, rate, minimum);
}

struct SegmentRun
{
    std::vector<float> out;
    int leadInFrames = 0; // frames BeginSegment wrote
    float segmentRatio = 0.0f;
};

// A fresh driver begun from a lead-in of a 440 Hz sine and fed the same sine onwards, hop by
// hop, as a client that splices streams would.
SegmentRun runSegment(int coreKind, int mode, float stretch, float pitch, int hops)
{
    CWarpV3Direct driver(makeSegmentCore(coreKind), 1);
    SegmentRun run;
    EXPECT_EQ(driver.Initialise(), 0);
    EXPECT_EQ(driver.SetStretchPitchQFactor(stretch, &pitch, false), 0);
    const int leadIn = 3000;
    std::vector<float> lead(leadIn), block(16384), out(16384);
    for (int i = 0; i < leadIn; ++i)
        lead[i] = segmentSine(i);
    float* lp[1] = {lead.data()};
    float* op[1] = {out.data()};
    run.leadInFrames = driver.BeginSegment(lp, leadIn, op, mode);
    run.segmentRatio = driver.SegmentRatio();
    run.out.assign(out.begin(), out.begin() + run.leadInFrames);
    EXPECT_EQ(driver.BeginSegment(lp, leadIn, op, mode), 0) << "only a fresh driver begins a segment";
    EXPECT_TRUE(driver.SegmentPending());
    float refused = 1.0f;
    EXPECT_EQ(driver.SetStretchPitchQFactor(1.0f, &refused, false), kWarpFactorRefused);
    EXPECT_EQ(driver.SetQuantizedStretchPitchFactor(&refused, 1.0f, false), kWarpFactorRefused);
    EXPECT_FALSE(driver.IsCoreTransitionDone());
    long long position = leadIn;
    for (int h = 0; h < hops; ++h)
    {
        const int k = driver.NextHopInputFrames();
        EXPECT_LE(k, static_cast<int>(block.size()));
        for (int i = 0; i < k; ++i)
            block[i] = segmentSine(position + i);
        float* ip[1] = {block.data()};
        const int e = driver.ProcessHop(ip, k, op);
        run.out.insert(run.out.end(), out.begin(), out.begin() + e);
        position += k;
        if (h == 0)
            EXPECT_FALSE(driver.SegmentPending());
    }
    float again = pitch;
    EXPECT_EQ(driver.SetStretchPitchQFactor(stretch, &again, false), 0) << "factors are taken again";
    return run;
}
} // namespace

TEST(Driver, ASegmentCrossFadesFromItsLeadInWithoutAClick)
{
    // The lead-in's head is passed out, its tail cross-fades into the processed stream of the
    // same sine. A click (a jump in phase or level) would show in the second difference: the
    // sine's own is at most 0.5 w^2 = 0.002 per frame (0.003 shifted up), a phase jump gives
    // 0.1 or more; the bound is 0.02. The level stays that of the sine throughout.
    struct Case
    {
        int mode;
        float stretch, pitch;
        float ratio; // hop scaling of the first hops
    };
    const Case cases[] = {
        {0, 1.0f, 1.0f, 2.0f}, {0, 1.5f, 1.0f, 2.0f}, {0, 0.7f, 1.0f, 2.0f}, {0, 1.0f, 1.2f, 2.0f},
        {1, 1.0f, 1.0f, 1.0f}, {1, 1.5f, 1.0f, 1.0f}, {1, 0.7f, 1.0f, 1.0f}, {1, 1.0f, 1.2f, 1.0f},
        {2, 1.0f, 1.0f, 4.0f}, {2, 1.5f, 1.0f, 2.0f}, {2, 0.7f, 1.0f, 4.0f}, {2, 1.0f, 1.2f, 2.0f},
    };
    for (const Case& c : cases)
    {
        const SegmentRun r = runSegment(0, c.mode, c.stretch, c.pitch, 30);
        const std::string what = "mode " + std::to_string(c.mode) + " stretch " + std::to_string(c.stretch) +
                                 " pitch " + std::to_string(c.pitch);
        EXPECT_EQ(r.segmentRatio, c.ratio) << what;
        ASSERT_GT(r.leadInFrames, 300) << what;
        // The passed head is the lead-in itself, resampled by the pitch.
        for (int i = 0; i < 200; ++i)
            ASSERT_NEAR(r.out[i], 0.5 * std::sin(kSegmentW * ((i + 2) * c.pitch - 2.0)), 0.02f)
                << what << " " << i;
        const size_t checked = r.out.size() - 2048; // the end may still be filling
        ASSERT_GT(checked, static_cast<size_t>(r.leadInFrames) + 4096) << what;
        double worst = 0.0;
        for (size_t i = 1; i + 1 < checked; ++i)
            worst =
                std::max(worst, std::fabs(static_cast<double>(r.out[i + 1]) - 2.0 * r.out[i] + r.out[i - 1]));
        EXPECT_LT(worst, 0.02) << what;
        for (size_t from = 0; from + 256 <= checked; from += 128)
        {
            double sum = 0.0;
            for (size_t i = from; i < from + 256; ++i)
                sum += static_cast<double>(r.out[i]) * r.out[i];
            // Around the splice the level stays within 3 dB; where longer first hops shrink back
            // (modes 0 and 2) the vocoder's own transition may dip further, never to silence.
            const bool nearSplice = from + 256 > static_cast<size_t>(r.leadInFrames) - 256 &&
                                    from < static_cast<size_t>(r.leadInFrames) + 384;
            const double level = std::sqrt(sum / 256.0);
            EXPECT_GT(level, nearSplice || c.mode == 1 ? 0.25 : 0.1) << what << " at " << from;
        }
    }
}

TEST(Driver, SegmentStartsOnEveryCore)
{
    // The mobile and the combined core begin a segment too; more than one stage (or mode 1)
    // leaves the hops unscaled.
    for (int kind : {1, 2})
        for (int mode : {0, 1, 2})
        {
            const SegmentRun r = runSegment(kind, mode, 1.0f, 1.0f, 24);
            ASSERT_GT(r.leadInFrames, 0) << kind << " " << mode;
            if (mode == 1)
                EXPECT_EQ(r.segmentRatio, 1.0f);
            double worst = 0.0;
            for (size_t i = 1; i + 1 < r.out.size() - 2048; ++i)
                worst = std::max(
                    worst, std::fabs(static_cast<double>(r.out[i + 1]) - 2.0 * r.out[i] + r.out[i - 1]));
            EXPECT_LT(worst, 0.02) << kind << " " << mode;
        }
    const SegmentRun staged = runSegment(0, 0, 12.0f, 1.0f, 8); // three stages
    EXPECT_EQ(staged.segmentRatio, 1.0f);
}

TEST(Driver, ASegmentDrainedAtOnceGivesWhatItsLeadInFedHopByHopGives)
{
    // A segment begun from a lead-in longer than the start-up and drained at once: the queued
    // rest must reach the core one hop at a time, as when the caller feeds it after the start
    // (the first drain step once read every hop of the cross-fade into a work buffer of one).
    // Modes 0 and 1 give the same frames either way; mode 2's four times longer first hops take
    // the queue in other portions (there only the bounds of the output and the end are checked).
    constexpr int kCanaryFrames = 1024;
    constexpr float kCanary = -12345.0f;
    for (int kind : {0, 1, 2})
        for (int mode : {0, 1, 2})
            for (float rate : {44100.0f, 96000.0f})
                for (float minimum : {1.0f, 0.1f})
                {
                    SCOPED_TRACE(testing::Message() << "core " << kind << " mode " << mode << " rate " << rate
                                                    << " minimum " << minimum);
                    std::vector<float> runs[2];
                    for (const bool fed : {false, true})
                    {
                        CWarpCoreBase* core = makeSegmentCore(kind, rate, minimum);
                        CWarpV3Direct driver(core, 1);
                        ASSERT_EQ(driver.Initialise(), 0);
                        // The start-up's whole hops prime the core; the input queue holds two
                        // steps more.
                        const int primed =
                            driver.InitialInputFrames() / core->HopInputFrames() * core->HopInputFrames();
                        const int total = primed + 2 * driver.MaxStepInputFrames();
                        const double w = 2.0 * 3.14159265358979 * 440.0 / rate;
                        std::vector<float> x(static_cast<size_t>(total) + 65536, 0.0f);
                        for (int i = 0; i < total; ++i)
                            x[static_cast<size_t>(i)] = static_cast<float>(0.5 * std::sin(w * i));
                        const int most = core->MaxHopOutputFrames();
                        std::vector<float> out(static_cast<size_t>(most + kCanaryFrames), kCanary);
                        float* op[1] = {out.data()};
                        float* lp[1] = {x.data()};
                        std::vector<float>& all = runs[fed ? 1 : 0];
                        auto take = [&](int frames)
                        {
                            ASSERT_LE(frames, most);
                            all.insert(all.end(), out.begin(), out.begin() + frames);
                            for (size_t i = static_cast<size_t>(most); i < out.size(); ++i)
                                ASSERT_EQ(out[i], kCanary) << "written past a hop's output at " << i;
                        };
                        take(driver.BeginSegment(lp, fed ? primed : total, op, mode));
                        for (long long at = primed; fed && at < total;)
                        {
                            const int k = driver.NextHopInputFrames();
                            float* ip[1] = {x.data() + at};
                            take(driver.ProcessHop(ip, k, op));
                            at += k;
                        }
                        int frames = 0, calls = 0;
                        while ((frames = driver.DrainOneStep(op)) >= 0 && ++calls < 10000)
                            take(frames);
                        ASSERT_LT(calls, 10000) << "the drain ends";
                    }
                    if (mode == 2)
                        continue;
                    const size_t common = std::min(runs[0].size(), runs[1].size());
                    ASSERT_GT(common, 4096u);
                    for (size_t i = 0; i < common; ++i)
                        ASSERT_EQ(runs[0][i], runs[1][i]) << "at " << i;
                }
}

TEST(Driver, WithoutHopScalingTheSegmentContinuesTheLeadInInTime)
{
    // Clicks in the input after the lead-in land where the passed lead-in's timeline puts them:
    // the frame after the lead-in's head continues at its input position, stretched from there.
    for (float stretch : {1.0f, 0.7f, 1.5f, 2.0f})
    {
        CWarpV3Direct driver(makeSegmentCore(0), 1);
        ASSERT_EQ(driver.Initialise(), 0);
        float pitch = 1.0f;
        ASSERT_EQ(driver.SetStretchPitchQFactor(stretch, &pitch, false), 0);
        const int total = 30000, leadIn = 3000, click = 4000;
        std::vector<float> x(total, 0.0f), out(16384), result;
        x[click] = 1.0f;
        float* lp[1] = {x.data()};
        float* op[1] = {out.data()};
        const int w = driver.BeginSegment(lp, leadIn, op, 1);
        ASSERT_GT(w, 0);
        result.assign(out.begin(), out.begin() + w);
        for (long long position = leadIn; position + 8192 < total;)
        {
            const int k = driver.NextHopInputFrames();
            float* ip[1] = {x.data() + position};
            const int e = driver.ProcessHop(ip, k, op);
            result.insert(result.end(), out.begin(), out.begin() + e);
            position += k;
        }
        // The passed head covers input frames 0 .. w - 1 (the resampler's two frames skipped).
        const double expected = w + static_cast<double>(stretch) * (click - w);
        const auto peak = std::max_element(result.begin(), result.end(),
                                           [](float a, float b) { return std::fabs(a) < std::fabs(b); });
        EXPECT_NEAR(static_cast<double>(peak - result.begin()), expected, 4.0) << stretch;
    }
}

TEST(Driver, FitToTargetLengthReachesTheTargetWithinOneHop)
{
    // Positions are those of the frame centres (stream position plus half a frame): once the
    // input centre reaches the input end, the output centre is at the output end, give or take
    // one hop, for targets from half to twice the natural length.
    const int fft = 4096, half = fft / 2;
    for (double share : {0.5, 0.8, 1.0, 1.37, 2.0})
    {
        CWarpV3Direct driver(new CWarpEffV3Core(1, 44100, 0.1f), 1);
        ASSERT_EQ(driver.Initialise(), 0);
        float pitch = 1.0f;
        ASSERT_EQ(driver.SetStretchPitchQFactor(1.0f, &pitch, false), 0);
        std::vector<float> x(400000), work(65536);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.3f * std::sin(0.02f * static_cast<float>(i));
        float* wp[1] = {work.data()};
        EXPECT_EQ(driver.FitToTargetLength(100000, 100000, &pitch, false), kWarpErrState) << "not started";
        const int initial = driver.InitialInputFrames();
        float* ip[1] = {x.data()};
        driver.ProcessFirstBlock(ip, initial, wp);
        long long position = initial;
        int inputAt = 0, outputAt = 0;
        const int inputEnd = 120000;
        int outputEnd = 0;
        for (int hop = 0; hop < 2000; ++hop)
        {
            driver.GetPositions(&inputAt, &outputAt);
            if (hop == 10)
            {
                const int input = inputAt - fft + half, output = outputAt - fft + half;
                // Too close to the current position: refused, nothing changes.
                EXPECT_EQ(driver.FitToTargetLength(input + half - 1, output + 10 * fft, &pitch, false),
                          kWarpErrArgument);
                EXPECT_EQ(driver.FitToTargetLength(inputEnd, output + half - 1, &pitch, false),
                          kWarpErrArgument);
                EXPECT_EQ(pitch, 1.0f);
                outputEnd = output + static_cast<int>(share * (inputEnd - input));
                ASSERT_EQ(driver.FitToTargetLength(inputEnd, outputEnd, &pitch, false), 0) << share;
                EXPECT_NEAR(pitch, 1.0f, 0.01f);
            }
            if (hop > 10 && inputAt - fft + half >= inputEnd)
                break;
            const int k = driver.NextHopInputFrames();
            float* hp[1] = {x.data() + position};
            driver.ProcessHop(hp, k, wp);
            position += k;
        }
        const int input = inputAt - fft + half, output = outputAt - fft + half;
        ASSERT_GE(input, inputEnd);
        const double expected = outputEnd + share * (input - inputEnd); // the last hop went past
        EXPECT_NEAR(output, expected, driver.Core()->GetSynthesisHop()) << share;
    }
}

namespace
{
// The fit measures from the frame centres: the stream positions less the frame, plus half.
struct FrameCentres
{
    int input, output;
};

// Starts the driver on a sine and runs ten hops; returns where the frame centres then stand.
FrameCentres runTenHops(CWarpV3Direct& driver, int fft)
{
    std::vector<float> x(100000), work(65536);
    for (size_t i = 0; i < x.size(); ++i)
        x[i] = 0.3f * std::sin(0.02f * static_cast<float>(i));
    float* wp[1] = {work.data()};
    float* ip[1] = {x.data()};
    const int initial = driver.InitialInputFrames();
    driver.ProcessFirstBlock(ip, initial, wp);
    long long position = initial;
    for (int h = 0; h < 10; ++h)
    {
        const int k = driver.NextHopInputFrames();
        float* hp[1] = {x.data() + position};
        driver.ProcessHop(hp, k, wp);
        position += k;
    }
    int inputAt = 0, outputAt = 0;
    driver.GetPositions(&inputAt, &outputAt);
    return {inputAt - fft / 2, outputAt - fft / 2};
}
} // namespace

TEST(Driver, FitToTargetLengthTakesAPitchASetterWroteBackBelowItsLowEnd)
{
    // 0.7 x 0.0625 at 44.1 kHz writes back the pitch 22 / 512 / 0.7 = 0.0614, below the pitch
    // range: the fit takes that pitch back as the setter does, with a target that keeps the
    // stretch at 0.7 (no hop change on the way, so no correction), and writes it back unchanged.
    const int fft = 4096;
    CWarpV3Direct driver(new CWarpEffV3Core(1, 44100, 0.01f), 1);
    ASSERT_EQ(driver.Initialise(), 0);
    float pitch = CWarpProV3If::minPitchFactor;
    ASSERT_EQ(driver.SetStretchPitchQFactor(0.7f, &pitch, false), 0);
    ASSERT_EQ(pitch, 22.0f / 512.0f / 0.7f);
    const FrameCentres at = runTenHops(driver, fft);
    const int span = 10000;
    const int inputEnd = at.input + span, outputEnd = at.output + 7 * span / 10;
    float fitPitch = pitch;
    ASSERT_EQ(driver.FitToTargetLength(inputEnd, outputEnd, &fitPitch, true), kWarpOk);
    EXPECT_EQ(fitPitch, pitch);
    EXPECT_EQ(driver.Core()->GetPitchFactor(), pitch);
    EXPECT_EQ(driver.Core()->GetStageFactor(), 22.0f / 512.0f) << "the stretch fitted is 0.7";
}

TEST(Driver, SettersAndTheFitRefuseFactorsOutsideTheRange)
{
    // The driver's own setters check the range too: a negative stretch once spun the next hop
    // into an overflow, and an infinite pitch reached an integer conversion in the fit.
    const float inf = std::numeric_limits<float>::infinity();
    for (int kind : {0, 1, 2})
    {
        SCOPED_TRACE(testing::Message() << "core " << kind);
        CWarpV3Direct driver(makeSegmentCore(kind), 1);
        ASSERT_EQ(driver.Initialise(), 0);
        const int outOfRange = kind == 2 ? kWarpFactorRefused : kWarpErrArgument;
        float pitch = 1.0f;
        ASSERT_EQ(driver.SetStretchPitchQFactor(1.0f, &pitch, false), 0);
        const int hop = driver.NextHopInputFrames();
        float asked = 1.0f;
        EXPECT_EQ(driver.SetStretchPitchQFactor(-9.49f, &asked, false), kWarpErrArgument);
        EXPECT_EQ(driver.SetStretchPitchQFactor(100.0f, &asked, false), outOfRange);
        EXPECT_EQ(driver.SetStretchPitchQFactor(1e-9f, &asked, false), outOfRange);
        asked = 2.15e9f;
        EXPECT_EQ(driver.SetStretchPitchQFactor(1.0f, &asked, false), outOfRange);
        EXPECT_EQ(asked, 2.15e9f);
        float stretch = 1e30f;
        EXPECT_EQ(driver.SetQuantizedStretchPitchFactor(&stretch, 1.0f, false), outOfRange);
        EXPECT_EQ(stretch, 1e30f);
        EXPECT_EQ(driver.NextHopInputFrames(), hop) << "nothing changed";

        // Started, then fitted with pitches outside the range: refused, nothing changes, and
        // the hops go on as before.
        std::vector<float> x(200000), work(65536);
        for (size_t i = 0; i < x.size(); ++i)
            x[i] = 0.3f * std::sin(0.02f * static_cast<float>(i));
        float* wp[1] = {work.data()};
        float* ip[1] = {x.data()};
        const int initial = driver.InitialInputFrames();
        driver.ProcessFirstBlock(ip, initial, wp);
        long long position = initial;
        for (float bad : {inf, -inf, 1e5f, 1e-5f, -2.0f})
        {
            float fitPitch = bad;
            const int r = driver.FitToTargetLength(150000, 150000, &fitPitch, false);
            EXPECT_TRUE(r == outOfRange || r == kWarpErrArgument) << bad << ": " << r;
            EXPECT_TRUE(fitPitch == bad || std::isnan(bad)) << bad;
        }
        // A target that would take a stretch far outside the range is refused the same way.
        float fitPitch = 1.0f;
        EXPECT_EQ(driver.FitToTargetLength(20000, 2000000000, &fitPitch, false), outOfRange);
        EXPECT_EQ(driver.NextHopInputFrames(), hop);
        for (int h = 0; h < 20; ++h)
        {
            const int k = driver.NextHopInputFrames();
            ASSERT_EQ(k, hop);
            float* hp[1] = {x.data() + position};
            const int e = driver.ProcessHop(hp, k, wp);
            EXPECT_GE(e, 0);
            position += k;
        }
    }
}

TEST(Driver, AFitWhoseCorrectedStretchLeavesTheRangeChangesNothing)
{
    // The fit corrects the stretch for the hops changing on the way. At the lowest stretch and
    // the highest pitch the correction is negative and takes the stretch out of the range:
    // refused like a stretch out of the range to begin with, so no transition target is set and
    // the hops stay. So for factors in the range that the core refuses (a hop's output would not
    // fit its buffers). A fit the core takes does set its target.
    const int fft = 4096, half = fft / 2;
    const int span = 64 * half; // the shortest span that can fit the lowest stretch
    struct Case
    {
        float pitch;
        int outputFrames; // over the span
        bool accepted;
    };
    for (const Case& c :
         {Case{16.0f, span / 64, false}, Case{1.0f / 16.0f, 30 * span, false}, Case{1.0f, span, true}})
    {
        const float stretch = static_cast<float>(c.outputFrames) / static_cast<float>(span);
        SCOPED_TRACE(testing::Message() << "pitch " << c.pitch << ", stretch " << stretch);
        ASSERT_TRUE(CWarpProV3If::factorsInRange(stretch, c.pitch));
        CWarpV3Direct driver(new CWarpEffV3Core(1, 44100, 0.01f), 1);
        ASSERT_EQ(driver.Initialise(), 0);
        float pitch = 1.0f;
        ASSERT_EQ(driver.SetStretchPitchQFactor(1.0f, &pitch, false), 0);
        const FrameCentres at = runTenHops(driver, fft);
        const int inputEnd = at.input + span, outputEnd = at.output + c.outputFrames;
        ASSERT_TRUE(driver.IsCoreTransitionDone());
        const int hop = driver.NextHopInputFrames();
        const float stageFactor = driver.Core()->GetStageFactor();
        float fitPitch = c.pitch;
        const int r = driver.FitToTargetLength(inputEnd, outputEnd, &fitPitch, true);
        if (c.accepted)
        {
            EXPECT_EQ(r, kWarpOk);
            EXPECT_FALSE(driver.IsCoreTransitionDone()) << "a fit sets its target";
            continue;
        }
        EXPECT_EQ(r, kWarpErrArgument);
        EXPECT_EQ(fitPitch, c.pitch);
        EXPECT_TRUE(driver.IsCoreTransitionDone()) << "a refused fit set a target";
        EXPECT_EQ(driver.NextHopInputFrames(), hop);
        EXPECT_EQ(driver.Core()->GetStageFactor(), stageFactor);
    }
}
