#include "CWarpProV3If.h"
#include "FuzzTargets.h"

#include <cmath>
#include <limits>
#include <memory>
#include <vector>

namespace
{
float factorFrom(tls::fuzz::InputReader& in)
{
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
    const auto pick = in.byte();
    if (pick < 64)
        return special[pick & 15];
    return 0.2f + (float)in.u16() / 65535.0f * 5.0f; // a plausible factor
}
} // namespace

int tls::fuzz::engineCalls(const uint8_t* data, size_t size)
{
    InputReader in(data, size);
    static const float rates[] = {44100.0f, 48000.0f, 8000.0f,  384000.0f,
                                  7999.0f,  96000.0f, 22050.0f, std::numeric_limits<float>::quiet_NaN()};
    const int maxBlock = (int)(in.u16() % 1100);
    const int channels = (int)(in.byte() % 5); // 0 is refused; more would only cost time
    const float rate = rates[in.byte() & 7];
    const int mode = (int)(in.byte() % 6);
    const float minimumFactor = factorFrom(in);

    CWarpProV3If* raw = nullptr;
    const int created = CWarpProV3If::CreateInstance(&raw, maxBlock, channels, rate, mode, minimumFactor);
    if ((created == 0) != (raw != nullptr))
        fuzzFailure("CreateInstance result and instance disagree");
    if (raw == nullptr)
        return 0;
    std::unique_ptr<CWarpProV3If, int (*)(CWarpProV3If*)> engine(raw, &CWarpProV3If::DestroyInstance);

    // Input room for the largest block; the first block of a stream needs its start-up too.
    constexpr int plausibleFrames = 1 << 22;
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
    for (int step = 0; step < 48 && !in.empty(); ++step)
    {
        switch (in.byte() % 14)
        {
            case 0:
            case 1:
            case 2:
                needed = engine->InputFramesForNextBlock();
                if (needed < 0 || needed > plausibleFrames)
                    fuzzFailure("implausible InputFramesForNextBlock");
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
                engine->ProcessBlock(in_.data(), frames, out_.data());
                checkMargins();
                needed = -1;
                break;
            }
            case 6:
            {
                float stretch = factorFrom(in);
                engine->SetQuantizedStretchPitchFactor(stretch, factorFrom(in), (in.byte() & 1) != 0);
                break;
            }
            case 7:
            {
                const float stretch = factorFrom(in);
                float pitch = factorFrom(in);
                engine->SetStretchPitchQFactor(stretch, pitch, (in.byte() & 1) != 0);
                break;
            }
            case 8:
                engine->SetEnvelopeShiftFactor(factorFrom(in));
                engine->SetEnvelopeOrder((int)(in.byte()) - 16);
                break;
            case 9:
                engine->ResetState();
                needed = -1;
                break;
            case 10:
                for (int i = 0; i < 4 && engine->DrainOutput(out_.data()) >= 0; ++i)
                    checkMargins();
                break;
            case 11:
            {
                engine->SetOutputBlockSize((int)(in.u16() % 1200) - 50);
                needed = -1;
                break;
            }
            case 12:
                engine->SetIndependentChannels((in.byte() & 1) != 0);
                engine->SetCoreModeFlags((in.byte() & 1) != 0, (in.byte() & 1) != 0);
                break;
            default:
                engine->CurrentInputPosition();
                engine->BufferedOutputFrames();
                break;
        }
    }
    return 0;
}
