#pragma once
// The worker of QloPlayback: turns the newest preview request into a buffer the audio thread can
// play as it is. Fetch (cache or download), decode, resample to the host rate, pad the loop to
// whole beats, stretch to the target tempo and shift, normalise, hand over. A request is dropped
// silently as soon as a newer one waits or the thread must exit; the stretch itself runs to its
// end unless the thread must exit.
#include "QloSourceAudio.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <memory>

class QloPlayback;
class QloUiAccess;

class QloPlaybackProcessorThread : public juce::Thread
{
public:
    static constexpr int handOverWaitMs = 100;
    static constexpr int handOverMaxWaits = 20;
    static constexpr int idleWaitMs = 250;
    static constexpr int stopTimeoutMs = 5000;

    QloPlaybackProcessorThread(QloUiAccess& uiAccess, QloDownloader downloader, QloPlayback& owner);
    ~QloPlaybackProcessorThread() override;

    void run() override;
    void processRequest();

    /** Hands a buffer (null: stop) to the audio thread, waiting up to 2 s for the previous
        hand-over to be taken. False when it gave up. */
    bool sendBufferToPlayback(std::unique_ptr<juce::AudioBuffer<float>> buffer, bool isNewPlayback);

    /** Pads a loop that is a little short of whole beats with silence (3.96 or 3.5 beats become 4;
        4.05 only logs that the tempo looks off). */
    static void fixLoopLength(juce::AudioBuffer<float>& buffer, double sampleRate, double bpm,
                              const juce::String& name);

    /** Scales the largest absolute sample to 0.95; silence stays as it is. */
    static void normaliseBuffer(juce::AudioBuffer<float>& buffer);

    /** How source files are fetched (the service client in the plug-in; tests replace it). */
    QloDownloader downloader;

    static constexpr const char* fetchFailedMessage =
        "Could not fetch sample from server. Please contact support if this happens again.";
    static constexpr const char* decodeFailedMessage =
        "Could not read the sample. Please try again, or contact support if this happens again.";
    static constexpr const char* suspendedMessage =
        "Playback not possible, is the DAW set to suspend playback?";

private:
    bool isSuperseded() const;
    void postNotice(const juce::String& message, int kind);

    QloUiAccess* uiAccess;
    QloPlayback* playback;

    JUCE_DECLARE_NON_COPYABLE(QloPlaybackProcessorThread)
};
