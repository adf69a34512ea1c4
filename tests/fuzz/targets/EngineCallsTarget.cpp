#include "CWarpProV3If.h"
#include "FuzzTargets.h"
#include "WarpEffV3Core.h"
#include "WarpProCore.h"
#include "WarpProV3.h"
#include "WarpV3Direct.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

namespace
{
// Exact factors: four bytes, the float's bits (little-endian), for sequences that need factors
// no pick below can give.
float exactFactorFrom(tls::fuzz::InputReader& in)
{
    const uint32_t low = in.u16();
    const uint32_t bits = low | (in.u16() << 16);
    float f;
    std::memcpy(&f, &bits, sizeof f);
    return f;
}

float factorFrom(tls::fuzz::InputReader& in, bool exact = false)
{
    if (exact)
        return exactFactorFrom(in);
    static const float special[] = {1.0f,
                                    0.5f,
                                    2.0f,
                                    0.0f,
                                    -1.0f,
                                    std::numeric_limits<float>::quiet_NaN(),
                                    std::numeric_limits<float>::infinity(),
                                    1.0e-30f,
                                    1.0e30f,
                                    8.0f,
                                    0.25f,
                                    33.0f,
                                    1.5f,
                                    0.9999f,
                                    4.0f,
                                    3.2f};
    // Factors that once got through a setter (a pitch that wrapped a read index, one that made
    // a grain filter step of 0, subnormal and huge stretches), and the edges of the range.
    static const float extreme[] = {2.15e9f,
                                    2.147e9f,
                                    1.0e5f,
                                    1.0e4f,
                                    4.0e-43f,
                                    1.0e-4f,
                                    1.0e-9f,
                                    -9.49f,
                                    std::numeric_limits<float>::max(),
                                    CWarpProV3If::maxStretchFactor,
                                    CWarpProV3If::minStretchFactor,
                                    CWarpProV3If::maxPitchFactor,
                                    CWarpProV3If::minPitchFactor,
                                    64.01f,
                                    0.0156f,
                                    65537.0f};
    const auto pick = in.byte();
    if (pick < 64)
        return special[pick & 15];
    if (pick < 80)
        return extreme[pick & 15];
    return 0.2f + (float)in.u16() / 65535.0f * 5.0f; // a plausible factor
}

// Frames per channel, grown on demand (the harness may allocate; the engine may not).
struct Planar
{
    std::vector<std::vector<float>> data;
    std::vector<float*> ptrs;
    Planar(int channels, int frames, float fill) : data((size_t)channels), ptrs((size_t)channels)
    {
        for (auto& channel : data)
            channel.assign((size_t)frames, fill);
        point();
    }
    void point()
    {
        for (size_t c = 0; c < data.size(); ++c)
            ptrs[c] = data[c].data();
    }
    float** at(int frames)
    {
        if ((size_t)frames > data[0].size())
        {
            for (size_t c = 0; c < data.size(); ++c)
            {
                const size_t was = data[c].size();
                data[c].resize((size_t)frames);
                for (size_t i = was; i < data[c].size(); ++i)
                    data[c][i] = 0.5f * std::sin(0.01f * (float)i * (float)(c + 1));
            }
            point();
        }
        return ptrs.data();
    }
};

// The frame-level driver of the vocoder modes on its own, with the calls the block layer never
// makes: segment starts from a lead-in and fits to a target length.
int directCalls(tls::fuzz::InputReader& in)
{
    using tls::fuzz::fuzzFailure;
    static const float rates[] = {44100.0f, 8000.0f, 48000.0f, 96000.0f};
    static const float minimums[] = {0.1f, 0.5f, 1.0f, 1.0f / 64.0f, 2.0f, 0.01f, 1000.0f, 0.25f};
    const int kind = (int)(in.byte() % 3);
    const int channels = 1 + (int)(in.byte() % 2);
    const float rate = rates[in.byte() & 3];
    const float minimum = minimums[in.byte() & 7];
    CWarpCoreBase* core = nullptr;
    if (kind == 0)
        core = new CWarpEffV3Core(channels, rate, minimum);
    else if (kind == 1)
        core = new CWarpEffV3mobileCore(channels, rate, minimum);
    else
        core = new CWarpProCore(channels, rate, minimum);
    // What the factory would refuse.
    if ((float)core->GetAnalysisHop() * minimum < 1.0f)
    {
        delete core;
        return 0;
    }
    CWarpV3Direct driver(core, channels); // owns the core
    bool made = false;
    try
    {
        made = driver.PlannedBytes() <= kMaxInstanceBytes && driver.Initialise() == 0;
    }
    catch (...) // what the factory turns into 1000001
    {
    }
    if (!made)
        return 0;

    const int fft = core->GetFftSize();
    const int outputFrames = std::max({driver.InitialInputFrames(), 2 * fft, core->MaxHopOutputFrames() + 4});
    constexpr float canary = -12345.0f;
    constexpr int margin = 1024;
    Planar input(channels, 4096, 0.25f);
    Planar output(channels, outputFrames + margin, canary);
    auto checkMargins = [&]
    {
        for (const auto& channel : output.data)
            for (int i = outputFrames; i < outputFrames + margin; ++i)
                if (channel[(size_t)i] != canary)
                    fuzzFailure("the driver wrote past its output room");
    };
    constexpr int plausibleFrames = 1 << 22;
    bool started = false, drained = false;
    for (int step = 0; step < 48 && !in.empty(); ++step)
    {
        switch (in.byte() % 10)
        {
            case 0:
            {
                const float stretch = factorFrom(in);
                float pitch = factorFrom(in);
                driver.SetStretchPitchQFactor(stretch, &pitch, (in.byte() & 1) != 0);
                break;
            }
            case 1:
            {
                float stretch = factorFrom(in);
                const float pitch = factorFrom(in);
                driver.SetQuantizedStretchPitchFactor(&stretch, pitch, (in.byte() & 1) != 0);
                break;
            }
            case 2:
            {
                const int frames = (int)(in.u16() % 16384);
                const int mode = (int)(in.byte() % 3);
                // A fresh driver starts here even when the lead-in gives no frames.
                if (!started)
                    driver.BeginSegment(input.at(frames), frames, output.ptrs.data(), mode);
                started = true;
                checkMargins();
                break;
            }
            case 3:
            {
                const int frames = driver.InitialInputFrames();
                if (frames < 0 || frames > plausibleFrames)
                    fuzzFailure("implausible InitialInputFrames");
                if (!started)
                    driver.ProcessFirstBlock(input.at(frames), frames, output.ptrs.data());
                started = true;
                checkMargins();
                break;
            }
            case 4:
            case 5:
            {
                const int frames = driver.NextHopInputFrames();
                if (frames < 0 || frames > plausibleFrames)
                    fuzzFailure("implausible NextHopInputFrames");
                if (started && !drained)
                    driver.ProcessHop(input.at(frames), frames, output.ptrs.data());
                checkMargins();
                break;
            }
            case 6:
            {
                int inputAt = 0, outputAt = 0;
                driver.GetPositions(&inputAt, &outputAt);
                const long long inputEnd = (long long)inputAt + (long long)in.u16() * 8;
                const long long outputEnd = (long long)outputAt + (long long)in.u16() * 8;
                float pitch = factorFrom(in);
                driver.FitToTargetLength((int)std::min<long long>(inputEnd, 1 << 30),
                                         (int)std::min<long long>(outputEnd, 1 << 30), &pitch,
                                         (in.byte() & 1) != 0);
                break;
            }
            case 7:
                for (int i = 0; i < 4 && driver.DrainOneStep(output.ptrs.data()) >= 0; ++i)
                    checkMargins();
                checkMargins();
                drained = true;
                break;
            case 8:
                driver.ResetState();
                started = drained = false;
                break;
            default:
            {
                driver.CurrentInputPosition();
                driver.IsCoreTransitionDone();
                const bool first = (in.byte() & 1) != 0;
                driver.SetCoreModeFlags(first, (in.byte() & 1) != 0);
                break;
            }
        }
    }
    return 0;
}
} // namespace

int tls::fuzz::engineCalls(const uint8_t* data, size_t size)
{
    InputReader in(data, size);
    // A first word from 0xFF00 up drives the frame-level driver instead of an instance.
    if (size >= 2 && data[1] == 0xFF)
    {
        in.skip(2);
        return directCalls(in);
    }
    // One from 0xFE00 up drives an instance with every factor given exactly.
    const bool exact = size >= 2 && data[1] == 0xFE;
    if (exact)
        in.skip(2);
    static const float rates[] = {44100.0f, 48000.0f, 8000.0f,  384000.0f,
                                  7999.0f,  96000.0f, 22050.0f, std::numeric_limits<float>::quiet_NaN()};
    const int maxBlock = (int)(in.u16() % 1100);
    const int channels = (int)(in.byte() % 5); // 0 is refused; more would only cost time
    const float rate = rates[in.byte() & 7];
    const int mode = (int)(in.byte() % 6);
    const float minimumFactor = factorFrom(in, exact);

    CWarpProV3If* raw = nullptr;
    const int created = CWarpProV3If::CreateInstance(&raw, maxBlock, channels, rate, mode, minimumFactor);
    if ((created == 0) != (raw != nullptr))
        fuzzFailure("CreateInstance result and instance disagree");
    if (raw == nullptr)
        return 0;
    std::unique_ptr<CWarpProV3If, int (*)(CWarpProV3If*)> engine(raw, &CWarpProV3If::DestroyInstance);

    // Input room for the largest block; the first block of a stream needs its start-up too
    // (about six million frames at the smallest minimum factors the memory budget allows).
    constexpr int plausibleFrames = 1 << 23;
    const int largest = engine->MaxInputFramesPerBlock();
    if (largest <= 0 || largest > plausibleFrames)
        fuzzFailure("implausible MaxInputFramesPerBlock");
    const int capacity = largest + 64;
    std::vector<std::vector<float>> inputs((size_t)channels, std::vector<float>((size_t)capacity));
    // Output blocks with a marked margin behind them: an engine writing past its block is
    // caught here even without a sanitizer.
    constexpr float canary = -12345.0f;
    constexpr int margin = 2048;
    std::vector<std::vector<float>> outputs((size_t)channels,
                                            std::vector<float>((size_t)(maxBlock + margin), canary));
    auto checkMargins = [&]
    {
        for (const auto& channel : outputs)
            for (int i = maxBlock; i < maxBlock + margin; ++i)
                if (channel[(size_t)i] != canary)
                    fuzzFailure("the engine wrote past its output block");
    };
    std::vector<float*> in_(channels), out_(channels);
    for (int c = 0; c < channels; ++c)
    {
        for (int i = 0; i < capacity; ++i)
            inputs[(size_t)c][(size_t)i] = 0.5f * std::sin(0.01f * (float)i * (float)(c + 1));
        in_[(size_t)c] = inputs[(size_t)c].data();
        out_[(size_t)c] = outputs[(size_t)c].data();
    }

    int needed = -1;
    long long fed = 0; // input frames since the stream started
    int blockFrames = maxBlock;
    bool lastWasDrain = false;
    for (int step = 0; step < 48 && !in.empty(); ++step)
    {
        const int kind = in.byte() % 14;
        lastWasDrain = kind == 10;
        switch (kind)
        {
            case 0:
            case 1:
            case 2:
                needed = engine->InputFramesForNextBlock();
                if (needed < 0 || needed > plausibleFrames)
                    fuzzFailure("implausible InputFramesForNextBlock");
                if (needed > largest)
                    fuzzFailure("InputFramesForNextBlock above MaxInputFramesPerBlock");
                break;
            case 3:
            case 4:
            case 5:
            {
                // Usually what was asked for; sometimes more, less, or a bad sample.
                int frames = needed < 0 ? (int)(in.byte()) : needed;
                const auto twist = in.byte();
                if (twist < 32)
                    frames += twist % 16;
                else if (twist < 48)
                    frames -= twist % 4;
                frames = std::max(0, frames);
                if ((size_t)frames > inputs[0].size())
                {
                    // Room for what the engine asked (the harness may allocate; the engine may not).
                    for (auto& channel : inputs)
                        channel.resize((size_t)frames + 64, 0.25f);
                    for (int c = 0; c < channels; ++c)
                        in_[(size_t)c] = inputs[(size_t)c].data();
                }
                if (twist == 255 && channels > 0 && frames > 0)
                    inputs[0][(size_t)(frames / 2)] = std::numeric_limits<float>::quiet_NaN();
                const int result = engine->ProcessBlock(in_.data(), frames, out_.data());
                if (result == 0)
                    fed += frames;
                // The frames asked are taken whatever changed since they were asked (modes 0 to 2).
                if (result == (int)CWarpProV3If::Result::errArgument && needed >= 0 && frames == needed &&
                    mode != 3 && mode != 4)
                    fuzzFailure("a block with the frames asked was refused");
                checkMargins();
                needed = -1;
                break;
            }
            case 6:
            {
                // Read in order (argument order is unspecified): stretch, pitch, smooth.
                float stretch = factorFrom(in, exact);
                const float pitch = factorFrom(in, exact);
                engine->SetQuantizedStretchPitchFactor(stretch, pitch, (in.byte() & 1) != 0);
                break;
            }
            case 7:
            {
                const float stretch = factorFrom(in, exact);
                float pitch = factorFrom(in, exact);
                engine->SetStretchPitchQFactor(stretch, pitch, (in.byte() & 1) != 0);
                break;
            }
            case 8:
                engine->SetEnvelopeShiftFactor(factorFrom(in, exact));
                engine->SetEnvelopeOrder((int)(in.byte()) - 16);
                break;
            case 9:
                engine->ResetState();
                needed = -1;
                fed = 0;
                break;
            case 10:
                for (int i = 0; i < 4 && engine->DrainOutput(out_.data()) >= 0; ++i)
                    checkMargins();
                break;
            case 11:
            {
                const int frames = (int)(in.u16() % 1200) - 50;
                if (engine->SetOutputBlockSize(frames) >= 0)
                    blockFrames = frames;
                needed = -1;
                break;
            }
            case 12:
            {
                engine->SetIndependentChannels((in.byte() & 1) != 0);
                const bool first = (in.byte() & 1) != 0;
                engine->SetCoreModeFlags(first, (in.byte() & 1) != 0);
                break;
            }
            default:
            {
                // Within the input fed, give or take the start-up and a few analysis frames.
                const long long position = engine->CurrentInputPosition();
                if (position > fed + (1 << 20) || position < -(1 << 20))
                    fuzzFailure("implausible CurrentInputPosition");
                engine->BufferedOutputFrames();
                break;
            }
        }
    }
    // An input that ends on a drain drains to the end: at most the input fed (and some
    // start-up) at the largest stretch is left, so the drain must end within that many blocks.
    const long long mostCalls =
        (fed + 65536) * (long long)CWarpProV3If::maxStretchFactor / blockFrames + 1000;
    if (lastWasDrain && mostCalls <= 50000)
    {
        long long calls = 0;
        while (engine->DrainOutput(out_.data()) >= 0)
        {
            checkMargins();
            if (++calls > mostCalls)
                fuzzFailure("the drain does not end");
        }
    }
    return 0;
}
