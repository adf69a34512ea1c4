// Modes 3 and 4 (PSOLA only) through the public interface: creation, the feeding and draining
// rules, factor checks, pitch of shifted voices to the cent, level steps at their stretched
// places, no clicks, every rate in mono and stereo, and allocation discipline; and the grain
// spacing of the synthesis they share, which keeps a shifted pitch exact.
#include "AllocHooks.h"
#include "CWarpProV3If.h"
#include "EngineCodes.h"
#include "PSOLASynthesis.h"
#include "PitchMarks.h"
#include "SoloSignals.h"
#include "WarpSoloV3.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <limits>
#include <utility>
#include <vector>

namespace
{
constexpr float kRate = 44100.0f;
constexpr float kNaN = std::numeric_limits<float>::quiet_NaN();
constexpr float kInf = std::numeric_limits<float>::infinity();

struct Solo
{
    CWarpProV3If* instance = nullptr;
    int result;
    explicit Solo(int mode, int channels = 1, float rate = kRate, int block = 1024, float minimum = 0.1f)
    {
        result = CWarpProV3If::CreateInstance(&instance, block, channels, rate, mode, minimum);
    }
    ~Solo() { CWarpProV3If::DestroyInstance(instance); }
    CWarpProV3If* operator->() { return instance; }
    CWarpSoloV3* solo() { return dynamic_cast<CWarpSoloV3*>(instance); }
};

float semitones(float s)
{
    return static_cast<float>(std::pow(2.0, s / 12.0));
}

// A glottal-pulse-like voice: one sharp peak per period (harmonics 1..12 in cosine phase) at
// f0 with a 5 Hz vibrato, so that the fundamental can be read from the peak times.
Signal pulseVoice(int channels, double rate, double seconds, double f0, double vibratoCents,
                  double amplitude = 0.08)
{
    const int frames = static_cast<int>(rate * seconds);
    Signal s(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(frames)));
    double phase = 0.0;
    for (int i = 0; i < frames; ++i)
    {
        const double f = f0 * std::pow(2.0, vibratoCents / 1200.0 * std::sin(2 * kTestPi * 5.0 * i / rate));
        double v = 0.0;
        for (int k = 1; k <= 12 && k * f < 0.45 * rate; ++k)
            v += std::cos(k * phase) * (1.0 - k / 13.0);
        for (auto& ch : s)
            ch[static_cast<size_t>(i)] = static_cast<float>(amplitude * v);
        phase += 2 * kTestPi * f / rate;
        if (phase > 2 * kTestPi)
            phase -= 2 * kTestPi;
    }
    return s;
}

// Mean fundamental over [from, to) from the times of the pulse peaks (one per period, refined
// by a parabola), `expected` Hz being close enough to find the next peak.
double pulseFrequency(const std::vector<float>& x, size_t from, size_t to, double expected, double rate)
{
    const double period = rate / expected;
    auto peakIn = [&](double a, double b)
    {
        size_t best = static_cast<size_t>(a);
        for (size_t i = static_cast<size_t>(a); i < static_cast<size_t>(b) && i < x.size(); ++i)
            if (x[i] > x[best])
                best = i;
        double d = 0.0;
        if (best > 0 && best + 1 < x.size())
        {
            const double y0 = x[best - 1], y1 = x[best], y2 = x[best + 1];
            const double den = y0 - 2 * y1 + y2;
            if (den < 0.0)
                d = 0.5 * (y0 - y2) / den;
        }
        return static_cast<double>(best) + d;
    };
    const double first = peakIn(static_cast<double>(from), static_cast<double>(from) + period);
    double last = first;
    int count = 0;
    while (last + 1.5 * period < static_cast<double>(to))
    {
        last = peakIn(last + 0.5 * period, last + 1.5 * period);
        ++count;
    }
    return count > 0 ? count * rate / (last - first) : 0.0;
}

double largestStep(const std::vector<float>& x, size_t from, size_t to)
{
    double most = 0.0;
    for (size_t i = from + 1; i < to && i < x.size(); ++i)
        most = std::max(most, static_cast<double>(std::fabs(x[i] - x[i - 1])));
    return most;
}

// The stretch driver's pattern: ask, feed that many (zeros past the end), one block per call,
// then drain until `target` frames; returns the output cut to the target (short if the drain
// ended early).
Signal driveTo(CWarpProV3If* engine, const Signal& in, long long target, int block = 1024)
{
    const int channels = static_cast<int>(in.size());
    const long long length = static_cast<long long>(in[0].size());
    Signal out(static_cast<size_t>(channels));
    std::vector<std::vector<float>> inBuf(static_cast<size_t>(channels)),
        outBuf(static_cast<size_t>(channels), std::vector<float>(static_cast<size_t>(block)));
    std::vector<float*> ip(static_cast<size_t>(channels)), op(static_cast<size_t>(channels));
    for (int c = 0; c < channels; ++c)
        op[static_cast<size_t>(c)] = outBuf[static_cast<size_t>(c)].data();
    for (long long position = 0; position < length;)
    {
        const int need = engine->InputFramesForNextBlock();
        for (int c = 0; c < channels; ++c)
        {
            auto& b = inBuf[static_cast<size_t>(c)];
            b.assign(static_cast<size_t>(need) + 1, 0.0f);
            for (int i = 0; i < need && position + i < length; ++i)
                b[static_cast<size_t>(i)] = in[static_cast<size_t>(c)][static_cast<size_t>(position + i)];
            ip[static_cast<size_t>(c)] = b.data();
        }
        EXPECT_EQ(engine->ProcessBlock(ip.data(), need, op.data()), kWarpOk);
        for (int c = 0; c < channels; ++c)
            out[static_cast<size_t>(c)].insert(out[static_cast<size_t>(c)].end(),
                                               outBuf[static_cast<size_t>(c)].begin(),
                                               outBuf[static_cast<size_t>(c)].end());
        position += need;
    }
    while (static_cast<long long>(out[0].size()) < target)
    {
        const int frames = engine->DrainOutput(op.data());
        if (frames < 0)
            break;
        EXPECT_LE(frames, block);
        for (int c = 0; c < channels; ++c)
            out[static_cast<size_t>(c)].insert(out[static_cast<size_t>(c)].end(),
                                               outBuf[static_cast<size_t>(c)].begin(),
                                               outBuf[static_cast<size_t>(c)].begin() + frames);
    }
    for (auto& ch : out)
        if (static_cast<long long>(ch.size()) > target)
            ch.resize(static_cast<size_t>(target));
    return out;
}

Signal runSolo(int mode, const Signal& in, float rate, float stretch, float pitch,
               float* writtenBack = nullptr)
{
    Solo engine(mode, static_cast<int>(in.size()), rate);
    EXPECT_EQ(engine.result, kWarpOk);
    if (engine.result != kWarpOk)
        return Signal(in.size());
    float p = pitch;
    EXPECT_EQ(engine->SetStretchPitchQFactor(stretch, p, true), kWarpOk);
    if (writtenBack != nullptr)
        *writtenBack = p;
    return driveTo(engine.instance, in,
                   static_cast<long long>(std::ceil(in[0].size() * static_cast<double>(stretch))));
}
// The PSOLA synthesis alone over marks at the given frames: a lead call at hop 0, then every
// whole hop of x; the output blocks in order (empty when a call fails). With `marksLeft`, every
// call is followed by dropping the marks the synthesis says it has passed, as the front end
// does, and the count left at the end is stored there.
std::vector<float> synthesiseOverMarks(const std::vector<float>& x, const std::vector<int>& markFrames,
                                       float pitch, int plain, int hop, size_t lead, int* marksLeft = nullptr)
{
    using PSOLASynthForWarpProV3::CPSOLASynthesisIf;
    CPitchMarksIf* marks = nullptr;
    EXPECT_EQ(CPitchMarksIf::Create(&marks), kWarpOk);
    if (marks == nullptr)
        return {};
    marks->Reserve(static_cast<int>(markFrames.size()));
    for (const int m : markFrames)
        marks->AppendMark(m, 12.0f, 0.1f, 0.0f, 0.0f);
    CPSOLASynthesisIf* synthesis = nullptr;
    EXPECT_EQ(CPSOLASynthesisIf::Create(&synthesis, marks, hop, 1, 0), kWarpOk);
    std::vector<float> y;
    if (synthesis != nullptr)
    {
        synthesis->SetPitchFactor(pitch);
        synthesis->DisableGrainResampling(plain);
        std::vector<float> block(static_cast<size_t>(hop));
        const float* in[1] = {x.data()};
        float* out[1] = {block.data()};
        synthesis->SetSynthesisHop(0);
        synthesis->Synthesise(in, static_cast<int>(lead), out);
        synthesis->SetSynthesisHop(hop);
        for (size_t at = lead; at + static_cast<size_t>(hop) <= x.size(); at += static_cast<size_t>(hop))
        {
            in[0] = x.data() + at;
            const int result = synthesis->Synthesise(in, hop, out);
            EXPECT_EQ(result, 0);
            if (result != 0)
            {
                y.clear();
                break;
            }
            y.insert(y.end(), block.begin(), block.end());
            const int passed =
                static_cast<PSOLASynthForWarpProV3::CPSOLASynthesis*>(synthesis)->FirstMarkInUse();
            if (marksLeft != nullptr && passed > 0)
            {
                marks->KeepLastMarks(marks->GetMarkCount() - passed);
                synthesis->OffsetMarkIndex(-passed);
            }
        }
        if (marksLeft != nullptr)
            *marksLeft = marks->GetMarkCount();
        vecop_destroy(&synthesis);
    }
    vecop_destroy(&marks);
    return y;
}
// Band-limited pulses at every k x period (not a whole number of frames, so the distances of
// the marks at their nearest frames alternate), and those marks.
struct PulsesOffTheFrames
{
    std::vector<float> x;
    std::vector<int> markFrames;
    PulsesOffTheFrames(double period, size_t frames) : x(frames)
    {
        for (size_t i = 0; i < x.size(); ++i)
        {
            double v = 0.0;
            for (int k = 1; k <= 12 && k / period < 0.45; ++k)
                v += std::cos(2.0 * kTestPi * k * static_cast<double>(i) / period) * (1.0 - k / 13.0);
            x[i] = static_cast<float>(0.08 * v);
        }
        for (int k = 0; k * period < static_cast<double>(x.size()); ++k)
            markFrames.push_back(static_cast<int>(std::floor(k * period + 0.5)));
    }
};
} // namespace

TEST(SoloFactory, ModesThreeAndFourMakeThePsolaFrontEndSizedByRate)
{
    struct Case
    {
        float rate;
        int frame;
    };
    for (int mode : {3, 4})
        for (Case c : {Case{8000.0f, 2048}, Case{44100.0f, 2048}, Case{96000.0f, 4096}, Case{192000.0f, 8192},
                       Case{384000.0f, 16384}})
        {
            Solo engine(mode, 2, c.rate);
            ASSERT_EQ(engine.result, kWarpOk) << mode << " " << c.rate;
            ASSERT_NE(engine.solo(), nullptr);
            EXPECT_EQ(engine.solo()->FrameSize(), c.frame) << c.rate;
            // The larger of two blocks and two and a half frames.
            EXPECT_EQ(engine.solo()->InputFloor(), std::max(2048, c.frame * 5 / 2)) << c.rate;
            EXPECT_GE(engine->MaxInputFramesPerBlock(), engine.solo()->InputFloor());
            EXPECT_LE(engine->InputFramesForNextBlock(), engine->MaxInputFramesPerBlock());
        }
    // The other modes keep their fronts; the argument checks come first for every mode.
    Solo vocoder(2);
    EXPECT_EQ(vocoder.solo(), nullptr);
    CWarpProV3If* instance = reinterpret_cast<CWarpProV3If*>(0x1);
    EXPECT_EQ(CWarpProV3If::CreateInstance(&instance, 1025, 1, kRate, 3, 0.1f), kWarpErrArgument);
    EXPECT_EQ(instance, nullptr);
    EXPECT_EQ(CWarpProV3If::CreateInstance(&instance, 1024, 1, 7999.0f, 4, 0.1f), kWarpErrSampleRate);
    EXPECT_EQ(CWarpProV3If::CreateInstance(&instance, 1024, 49, kRate, 3, 0.1f), kWarpErrChannels);
    EXPECT_EQ(CWarpProV3If::CreateInstance(&instance, 1024, 1, kRate, 4, 0.0f), kWarpErrArgument);
    EXPECT_EQ(instance, nullptr);
}

TEST(SoloFactory, FailingAnyAllocationOfCreationLeavesNothing)
{
    for (int mode : {3, 4})
    {
        int total = 0;
        {
            ScopedAllocProbe probe;
            Solo engine(mode, 2);
            ASSERT_EQ(engine.result, kWarpOk);
            total = probe.Allocations();
        }
        ASSERT_GT(total, 10);
        for (int k = 1; k <= total; ++k)
        {
            ScopedAllocProbe probe(k);
            CWarpProV3If* instance = reinterpret_cast<CWarpProV3If*>(0x1);
            EXPECT_EQ(CWarpProV3If::CreateInstance(&instance, 1024, 2, kRate, mode, 0.1f), kWarpErrMemory)
                << mode << " " << k;
            EXPECT_EQ(instance, nullptr);
            EXPECT_EQ(probe.Live(), 0) << "mode " << mode << ": leak after failing allocation " << k;
        }
        ScopedAllocProbe probe;
        {
            Solo engine(mode, 2);
            ASSERT_EQ(engine.result, kWarpOk);
        }
        EXPECT_EQ(probe.Live(), 0) << "DestroyInstance releases everything";
        // The buffers grow with channels x frame / minimum factor, but never beyond the lowest
        // stretch's: 48 channels at a minimum far below it are made and released whole.
        {
            Solo many(mode, 48, kRate, 1024, 0.0005f);
            EXPECT_EQ(many.result, kWarpOk);
            Solo lowest(mode, 48, kRate, 1024, CWarpProV3If::minStretchFactor);
            ASSERT_EQ(lowest.result, kWarpOk);
            EXPECT_EQ(many->MaxInputFramesPerBlock(), lowest->MaxInputFramesPerBlock());
        }
        EXPECT_EQ(probe.Live(), 0);
    }
}

// A block's need follows the stretch alone, and no stretch below the range's lowest is taken:
// a smaller minimum factor (the fuzzer's 1e-4 once sized a mode 4 instance for 20 million
// frames a block, 1e-9 or a subnormal one was refused as too large) gives the instance of the
// lowest stretch, and that stretch still gets its whole need.
TEST(SoloFactory, AMinimumBelowTheLowestStretchSizesForTheLowestStretch)
{
    const float lowest = CWarpProV3If::minStretchFactor;
    for (int mode : {3, 4})
        for (float rate : {kRate, 384000.0f})
            for (float minimum : {1.0e-4f, 1.0e-9f, 4.0e-43f, lowest / 2.0f})
            {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << " rate " << rate << " minimum " << minimum);
                const int block = 1024;
                Solo reference(mode, 1, rate, block, lowest);
                ASSERT_EQ(reference.result, kWarpOk);
                Solo engine(mode, 2, rate, block, minimum);
                ASSERT_EQ(engine.result, kWarpOk);
                const int most = engine->MaxInputFramesPerBlock();
                EXPECT_EQ(most, reference->MaxInputFramesPerBlock());
                // The lowest stretch's frames, a frame and a block of slack on both sides of the
                // grains, and the tracker's two frames ahead in mode 3.
                const int frame = engine.solo()->FrameSize();
                EXPECT_LE(most, 64 * frame + 2 * (frame + block) + 2 * frame);

                float pitch = 1.0f;
                ASSERT_EQ(engine->SetStretchPitchQFactor(lowest, pitch, false), kWarpOk);
                const int need = engine->InputFramesForNextBlock();
                EXPECT_GE(need, 64 * frame) << "the lowest stretch reads 64 frames of input per output frame";
                EXPECT_LT(need, most) << "the need is not cut short";
                Signal in(2, std::vector<float>(static_cast<size_t>(need), 0.25f));
                std::vector<float> o0(block), o1(block);
                float* ip[2] = {in[0].data(), in[1].data()};
                float* op[2] = {o0.data(), o1.data()};
                EXPECT_EQ(engine->ProcessBlock(ip, need, op), kWarpOk);
            }
}

TEST(Solo, SettersWithoutMeaningHereAndTheBlockSize)
{
    for (int mode : {3, 4})
    {
        Solo engine(mode);
        ASSERT_EQ(engine.result, kWarpOk);
        EXPECT_EQ(engine->SetEnvelopeShiftFactor(kNaN), 0);
        EXPECT_EQ(engine->SetEnvelopeOrder(-5), 0);
        EXPECT_EQ(engine->SetIndependentChannels(true), 0);
        EXPECT_EQ(engine->SetCoreModeFlags(true, true), 0);
        EXPECT_EQ(engine->SetOutputBlockSize(0), -1);
        EXPECT_EQ(engine->SetOutputBlockSize(1025), -1);
        EXPECT_EQ(engine.solo()->OutputBlockSize(), 1024);
        const int most = engine->MaxInputFramesPerBlock();
        // A smaller block than the creation size is fine.
        const int need = engine->SetOutputBlockSize(512);
        EXPECT_EQ(need, engine->InputFramesForNextBlock());
        EXPECT_EQ(engine.solo()->OutputBlockSize(), 512);
        EXPECT_EQ(engine.solo()->InputFloor(), 5120);
        EXPECT_EQ(engine->CurrentInputPosition(), 0);
        // Blocks of the new size run without a buffer growing.
        const Signal in = pulseVoice(1, kRate, 2.0, 180.0, 10.0);
        std::vector<float> o(512);
        float* op[1] = {o.data()};
        ScopedAllocProbe probe;
        size_t at = 0;
        for (int block = 0; block < 12; ++block)
        {
            const int frames = engine->InputFramesForNextBlock();
            if (at + static_cast<size_t>(frames) > in[0].size())
                at = 0;
            float* ip[1] = {const_cast<float*>(in[0].data()) + at};
            ASSERT_EQ(engine->ProcessBlock(ip, frames, op), kWarpOk) << block;
            at += static_cast<size_t>(frames);
        }
        EXPECT_GT(rmsOf(o, 0, o.size()), 0.01);
        // The most a block may bring stays that of the creation size, as the buffers do.
        EXPECT_GE(engine->SetOutputBlockSize(1), 0);
        EXPECT_EQ(engine->MaxInputFramesPerBlock(), most);
        float* whole[1] = {const_cast<float*>(in[0].data())};
        EXPECT_EQ(engine->ProcessBlock(whole, most, op), kWarpOk);
        EXPECT_EQ(probe.Allocations(), 0);
    }
}

// The caller's output blocks are as long as the block size given at creation: a larger block
// is refused (as in the other modes), so processing and draining never write past them.
TEST(Solo, ABlockAboveTheCreationSizeIsRefusedAndNeverWrittenPast)
{
    constexpr float kCanary = -12345.0f;
    constexpr int kMargin = 2048;
    const Signal in = pulseVoice(2, kRate, 1.0, 180.0, 10.0);
    for (int mode : {3, 4})
        for (int created : {1, 200, 1000})
            for (int asked : {created + 1, 1024, 1150})
            {
                SCOPED_TRACE(testing::Message()
                             << "mode " << mode << " created " << created << " asked " << asked);
                Solo engine(mode, 2, kRate, created);
                ASSERT_EQ(engine.result, kWarpOk);
                EXPECT_EQ(engine->SetOutputBlockSize(asked), -1);
                EXPECT_EQ(engine.solo()->OutputBlockSize(), created);
                float pitch = 1.3f;
                ASSERT_EQ(engine->SetStretchPitchQFactor(0.8f, pitch, false), kWarpOk);
                std::vector<std::vector<float>> out(
                    2, std::vector<float>(static_cast<size_t>(created + kMargin), kCanary));
                float* op[2] = {out[0].data(), out[1].data()};
                size_t at = 0;
                for (int block = 0; block < 6; ++block)
                {
                    const int frames = engine->InputFramesForNextBlock();
                    if (at + static_cast<size_t>(frames) > in[0].size())
                        at = 0;
                    ASSERT_LE(static_cast<size_t>(frames), in[0].size());
                    float* ip[2] = {const_cast<float*>(in[0].data()) + at,
                                    const_cast<float*>(in[1].data()) + at};
                    EXPECT_EQ(engine->ProcessBlock(ip, frames, op), kWarpOk);
                    at += static_cast<size_t>(frames);
                }
                for (int drains = 0; drains < 4 && engine->DrainOutput(op) >= 0; ++drains)
                    ;
                for (const auto& channel : out)
                    for (size_t i = static_cast<size_t>(created); i < channel.size(); ++i)
                        ASSERT_EQ(channel[i], kCanary) << "written past the block at " << i;
            }
}

// Modes 3 and 4 take any finite positive factor: the frame counts and positions that extreme
// ones give saturate instead of overflowing int (caught under UBSan), and blocks stay blocks.
TEST(Solo, ExtremeFactorsNeitherOverflowNorLeaveTheBlock)
{
    // Far outside the range: refused. The corners of the range: taken, and run.
    constexpr float kMax = std::numeric_limits<float>::max();
    const std::pair<float, float> refused[] = {{1e-30f, 1.0f}, {1.0f, 1e-30f},   {1e30f, 1.0f},
                                               {1.0f, 1e30f},  {1e-30f, 1e-30f}, {1e30f, 1e30f},
                                               {kMax, 1e-38f}, {1e-38f, kMax}};
    const float s0 = CWarpProV3If::minStretchFactor, s1 = CWarpProV3If::maxStretchFactor;
    const float p0 = CWarpProV3If::minPitchFactor, p1 = CWarpProV3If::maxPitchFactor;
    const std::pair<float, float> factors[] = {{s0, 1.0f}, {1.0f, p0}, {s1, 1.0f}, {1.0f, p1},
                                               {s0, p0},   {s1, p1},   {s1, p0},   {s0, p1}};
    const Signal in = pulseVoice(1, kRate, 1.0, 180.0, 10.0);
    for (int mode : {3, 4})
    {
        Solo refusing(mode, 1, kRate, 256);
        for (const auto& [stretch, pitch] : refused)
        {
            float p = pitch;
            EXPECT_EQ(refusing->SetStretchPitchQFactor(stretch, p, false), kWarpErrArgument)
                << stretch << " " << pitch;
        }
    }
    for (int mode : {3, 4})
        for (const auto& [stretch, pitch] : factors)
        {
            SCOPED_TRACE(testing::Message()
                         << "mode " << mode << " stretch " << stretch << " pitch " << pitch);
            Solo engine(mode, 1, kRate, 256);
            ASSERT_EQ(engine.result, kWarpOk);
            float p = pitch;
            ASSERT_EQ(engine->SetStretchPitchQFactor(stretch, p, false), kWarpOk);
            std::vector<float> o(256 + 64, -777.0f);
            float* op[1] = {o.data()};
            size_t at = 0;
            for (int block = 0; block < 8; ++block)
            {
                const int need = engine->InputFramesForNextBlock();
                ASSERT_GE(need, 0);
                ASSERT_LE(need, engine->MaxInputFramesPerBlock());
                if (at + static_cast<size_t>(need) > in[0].size())
                    at = 0;
                float* ip[1] = {const_cast<float*>(in[0].data()) + at};
                const int r = engine->ProcessBlock(ip, need, op);
                EXPECT_TRUE(r == kWarpOk || r == -1) << r;
                at += static_cast<size_t>(need);
            }
            for (int drains = 0; drains < 4 && engine->DrainOutput(op) >= 0; ++drains)
                ;
            engine->CurrentInputPosition();
            for (size_t i = 0; i < o.size(); ++i)
                ASSERT_TRUE(i < 256 ? std::isfinite(o[i]) : o[i] == -777.0f) << i;
        }
}

TEST(Solo, FactorChecksChangeNothingAndSettingFactorsBetweenBlocksIsAllowed)
{
    const Signal in = pulseVoice(1, kRate, 1.0, 196.0, 20.0);
    for (int mode : {3, 4})
    {
        const Signal reference = runSolo(mode, in, kRate, 1.5f, semitones(3.0f));
        Solo engine(mode);
        float pitch = semitones(3.0f);
        ASSERT_EQ(engine->SetStretchPitchQFactor(1.5f, pitch, true), kWarpOk);
        EXPECT_EQ(pitch, semitones(3.0f)) << "nothing is quantised";
        for (float bad : {kNaN, kInf, -kInf, 0.0f, -1.0f})
        {
            float p = 1.0f, s = bad;
            EXPECT_EQ(engine->SetStretchPitchQFactor(bad, p, true), kWarpErrArgument);
            p = bad;
            EXPECT_EQ(engine->SetStretchPitchQFactor(1.0f, p, false), kWarpErrArgument);
            EXPECT_EQ(engine->SetQuantizedStretchPitchFactor(s, 1.0f, true), kWarpErrArgument);
            s = 1.0f;
            EXPECT_EQ(engine->SetQuantizedStretchPitchFactor(s, bad, true), kWarpErrArgument);
        }
        const Signal out = driveTo(engine.instance, in, static_cast<long long>(in[0].size() * 1.5));
        EXPECT_EQ(out, reference) << "a refused factor changed the output, mode " << mode;

        // Factors may change after the need was asked for; the block still goes through, and a
        // combined factor below the minimum is not refused here.
        Solo changing(mode, 1, kRate, 1024, 0.5f);
        float s = 1.0f;
        ASSERT_EQ(changing->SetQuantizedStretchPitchFactor(s, 1.0f, true), kWarpOk);
        std::vector<float> o(1024);
        float* op[1] = {o.data()};
        size_t at = 0;
        for (int block = 0; block < 8; ++block)
        {
            const int need = changing->InputFramesForNextBlock();
            float stretch = block % 2 == 0 ? 0.3f : 1.7f;
            EXPECT_EQ(changing->SetQuantizedStretchPitchFactor(stretch, block % 3 == 0 ? 1.2f : 0.8f, true),
                      kWarpOk);
            if (at + static_cast<size_t>(need) > in[0].size())
                at = 0;
            ASSERT_LE(static_cast<size_t>(need), in[0].size());
            float* ip[1] = {const_cast<float*>(in[0].data()) + at};
            EXPECT_EQ(changing->ProcessBlock(ip, need, op), kWarpOk) << "mode " << mode << " block " << block;
            at += static_cast<size_t>(need);
        }
    }
}

// Stretch 0.5 to 2 and shifts of -5 to +6 semitones: the mean fundamental of the output
// within 1 cent of the input's times the written-back pitch, and no sample step beyond what
// the shifted voice itself has (a clicking grain boundary would jump).
TEST(Solo, ShiftsKeepThePitchToTheCentAndDoNotClick)
{
    const double f0 = 196.0;
    const Signal in = pulseVoice(1, kRate, 4.0, f0, 20.0);
    const double inF =
        pulseFrequency(in[0], static_cast<size_t>(0.5 * kRate), static_cast<size_t>(3.5 * kRate), f0, kRate);
    const double inStep = largestStep(in[0], 0, in[0].size());
    for (int mode : {3, 4})
        for (float stretch : {0.5f, 1.0f, 1.5f, 2.0f})
            for (float semis : {-5.0f, 0.0f, 3.0f, 6.0f})
            {
                float pitch = 0.0f;
                const Signal out = runSolo(mode, in, kRate, stretch, semitones(semis), &pitch);
                ASSERT_EQ(out[0].size(), static_cast<size_t>(std::ceil(in[0].size() * stretch)));
                const size_t from = static_cast<size_t>(0.5 * kRate * stretch);
                const size_t to = static_cast<size_t>(3.5 * kRate * stretch);
                const double outF = pulseFrequency(out[0], from, to, f0 * pitch, kRate);
                const double error = cents(outF / (inF * pitch));
                std::printf("mode %d stretch %.2f semitones %+.0f: %.2f cents, largest step %.4f\n", mode,
                            stretch, semis, error, largestStep(out[0], from, to));
                EXPECT_LE(std::fabs(error), 1.0)
                    << "mode " << mode << " stretch " << stretch << " semitones " << semis;
                // Mode 4 resamples its grains, which steepens them by the pitch factor.
                const double steepening = mode == 4 ? std::max(1.0f, pitch) : 1.0;
                EXPECT_LE(largestStep(out[0], from, to), 1.5 * inStep * steepening)
                    << "mode " << mode << " stretch " << stretch << " semitones " << semis;
            }
}

// A voice whose level steps every tenth of its length: each step lands at its stretched place.
TEST(Solo, LevelStepsLandAtTheirStretchedPlaces)
{
    const int tenth = 8820;
    Signal in = pulseVoice(1, kRate, 10.0 * tenth / kRate, 220.0, 15.0, 1.0);
    const double unit = rmsOf(in[0], 0, in[0].size()) * std::sqrt(2.0);
    for (int i = 0; i < 10 * tenth; ++i)
        in[0][static_cast<size_t>(i)] *= (i / tenth) % 2 != 0 ? 0.6f : 0.1f;
    for (int mode : {3, 4})
        for (float stretch : {0.5f, 1.0f, 2.0f})
            for (float semis : {-5.0f, 0.0f, 6.0f})
            {
                const Signal out = runSolo(mode, in, kRate, stretch, semitones(semis));
                std::vector<double> errors;
                for (int k = 1; k < 10; ++k)
                {
                    const double expected = stretch * k * tenth;
                    const bool rising = k % 2 == 1;
                    const long long half = static_cast<long long>(stretch * tenth / 2);
                    const double found =
                        fitStep(out[0], static_cast<long long>(expected) - half,
                                static_cast<long long>(expected) + half, (rising ? 0.1 : 0.6) * unit,
                                (rising ? 0.6 : 0.1) * unit, kRate);
                    errors.push_back(found - expected);
                    // A grain reaches a period (about 200 frames) and a fade either side of its
                    // mark; the stretch repeats or skips whole grains.
                    EXPECT_LE(std::fabs(found - expected), 600.0 * std::max(1.0f, stretch))
                        << "mode " << mode << " stretch " << stretch << " semitones " << semis << " step "
                        << k;
                }
                std::sort(errors.begin(), errors.end());
                std::printf("mode %d stretch %.1f semitones %+.0f: step errors %.0f .. %.0f, median %.0f\n",
                            mode, stretch, semis, errors.front(), errors.back(), errors[4]);
                EXPECT_LE(std::fabs(errors[4]), 300.0 * std::max(1.0f, stretch));
            }
}

TEST(Solo, TheDriversCallingPatternReachesTheStretchedLength)
{
    struct Case
    {
        int frames;
        float stretch, semis;
    };
    for (int mode : {3, 4})
        for (Case c : {Case{88200, 1.2f, 0.0f}, Case{500, 1.0f, 3.0f}, Case{44100, 0.5f, -5.0f},
                       Case{44100, 2.0f, 6.0f}, Case{30001, 0.8f, -5.0f}})
        {
            Solo engine(mode);
            float pitch = semitones(c.semis);
            ASSERT_EQ(engine->SetStretchPitchQFactor(c.stretch, pitch, true), kWarpOk);
            const long long target =
                static_cast<long long>(std::ceil(c.frames * static_cast<double>(c.stretch)));
            // A voice that stops a little before the end: the output must fall silent near there.
            Signal in = pulseVoice(1, kRate, c.frames / kRate, 180.0, 10.0);
            const int quiet = std::min(c.frames / 4, 4096);
            std::fill(in[0].end() - quiet, in[0].end(), 0.0f);
            const Signal out = driveTo(engine.instance, in, target);
            ASSERT_EQ(static_cast<long long>(out[0].size()), target) << "mode " << mode << " " << c.frames;
            const long long end = static_cast<long long>((c.frames - quiet) * static_cast<double>(c.stretch));
            if (c.frames > 8192)
            {
                EXPECT_GT(rmsOf(out[0], static_cast<size_t>(end - 2000), static_cast<size_t>(end - 1000)),
                          0.05)
                    << mode << " " << c.frames << " " << c.stretch;
                EXPECT_LT(rmsOf(out[0], static_cast<size_t>(end + 1000), static_cast<size_t>(target)), 0.005)
                    << mode << " " << c.frames << " " << c.stretch;
            }
        }
}

TEST(Solo, DrainReportsOnlyWhatItWroteAndEndsTheInput)
{
    const Signal in = pulseVoice(2, kRate, 0.5, 200.0, 10.0);
    for (int mode : {3, 4})
    {
        Solo engine(mode, 2);
        float pitch = 1.0f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f, pitch, true), kWarpOk);
        std::vector<float> a(1024 + 8), b(1024 + 8);
        float* op[2] = {a.data(), b.data()};
        const int need = engine->InputFramesForNextBlock();
        std::vector<float> i0(in[0].begin(), in[0].begin() + need), i1(in[1].begin(), in[1].begin() + need);
        float* ip[2] = {i0.data(), i1.data()};
        // Bad calls consume nothing.
        float* nullChannel[2] = {i0.data(), nullptr};
        EXPECT_EQ(engine->ProcessBlock(ip, -1, op), kWarpErrArgument);
        EXPECT_EQ(engine->ProcessBlock(nullChannel, need, op), kWarpErrArgument);
        EXPECT_EQ(engine->ProcessBlock(ip, need, nullptr), kWarpErrArgument);
        EXPECT_EQ(engine->ProcessBlock(ip, engine->MaxInputFramesPerBlock() + 1, op), kWarpErrArgument);
        ASSERT_EQ(engine->ProcessBlock(ip, need, op), kWarpOk);
        EXPECT_EQ(a, b) << "equal channels stay equal";
        EXPECT_EQ(engine->DrainOutput(nullptr), -1);
        int total = 0, calls = 0;
        for (;; ++calls)
        {
            std::fill(a.begin(), a.end(), kNaN);
            std::fill(b.begin(), b.end(), kNaN);
            const int n = engine->DrainOutput(op);
            ASSERT_LT(calls, 100) << "the drain must end";
            // Never more than a block; what was not produced is silence; nothing past the block.
            ASSERT_LE(n, 1024);
            for (int i = 0; i < 1024; ++i)
            {
                ASSERT_FALSE(std::isnan(a[static_cast<size_t>(i)]))
                    << "frame " << i << " of a drain left unwritten";
                if (i >= std::max(n, 0))
                {
                    ASSERT_EQ(a[static_cast<size_t>(i)], 0.0f);
                }
            }
            EXPECT_TRUE(std::isnan(a[1024]));
            if (n < 0)
                break;
            total += n;
        }
        EXPECT_GT(total, 0);
        EXPECT_EQ(engine->DrainOutput(op), -1) << "stays drained";
        EXPECT_EQ(engine->ProcessBlock(nullptr, 0, op), -1);
        EXPECT_EQ(engine->ProcessBlock(ip, need, op), kWarpErrState) << "no input after the end";

        // A reset starts a new stream: the same input gives the same first block, and the next
        // call without input announces the end again.
        std::vector<float> first(a.begin(), a.begin() + 1024);
        EXPECT_EQ(engine->ResetState(), 0);
        ASSERT_EQ(engine->SetStretchPitchQFactor(1.0f, pitch, true), kWarpOk);
        EXPECT_EQ(engine->InputFramesForNextBlock(), need);
        ASSERT_EQ(engine->ProcessBlock(ip, need, op), kWarpOk);
        Solo fresh(mode, 2);
        ASSERT_EQ(fresh->SetStretchPitchQFactor(1.0f, pitch, true), kWarpOk);
        std::vector<float> c(1024 + 8), d(1024 + 8);
        float* fp[2] = {c.data(), d.data()};
        ASSERT_EQ(fresh->InputFramesForNextBlock(), need);
        ASSERT_EQ(fresh->ProcessBlock(ip, need, fp), kWarpOk);
        EXPECT_TRUE(std::equal(a.begin(), a.begin() + 1024, c.begin()));
        EXPECT_GT(engine->DrainOutput(op), 0);
    }
}

TEST(Solo, BelowTheMinimumFactorOnlyTheDrainEndsAndItGivesWhatIsBuffered)
{
    // A stretch below the minimum factor given at creation outruns the input a block may bring
    // (the output runs short): a block may render nothing then, which is silence and 0, never
    // -1, since more input is coming. Only the drain ends the stream, after giving out every
    // frame that was waiting.
    struct Case
    {
        int mode;
        float stretch;
        int block;
    };
    const int frames = static_cast<int>(3 * kRate);
    std::vector<float> in(static_cast<size_t>(frames));
    for (int i = 0; i < frames; ++i)
        in[static_cast<size_t>(i)] =
            0.3f * static_cast<float>(std::sin(2 * kTestPi * 220.0 * i / kRate) +
                                      0.5 * std::sin(2 * kTestPi * 440.0 * i / kRate));
    for (const Case& c :
         {Case{3, 1.0f / 64.0f, 1024}, Case{3, 1.0f / 64.0f, 512}, Case{3, 1.0f / 32.0f, 1024},
          Case{4, 1.0f / 64.0f, 1024}, Case{4, 1.0f / 32.0f, 1024}})
    {
        SCOPED_TRACE(testing::Message()
                     << "mode " << c.mode << ", stretch " << c.stretch << ", block " << c.block);
        Solo engine(c.mode, 1, kRate, c.block, 0.1f);
        ASSERT_EQ(engine.result, kWarpOk);
        float pitch = 1.0f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(c.stretch, pitch, false), kWarpOk);
        std::vector<float> block(static_cast<size_t>(engine->MaxInputFramesPerBlock()));
        std::vector<float> out(static_cast<size_t>(c.block));
        float* ip[1] = {block.data()};
        float* op[1] = {out.data()};
        int ended = 0;
        for (int position = 0; position < frames;)
        {
            const int need = engine->InputFramesForNextBlock();
            for (int i = 0; i < need; ++i)
                block[static_cast<size_t>(i)] =
                    position + i < frames ? in[static_cast<size_t>(position + i)] : 0.0f;
            const int r = engine->ProcessBlock(ip, need, op);
            ASSERT_TRUE(r == kWarpOk || r == -1) << r;
            ended += r == -1 ? 1 : 0;
            position += need;
        }
        EXPECT_EQ(ended, 0) << "blocks that said the stream had ended";
        const int buffered = engine->BufferedOutputFrames();
        int drained = 0, calls = 0, n = 0;
        while ((n = engine->DrainOutput(op)) >= 0)
        {
            ASSERT_GT(n, 0);
            ASSERT_LT(++calls, 100) << "the drain must end";
            drained += n;
        }
        EXPECT_GE(drained, buffered);
        EXPECT_GT(drained, 0);
        EXPECT_EQ(engine->BufferedOutputFrames(), 0) << "nothing is left behind";
        EXPECT_EQ(engine->DrainOutput(op), -1);
    }
}

// Every rate from 8000 Hz (the tracker then up-samples to 11025 Hz) to 384000 Hz, mono and
// stereo: the stretched length is reached, the output is finite, stereo channels of a centred
// voice stay equal and the shift lands within 1 cent (at 8000 Hz a period of this voice is
// 41 frames, which the tracked analysis must keep on the pulses).
TEST(Solo, EveryRateInMonoAndStereo)
{
    for (int mode : {3, 4})
        for (float rate : {8000.0f, 22050.0f, 44100.0f, 96000.0f, 192000.0f, 384000.0f})
            for (int channels : {1, 2})
            {
                const Signal in = pulseVoice(channels, rate, 1.5, 196.0, 20.0);
                float pitch = 0.0f;
                const Signal out = runSolo(mode, in, rate, 1.25f, semitones(3.0f), &pitch);
                const size_t target = static_cast<size_t>(std::ceil(in[0].size() * 1.25));
                ASSERT_EQ(out[0].size(), target) << mode << " " << rate << " " << channels;
                for (const auto& ch : out)
                    for (float v : ch)
                        ASSERT_TRUE(std::isfinite(v));
                if (channels == 2)
                {
                    EXPECT_EQ(out[0], out[1]) << mode << " " << rate;
                }
                const double inF = pulseFrequency(in[0], static_cast<size_t>(0.3 * rate),
                                                  static_cast<size_t>(1.3 * rate), 196.0, rate);
                const double outF =
                    pulseFrequency(out[0], static_cast<size_t>(0.3 * rate * 1.25),
                                   static_cast<size_t>(1.3 * rate * 1.25), 196.0 * pitch, rate);
                std::printf("mode %d rate %.0f channels %d: %.2f cents\n", mode, rate, channels,
                            cents(outF / (inF * pitch)));
                EXPECT_LE(std::fabs(cents(outF / (inF * pitch))), 1.0)
                    << mode << " " << rate << " " << channels;
            }
}

// Mode 3 with voices of 100 to 400 Hz at the low rates, where their periods are 20 to 441
// frames and rarely whole: marks that drift against the waveform, or grains spaced by the
// whole-frame distance of the marks a shift happens to repeat or skip, move the pitch by
// cents and make the level swell and sink as the grains slide along the period. Each shift
// keeps the mean fundamental within 1 cent and the level of every 50 ms within 20 % of the
// loudest (the voice itself is steady).
TEST(Solo, ShiftedVoicesKeepPitchAndLevelAtLowRatesAndShortPeriods)
{
    struct Shift
    {
        float stretch, semis;
    };
    for (float rate : {8000.0f, 11025.0f, 22050.0f, 44100.0f})
        for (double f0 : {100.0, 196.0, 311.0, 400.0})
        {
            const Signal in = pulseVoice(1, rate, 2.0, f0, 20.0);
            const double inF = pulseFrequency(in[0], static_cast<size_t>(0.3 * rate),
                                              static_cast<size_t>(1.8 * rate), f0, rate);
            for (Shift s : {Shift{1.0f, -5.0f}, Shift{1.25f, 3.0f}, Shift{1.0f, 6.0f}, Shift{0.8f, 12.0f}})
            {
                float pitch = 0.0f;
                const Signal out = runSolo(3, in, rate, s.stretch, semitones(s.semis), &pitch);
                const size_t from = static_cast<size_t>(0.3 * rate * s.stretch);
                const size_t to = static_cast<size_t>(1.8 * rate * s.stretch);
                const double error =
                    cents(pulseFrequency(out[0], from, to, f0 * pitch, rate) / (inF * pitch));
                const size_t window = static_cast<size_t>(0.05 * rate);
                double quietest = 1e9, loudest = 0.0;
                for (size_t at = from; at + window <= to; at += window)
                {
                    const double level = rmsOf(out[0], at, at + window);
                    quietest = std::min(quietest, level);
                    loudest = std::max(loudest, level);
                }
                std::printf("rate %.0f f0 %.0f stretch %.2f semitones %+.0f: %.2f cents, level %.2f\n", rate,
                            f0, s.stretch, s.semis, error, quietest / loudest);
                EXPECT_LE(std::fabs(error), 1.0) << rate << " Hz, voice " << f0 << " Hz, stretch "
                                                 << s.stretch << ", " << s.semis << " semitones";
                EXPECT_GE(quietest, 0.8 * loudest) << rate << " Hz, voice " << f0 << " Hz, stretch "
                                                   << s.stretch << ", " << s.semis << " semitones";
            }
        }
}

TEST(Solo, NothingIsAllocatedWhileProcessingAndTheMarkListStaysShort)
{
    const Signal in = pulseVoice(2, kRate, 6.0, 150.0, 30.0);
    for (int mode : {3, 4})
    {
        Solo engine(mode, 2);
        ASSERT_EQ(engine.result, kWarpOk);
        ScopedAllocProbe probe;
        std::vector<float> o0(1024), o1(1024);
        float* out[2] = {o0.data(), o1.data()};
        size_t at = 0;
        for (float stretch : {1.0f, 1.7f, 0.6f, 2.0f, 0.5f})
        {
            float pitch = semitones(stretch > 1.0f ? -5.0f : 6.0f);
            ASSERT_EQ(engine->SetStretchPitchQFactor(stretch, pitch, true), kWarpOk);
            for (int block = 0; block < 60; ++block)
            {
                const int need = engine->InputFramesForNextBlock();
                if (at + static_cast<size_t>(need) > in[0].size())
                    at = 0;
                float* ip[2] = {const_cast<float*>(in[0].data() + at), const_cast<float*>(in[1].data() + at)};
                ASSERT_EQ(engine->ProcessBlock(ip, need, out), kWarpOk);
                at += static_cast<size_t>(need);
                EXPECT_LE(engine.solo()->PitchMarks()->GetMarkCount(), 1024 + 512);
            }
        }
        for (int guard = 0; guard < 1000 && engine->DrainOutput(out) > 0; ++guard)
        {
        }
        engine->ResetState();
        EXPECT_EQ(probe.Allocations(), 0) << "mode " << mode;
        EXPECT_EQ(static_cast<CPitchMarks*>(engine.solo()->PitchMarks())->Capacity(), 2048);
    }
}

// A slow hum under a short period, stretched to a fifth and shifted down: the tracked analysis
// reads five times a block's input and places a mark every 380 Hz period, well over a hundred a
// block. The front end must drop every mark the synthesis has passed, however many a block
// brought, or the list outgrows its reserve and grows on the audio thread. Mode 4 (fewer marks)
// runs the same stream.
TEST(Solo, ALongStreamOfShortPeriodsAtASmallStretchKeepsTheMarkListInItsReserve)
{
    constexpr float rate = 8000.0f;
    constexpr int blocks = 400, warmUp = 8;
    for (int mode : {3, 4})
    {
        Solo engine(mode, 1, rate);
        ASSERT_EQ(engine.result, kWarpOk);
        float pitch = 0.6f;
        ASSERT_EQ(engine->SetStretchPitchQFactor(0.2f, pitch, true), kWarpOk);
        auto* marks = static_cast<CPitchMarks*>(engine.solo()->PitchMarks());
        WanderingHum hum(rate);
        std::vector<float> input(static_cast<size_t>(engine->MaxInputFramesPerBlock()));
        std::vector<float> output(1024);
        float* ip[1] = {input.data()};
        float* op[1] = {output.data()};
        ScopedAllocProbe probe;
        int allocationsAfterWarmUp = 0;
        double quietestBlock = 1e9, peak = 0.0;
        for (int block = 0; block < blocks; ++block)
        {
            const int need = engine->InputFramesForNextBlock();
            hum.fill(input.data(), need);
            ASSERT_EQ(engine->ProcessBlock(ip, need, op), kWarpOk) << "mode " << mode << ", block " << block;
            ASSERT_LE(marks->GetMarkCount(), 2048) << "mode " << mode << ", block " << block;
            if (block == warmUp)
                allocationsAfterWarmUp = probe.Allocations();
            for (float v : output)
                ASSERT_TRUE(std::isfinite(v)) << "mode " << mode << ", block " << block;
            if (block >= warmUp)
            {
                quietestBlock = std::min(quietestBlock, rmsOf(output, 0, output.size()));
                for (float v : output)
                    peak = std::max(peak, static_cast<double>(std::fabs(v)));
            }
        }
        EXPECT_EQ(probe.Allocations(), allocationsAfterWarmUp) << "mode " << mode;
        EXPECT_EQ(marks->Capacity(), 2048) << "mode " << mode;
        EXPECT_GT(quietestBlock, 0.05) << "mode " << mode;
        EXPECT_LT(peak, 1.0) << "mode " << mode;
    }
}

// Dropping the marks the synthesis reports as passed after every call changes nothing it
// makes: shifted plain grains read the distances of two marks behind their own (the span that
// spaces them) and must still find them. On marks of a period that is not whole (their
// distances alternate, so the span matters) and with resampling grains and pitch 1.
TEST(SoloSynthesis, DroppingThePassedMarksLeavesTheOutputBitForBit)
{
    const int hop = 256, lead = 4 * hop;
    const PulsesOffTheFrames pulses(27.5625, 60000);
    const auto& x = pulses.x;
    const auto& markFrames = pulses.markFrames;
    struct Case
    {
        float semitones;
        int plain;
    };
    for (Case c : {Case{-5.0f, 1}, Case{3.0f, 1}, Case{6.0f, 1}, Case{6.0f, 0}, Case{0.0f, 1}})
    {
        const float pitch = semitones(c.semitones);
        const auto whole = synthesiseOverMarks(x, markFrames, pitch, c.plain, hop, lead);
        int marksLeft = -1;
        const auto dropped = synthesiseOverMarks(x, markFrames, pitch, c.plain, hop, lead, &marksLeft);
        ASSERT_FALSE(whole.empty());
        ASSERT_EQ(dropped.size(), whole.size());
        EXPECT_LT(marksLeft, 200) << c.semitones << " semitones, plain " << c.plain;
        for (size_t i = 0; i < whole.size(); ++i)
            ASSERT_EQ(dropped[i], whole[i])
                << c.semitones << " semitones, plain " << c.plain << ", frame " << i;
    }
}

// The synthesis the SOLO modes share, on marks exactly one period of a pulse train apart: a grain
// advances the output by period / pitch in whole frames, and the rounding remainder goes on to
// the next grain, so every output period is within a frame of period / pitch and their mean is
// exact (rounding each alone would give 71 for 100 / 2^(6/12) = 70.71, 7 cents flat). Plain
// grains (mode 3) and resampling grains (mode 4) alike; at pitch 1 nothing is carried and the
// output is the input itself.
TEST(SoloSynthesis, GrainSpacingCarriesItsRoundingSoTheShiftedPitchIsExact)
{
    const int period = 100, hop = 256, lead = 2 * period;
    std::vector<float> x(80000, 0.0f);
    for (size_t i = period; i + 1 < x.size(); i += period)
    {
        x[i] = 0.5f; // a three-frame pulse on every mark, as the analysis places them on a voice
        x[i - 1] = x[i + 1] = 0.25f;
    }
    struct Case
    {
        float semitones;
        int plain;
    };
    for (Case c :
         {Case{6.0f, 1}, Case{6.0f, 0}, Case{-5.0f, 1}, Case{-5.0f, 0}, Case{3.0f, 1}, Case{0.0f, 1}})
    {
        const float pitch = semitones(c.semitones);
        std::vector<int> markFrames;
        for (int k = 0; k * period < static_cast<int>(x.size()); ++k)
            markFrames.push_back(k * period);
        const auto y = synthesiseOverMarks(x, markFrames, pitch, c.plain, hop, lead);
        ASSERT_FALSE(y.empty());

        const double expected = kRate * pitch / period;
        const size_t from = 4000, to = y.size() - 4000;
        const double f = pulseFrequency(y, from, to, expected, kRate);
        EXPECT_LE(std::fabs(cents(f / expected)), 0.05)
            << c.semitones << " semitones, plain " << c.plain << ": " << cents(f / expected) << " cents";
        if (c.plain == 0)
            continue; // resampled pulses peak between frames
        // Plain grains copy the pulses whole: each output period is the carried, rounded advance.
        std::vector<size_t> peaks;
        for (size_t i = from; i < to; ++i)
            if (y[i] > 0.4f)
                peaks.push_back(i);
        ASSERT_GT(peaks.size(), 500u);
        for (size_t k = 1; k < peaks.size(); ++k)
        {
            const double d = static_cast<double>(peaks[k] - peaks[k - 1]);
            ASSERT_LT(std::fabs(d - period / pitch), 1.0) << c.semitones << " semitones, at " << peaks[k];
        }
        if (c.semitones == 0.0f)
        {
            for (size_t i = from; i < to; ++i)
                ASSERT_EQ(y[i], x[i]) << "pitch 1 rebuilds the input, frame " << i;
        }
    }
}

// Marks one period apart on whole frames around a period that is not whole (27.5625 frames:
// distances of 27 and 28 in a pattern that repeats every 16 marks). The marks a shift repeats
// or skips are not a fair sample of the two distances, so plain grains spaced by their own
// distance would move the pitch by up to 2.5 cents; spaced by the mean distance around them
// the output keeps the true period over the pitch. Resampling grains (mode 4, whose marks lie
// whole numbers of periods apart) and pitch 1 keep each mark's own distance.
TEST(SoloSynthesis, ShiftedPlainGrainsFollowTheTruePeriodOfWholeFrameMarks)
{
    const double period = 27.5625;
    const int hop = 256, lead = 4 * hop;
    const PulsesOffTheFrames pulses(period, 60000);
    for (float semis : {-5.0f, 3.0f, 6.0f})
    {
        const float pitch = semitones(semis);
        const auto y = synthesiseOverMarks(pulses.x, pulses.markFrames, pitch, 1, hop, lead);
        ASSERT_FALSE(y.empty());
        const double expected = kRate * pitch / period;
        const double f = pulseFrequency(y, 4000, y.size() - 4000, expected, kRate);
        EXPECT_LE(std::fabs(cents(f / expected)), 0.4)
            << semis << " semitones: " << cents(f / expected) << " cents";
    }
}
