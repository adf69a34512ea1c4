#pragma once
// Prepares the WAV file that a dragged result row hands to the host: the loop rendered as
// qlo::renderPlan says (tempo, shift, file name, the same plan as the preview's), 16-bit, with
// the tempo in an "acid" chunk. A file made before is handed back at once; otherwise a
// StretchPoolJob on the task pool fetches, decodes, stretches and writes it.
//
// Contract:
// - startAsyncStretch and cancelAsyncStretch belong to the message thread. onFinished runs on
//   the message thread: at once (before startAsyncStretch returns) for a file made before or a
//   target outside its folder, else after the job, and never after this object is destroyed.
// - onFinished(path, false) for every failure (no source audio, decoding, stretching, writing);
//   a job that is cancelled, or stops with the pool, reports nothing.
// - Target files are written under a temporary name and renamed when complete, so an existing
//   target is always whole. One job works on one target at a time; a second one for the same
//   target waits, then reports the first one's file.
#include "QloAsync.h"
#include "QloSourceAudio.h"

#include <juce_audio_basics/juce_audio_basics.h>
#include <juce_core/juce_core.h>

#include <functional>
#include <memory>

struct QloMatch;
class QloAsync;
class QloSettings;

using QloDragFinished = std::function<void(juce::String, bool)>;
using QloWarningBox = std::function<void(const juce::String& title, const juce::String& message)>;

class QloDragPrep
{
public:
    /** `settings` and `async` must outlive this object; `downloader` fetches the source files. */
    QloDragPrep(const QloSettings& settings, QloAsync& async, QloDownloader downloader);
    ~QloDragPrep();

    QloAsyncTaskHandle startAsyncStretch(const QloMatch& match, double hostBpm, QloDragFinished onFinished);
    void cancelAsyncStretch(const QloAsyncTaskHandle& handle);

    /** How source files are fetched (the service client in the plug-in; tests replace it). */
    QloDownloader downloader;
    /** Shows a warning box; called from pool threads (posts to the message thread by default). */
    QloWarningBox showWarningBox;

    static constexpr const char* fileMissingTitle = "File Missing";
    static constexpr const char* fileMissingMessage = "Could not load sample from server.\nPlease contact "
                                                      "support and provide the log file if this persists.";

private:
    const QloSettings& settings;
    QloAsync& async;
    std::shared_ptr<bool> alive;

    JUCE_DECLARE_NON_COPYABLE(QloDragPrep)
};

class StretchPoolJob : public juce::ThreadPoolJob
{
public:
    StretchPoolJob(const juce::String& loopId, const juce::String& audioUrl, double sourceBpm,
                   const juce::String& targetFile, juce::int32 highQuality, double targetBpm,
                   double semitones, QloDragFinished onFinished);

    JobStatus runJob() override;
    void notifyFinished(bool ok);

    // Set by QloDragPrep.
    QloDownloader downloader;
    QloWarningBox showWarningBox;
    std::weak_ptr<bool> ownerAlive;

private:
    juce::String loopId;
    juce::String audioUrl;
    juce::String targetFile;
    double sourceBpm;
    juce::int32 highQuality;
    double semitones;
    double targetBpm;
    QloDragFinished onFinished;
};

/** Writes `audio` as a 16-bit WAV at `sampleRate` with an "acid" chunk carrying `bpm` (and zeros
    elsewhere), through a temporary file renamed onto `target`. False (nothing left behind) on
    any failure. */
bool writeTempoWavFile(const juce::AudioBuffer<float>& audio, double sampleRate, double bpm,
                       const juce::File& target);

/** Adds an "acid" chunk with the tempo to a RIFF WAVE image, or sets the tempo of the one there.
    False when the data is not a RIFF WAVE image. */
bool addAcidTempoChunk(juce::MemoryBlock& wav, float bpm);
