/*
 * Time-stretches and pitch-shifts a whole audio buffer offline through the CWarpProV3If engine.
 * stretchBuffer binds the real engine's create and destroy calls once and hands them to
 * stretchBufferWith, which does the rest in order: it checks the tempos, clamps shift and stretch,
 * sizes a whole-block output, feeds the input block by block, drains the tail and trims the result
 * to the wanted length. An EngineGuard ties the engine instance to the call so every return
 * releases it, and nullptr signals a refusal, an engine failure or an abort.
 */
#include "QloStretchDriver.h"

#include "CWarpProV3If.h"

#include <cmath>
#include <limits>
#include <vector>

QloStretchEngineOps QloStretchEngineOps::real()
{
    return {[](CWarpProV3If** instance, int maxBlockFrames, int channels, float sampleRate, int mode,
               float minimumFactor) {
                return CWarpProV3If::CreateInstance(instance, maxBlockFrames, channels, sampleRate, mode,
                                                    minimumFactor);
            },
            [](CWarpProV3If* instance) { CWarpProV3If::DestroyInstance(instance); }};
}

std::unique_ptr<juce::AudioBuffer<float>> stretchBuffer(const juce::AudioBuffer<float>& buffer,
                                                        double sampleRate, double sourceBpm, double targetBpm,
                                                        double semitones,
                                                        const std::function<bool()>& shouldAbort)
{
    // Built on first use and shared by every later call.
    static const auto engine = QloStretchEngineOps::real();
    return stretchBufferWith(engine, QloStretch::engineMode, buffer, sampleRate, sourceBpm, targetBpm,
                             semitones, shouldAbort);
}

namespace
{
bool tempoInRange(double bpm)
{
    // Both bounds are exclusive, so 20 and 500 bpm are themselves refused.
    return bpm > 20.0 && bpm < 500.0;
}

// Releases the instance on every path out of the driver.
struct EngineGuard
{
    // A reference, so the ops object must outlive the guard.
    const QloStretchEngineOps& ops;
    CWarpProV3If* instance = nullptr;
    ~EngineGuard()
    {
        if (instance != nullptr)
            ops.destroy(instance);
    }
};
} // namespace

std::unique_ptr<juce::AudioBuffer<float>>
stretchBufferWith(const QloStretchEngineOps& ops, CWarpProV3If::Mode mode,
                  const juce::AudioBuffer<float>& buffer, double sampleRate, double sourceBpm,
                  double targetBpm, double semitones, const std::function<bool()>& shouldAbort)
{
    using namespace QloStretch;
    if (!tempoInRange(sourceBpm) || !tempoInRange(targetBpm))
    {
        juce::Logger::writeToLog("Restretch bpms out of range.");
        return nullptr;
    }

    const int channels = buffer.getNumChannels();
    const int inputLength = buffer.getNumSamples();
    // The service supplies the shift and the host the tempo: bound both to what a preview can
    // sensibly ask and the engine takes (its combined factor at least the minimum factor).
    semitones =
        juce::jlimit(-maxShiftSemitones, maxShiftSemitones, std::isfinite(semitones) ? semitones : 0.0);
    // A shift in semitones becomes a frequency ratio; +12 gives 2.0 and −12 gives 0.5.
    const double shiftFactor = std::pow(2.0, semitones / 12.0);
    // The lower bound keeps stretch × shift at least minimumFactor, with a 0.1% margin so float
    // rounding can't dip below it. Within that range the stretch is source over target tempo, e.g.
    // 120 → 100 bpm gives 1.2, i.e. a longer result.
    const double stretch = juce::jlimit(static_cast<double>(minimumFactor) / shiftFactor * 1.001, maxStretch,
                                        sourceBpm / targetBpm);
    const double wantedLength = std::ceil(static_cast<double>(inputLength) * stretch);
    // The capacity is rounded up to whole blocks because each engine call writes a full block; for
    // example 1500 samples with 512-sample blocks would need 1536.
    const double wantedCapacity = std::ceil(wantedLength / blockSize) * blockSize;
    // The check is done in double before any int cast, so an oversized result is refused rather
    // than overflowing. The negated form also rejects a NaN.
    if (!(wantedCapacity * juce::jmax(1, channels) <= static_cast<double>(maxResultSamples)))
    {
        juce::Logger::writeToLog("Restretch result too long: " + juce::String(wantedLength, 0) + " samples.");
        return nullptr;
    }
    const int targetLength = static_cast<int>(wantedLength);
    const int capacity = static_cast<int>(wantedCapacity);

    EngineGuard engine{ops};
    const int created = ops.create(&engine.instance, blockSize, channels, static_cast<float>(sampleRate),
                                   static_cast<int>(mode), minimumFactor);
    if (!CWarpProV3If::is(created, CWarpProV3If::Result::ok) || engine.instance == nullptr)
    {
        // The engine reported failure, so the pointer is dropped and the guard won't destroy
        // something that was never created.
        engine.instance = nullptr;
        juce::Logger::writeToLog("failed CWarpProV3If::CreateInstance(). Error Code " +
                                 juce::String(created));
        return nullptr;
    }
    auto& warp = *engine.instance;

    // The request is rounded through float first, so the comparison below measures only the
    // engine's quantization and not float rounding.
    const double requestedPitch = static_cast<double>(static_cast<float>(shiftFactor));
    float pitch = static_cast<float>(requestedPitch);
    // pitch is passed as a variable and compared afterwards, so the engine is expected to write
    // back the pitch it will actually use.
    const int factorResult = warp.SetStretchPitchQFactor(static_cast<float>(stretch), pitch, true);
    if (!CWarpProV3If::is(factorResult, CWarpProV3If::Result::ok))
    {
        juce::Logger::writeToLog("failed CWarpProV3If::SetStretchPitchQFactor(). Error Code " +
                                 juce::String(factorResult));
        return nullptr;
    }
    if (std::abs(requestedPitch - static_cast<double>(pitch)) > 0.01)
        juce::Logger::writeToLog(
            "Pitch quantization outside expected bounds. Original pitch: " + juce::String(requestedPitch) +
            " Quantized pitch: " + juce::String(static_cast<double>(pitch)));

    auto output = std::make_unique<juce::AudioBuffer<float>>(channels, capacity);
    // Cleared so any part the engine never writes stays silent.
    output->clear();

    std::vector<float*> writePositions(static_cast<size_t>(channels));
    std::vector<const float*> inputChannels(static_cast<size_t>(channels));
    std::vector<float*> feed(static_cast<size_t>(channels));
    juce::AudioBuffer<float> padded;
    int produced = 0;
    auto pointWriters = [&]
    {
        for (int c = 0; c < channels; ++c)
            writePositions[static_cast<size_t>(c)] = output->getWritePointer(c, produced);
    };

    // Feed: every call writes one whole block, so the capacity bounds the number of calls.
    int consumed = 0;
    do
    {
        // Stops before a block would run past the end of the output.
        if (produced + blockSize > capacity)
            break;
        // A negative answer from the engine is treated as zero.
        const int need = juce::jmax(0, warp.InputFramesForNextBlock());
        const int take = juce::jlimit(0, need, inputLength - consumed);
        if (take < need)
        {
            // The short last block goes in extended with silence.
            padded.setSize(channels, juce::jmax(1, need), false, false, true);
            // The buffer is cleared so the samples after the real input are silence;
            // avoidReallocating above lets repeated short blocks reuse its memory.
            padded.clear();
            for (int c = 0; c < channels; ++c)
            {
                if (take > 0)
                    padded.copyFrom(c, 0, buffer, c, consumed, take);
                feed[static_cast<size_t>(c)] = padded.getWritePointer(c);
            }
        }
        else
        {
            for (int c = 0; c < channels; ++c)
                feed[static_cast<size_t>(c)] = const_cast<float*>(buffer.getReadPointer(c, consumed));
        }
        pointWriters();
        warp.ProcessBlock(feed.data(), need, writePositions.data());
        consumed += take;
        produced += blockSize;

        // An abort returns at once, and the guard still destroys the engine.
        if (shouldAbort && shouldAbort())
            return nullptr;
        if (take == 0 && need == 0)
            break; // an engine that asks for nothing cannot make progress
    } while (consumed < inputLength);

    // Drain the tail; the engine writes at most one block per call, so stop a block short of the
    // capacity's end and let the rest stay silent.
    while (produced < targetLength && produced + blockSize <= capacity)
    {
        pointWriters();
        const int n = warp.DrainOutput(writePositions.data());
        if (n <= 0)
            break;
        // Advances by at most one block even if the engine reports more, keeping writes inside the
        // capacity.
        produced += juce::jmin(n, blockSize);
    }
    // Whatever the engine did not deliver stays silent (the buffer was cleared).

    output->setSize(channels, targetLength, true, true, true);
    return output;
}
