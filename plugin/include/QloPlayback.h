#pragma once
// Plays one preview of a matched loop at a time, in time and in key with the host.
//
// Three threads meet here:
// - message thread: requestPlayback, stopPlayback, setResumeFraction, the 250 ms timer and every
//   callback of the requesting row (play state and progress);
// - the processing thread (QloPlaybackProcessorThread): takes the newest request under
//   requestLock and hands finished buffers over;
// - the host's audio thread: takes buffers over and mixes them (QloProcessor). Everything it
//   calls here is lock-free, wait-free and allocation-free: the hand-over is a pointer and a flag
//   with release/acquire ordering, and progress reaches the row through a flag that the message
//   thread polls.
//
// Playback states: 0 idle (no source; a waiting hand-over may be taken), 1 playing, 2 stopped
// (after one faded block, or a stop was taken), 3 finished (played to its end with the host
// stopped). The audio thread moves 0 -> 1/2, 1 -> 2/3; the timer frees the source in 2 and 3
// and returns to 0.
#include "QloSourceAudio.h"
#include "QloUiPlayState.h"
#include "RateLimitedCallback.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_events/juce_events.h>

#include <atomic>
#include <functional>
#include <memory>

struct QloMatch;
class QloSettings;
class QloUiAccess;
class QloPlaybackProcessorThread;

/** One preview request: a loop to play, or a stop. */
struct QloPlaybackRequest
{
    juce::String loopId;
    juce::String audioUrl;
    double loopBpm = -1.0;
    /** Non-zero: the user owns the loop and its high-quality file is played. */
    juce::int32 owned = 0;
    double targetBpm = -1.0;
    double semitones = 0.0;
    bool stop = true;
};

class QloPlayback : public juce::Timer
{
public:
    enum State
    {
        idle = 0,
        playing = 1,
        stopped = 2,
        finished = 3
    };
    static constexpr int timerIntervalMs = 250;
    static constexpr int progressIntervalMs = 100;

    /** `uiAccess` and `settings` must outlive the player; `downloader` fetches the source files. */
    QloPlayback(QloUiAccess& uiAccess, const QloSettings& settings, QloDownloader downloader);
    ~QloPlayback() override;

    /** Message thread: queues a preview of a match rendered as qlo::renderPlan says at the host
        tempo (the drag-out's tempo and shift). The previous row is told it stopped. */
    void requestPlayback(const QloMatch& match, std::function<void(qlo::UiPlayState)> playStateCallback,
                         std::function<void(float)> progressCallback);

    /** Message thread: the same for a loop given by its fields, shifted by `semitones` as given;
        the tempo follows the same rule (qlo::renderTempo). */
    void requestPlayback(const juce::String& loopId, const juce::String& audioUrl, double loopBpm,
                         juce::int32 owned, int semitones,
                         std::function<void(qlo::UiPlayState)> playStateCallback,
                         std::function<void(float)> progressCallback);

    /** Message thread: queues a stop; the requesting row is told it stopped and forgotten. */
    void stopPlayback();

    /** Message thread: where the next play with the host stopped starts, 0..1 of the source. */
    void setResumeFraction(float fraction);

    void setHostBpm(double bpm) noexcept { hostBpm.store(bpm, std::memory_order_relaxed); }
    double getHostBpm() const noexcept { return hostBpm.load(std::memory_order_relaxed); }
    void setSampleRate(double rate) noexcept { sampleRate.store(rate, std::memory_order_relaxed); }
    double getSampleRate() const noexcept { return sampleRate.load(std::memory_order_relaxed); }

    //==============================================================================
    // Audio thread (all constant time, no allocation, no lock).
    int getHandOverPending() const noexcept { return handOverPending.load(std::memory_order_acquire); }
    int getPlaybackState() const noexcept { return playbackState.load(std::memory_order_acquire); }
    juce::AudioBuffer<float>* getCurrentSource() const noexcept
    {
        return currentSource.load(std::memory_order_relaxed);
    }
    void markStopped() noexcept { playbackState.store(stopped, std::memory_order_release); }
    void markFinished() noexcept { playbackState.store(finished, std::memory_order_release); }
    /** Moves the waiting buffer to the current source: state 1 for a buffer, 2 for a stop. */
    juce::AudioBuffer<float>* takeNextSource() noexcept;
    float getVolumeDb() const noexcept { return volumeDb.load(std::memory_order_relaxed); }
    /** The resume fraction, replaced by -1 (none). */
    float takeResumeFraction() noexcept { return resumeFraction.exchange(-1.0f); }
    /** The position of the block just mixed; the row hears of it on the message thread. */
    void setProgress(float fraction) noexcept;
    /** A playing state without a source: logged once per process from the message thread. */
    void reportMissingSource() noexcept { missingSourceReported.store(true, std::memory_order_relaxed); }

    //==============================================================================
    // Processing thread.
    bool hasPendingRequest() const;
    std::unique_ptr<QloPlaybackRequest> takeRequest();
    bool getNormalise() const noexcept { return normalise.load(std::memory_order_relaxed); }
    /** Stores a buffer (null: stop) for the audio thread; only while getHandOverPending() is 0. */
    void storeNextSource(std::unique_ptr<juce::AudioBuffer<float>> buffer) noexcept;
    void postPlayStatePlaying();
    void postPlayStateStopped();

    float getProgress() const noexcept { return progress.load(std::memory_order_relaxed); }

    /** The 250 ms housekeeping: settings copies, freeing ended sources, waking the worker. */
    void timerCallback() override;

private:
    bool autoMultiplyBpm() const;
    void queueRequest(const juce::String& loopId, const juce::String& audioUrl, double loopBpm,
                      juce::int32 owned, double targetBpm, double semitones,
                      std::function<void(qlo::UiPlayState)> playStateCallback,
                      std::function<void(float)> progressCallback);
    void postPlayState(qlo::UiPlayState state);
    void wakeProcessor();
    void pollAudioThreadReports();

    // Owning raw pointers: the audio thread moves them without locks.
    std::atomic<juce::AudioBuffer<float>*> currentSource{nullptr};
    std::atomic<juce::AudioBuffer<float>*> nextSource{nullptr};
    std::atomic<float> resumeFraction{-1.0f};
    std::atomic<int> handOverPending{0};
    std::atomic<int> playbackState{idle};
    const QloSettings& settings;
    std::atomic<double> hostBpm{0.0};
    std::atomic<double> sampleRate{0.0};
    std::atomic<bool> normalise{true};
    std::atomic<float> volumeDb{-6.0f};
    juce::CriticalSection requestLock;
    std::unique_ptr<QloPlaybackRequest> pendingRequest;
    std::unique_ptr<QloPlaybackProcessorThread> processorThread;
    std::function<void(qlo::UiPlayState)> playStateCallback;
    std::function<void(float)> progressCallback;
    std::atomic<float> progress{0.0f};
    std::atomic<bool> progressChanged{false};
    std::atomic<bool> missingSourceReported{false};
    kvt::RateLimitedCallback progressNotifier;

    // The audio thread's reports are picked up here, on the message thread.
    struct ReportPoller : juce::Timer
    {
        explicit ReportPoller(QloPlayback& p) : owner(p) {}
        void timerCallback() override { owner.pollAudioThreadReports(); }
        QloPlayback& owner;
    } reportPoller{*this};

    // Posted play-state calls run only while this lives (both run on the message thread).
    std::shared_ptr<QloPlayback*> alive;

    friend class QloPlaybackProcessorThread;
    JUCE_DECLARE_NON_COPYABLE(QloPlayback)
};
