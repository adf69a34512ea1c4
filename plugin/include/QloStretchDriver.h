#pragma once
// Drives the plug-in's time-stretch and pitch-shift engine over a whole decoded loop.
//
// Contract:
// - stretchBuffer makes and destroys its own engine instance, keeps no state between calls and
//   is reentrant: the preview thread and drag-out jobs stretch at the same time.
// - The shift is bounded to +-maxShiftSemitones and the stretch (source / target) to
//   [minimumFactor / shift factor, maxStretch], a range the engine accepts in mode 0.
// - The result has the input's channel count and exactly ceil(length * stretch) samples;
//   null when a tempo is outside (20, 500), the engine refuses, the result would be too long,
//   or the abort test returned true (checked once per 1024-sample output block).
// - The input buffer is never changed. Not for the audio thread: it allocates.
#include "CWarpProV3If.h"
#include "QloRenderPlan.h" // bestBpmMultiple, the tempo rule

#include <juce_audio_basics/juce_audio_basics.h>

#include <functional>
#include <memory>

/** The engine's factory and release; tests put a double in their place. */
struct QloStretchEngineOps
{
    std::function<int(CWarpProV3If**, int maxBlockFrames, int channels, float sampleRate, int mode,
                      float minimumFactor)>
        create;
    std::function<void(CWarpProV3If*)> destroy;

    /** CWarpProV3If::CreateInstance and CWarpProV3If::DestroyInstance. */
    static QloStretchEngineOps real();
};

namespace QloStretch
{
constexpr int blockSize = 1024;
constexpr float minimumFactor = 0.1f;
/** Longest stretch asked of the engine (its mode 0 takes up to 16 at every shift of +-24). */
constexpr double maxStretch = 16.0;
/** Largest shift asked of the engine, either way: two octaves. */
constexpr double maxShiftSemitones = 24.0;
/** The engine mode of previews and drag-outs: the phase vocoder combined with PSOLA. */
constexpr CWarpProV3If::Mode engineMode = CWarpProV3If::Mode::vocoderWithPsola;
/** Largest result (samples over all channels) a stretch may make: 512 MB of floats. */
constexpr juce::int64 maxResultSamples = juce::int64{1} << 27;
} // namespace QloStretch

/** Stretches `buffer` from sourceBpm to targetBpm and shifts it by `semitones`. */
std::unique_ptr<juce::AudioBuffer<float>> stretchBuffer(const juce::AudioBuffer<float>& buffer,
                                                        double sampleRate, double sourceBpm, double targetBpm,
                                                        double semitones,
                                                        const std::function<bool()>& shouldAbort);

/** stretchBuffer with a chosen engine and mode (tests). */
std::unique_ptr<juce::AudioBuffer<float>>
stretchBufferWith(const QloStretchEngineOps& engine, CWarpProV3If::Mode mode,
                  const juce::AudioBuffer<float>& buffer, double sampleRate, double sourceBpm,
                  double targetBpm, double semitones, const std::function<bool()>& shouldAbort);
