#pragma once
// The preview step of the audio path (host not recording): mixes the playback's current source
// in step with the host's bars, or once from the chosen point while the host is stopped, and
// takes over waiting previews (the old one ends with one faded block).
// Audio thread only, apart from prepare(); real-time safe (no allocation, no lock, no wait).
#include "QloHostPosition.h"

#include <juce_audio_basics/juce_audio_basics.h>

class QloPlayback;

class QloPreviewMixer
{
public:
    void prepare(double sampleRate) noexcept { currentSampleRate = sampleRate; }
    /** Forgets the play position (the next preview starts from its beginning). */
    void reset() noexcept { playPosition = 0; }

    /** Mixes this block's share of the preview into the first `outputChannels` channels of
        `buffer`. With `syncToMatchPoint` the loop starts on the bar at `recordStartPpq`. */
    void process(QloPlayback& playback, const QloHostPosition& position, bool syncToMatchPoint,
                 double recordStartPpq, juce::AudioBuffer<float>& buffer, int outputChannels) noexcept;

private:
    struct Block
    {
        QloPlayback& playback;
        const QloHostPosition& position;
        bool sync;
        double recordStartPpq;
        juce::AudioBuffer<float>& buffer;
        int outputChannels;
    };

    double currentSampleRate = 44100.0;
    int playPosition = 0;

    void continuePlayback(const Block& block, bool fade) noexcept;
    void resumePlaybackAt(const Block& block, bool fade) noexcept;
    void startSyncedPlayback(const Block& block, bool fade) noexcept;
    void mixPreview(const Block& block, int srcStart, int dstStart, int n, bool fade) noexcept;
};
