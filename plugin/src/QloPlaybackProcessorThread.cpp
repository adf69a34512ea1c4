/*
 * Runs on a worker thread that turns a queued request into a buffer ready to play. It stops the
 * current preview, fetches the file, decodes it, waits for the host's sample rate, resamples, pads
 * to a whole beat, stretches, normalises and hands the result over. Between steps it checks
 * isSuperseded, so a newer request or a thread exit abandons the current one. Failures post a
 * notice and a stopped play state, so the row stops waiting. The hand-over waits for the audio
 * thread to clear handOverPending before it stores the next source.
 */
#include "QloPlaybackProcessorThread.h"

#include "QloAudioDecode.h"
#include "QloPlayback.h"
#include "QloStretchDriver.h"
#include "QloUiAccess.h"
#include "TovralinApi.h"

#include <cmath>

QloPlaybackProcessorThread::QloPlaybackProcessorThread(QloUiAccess& ui, QloDownloader fetch,
                                                       QloPlayback& owner)
    : juce::Thread("QloPlaybackProcessorThread"), downloader(std::move(fetch)), uiAccess(&ui),
      playback(&owner)
{
}

QloPlaybackProcessorThread::~QloPlaybackProcessorThread()
{
    stopThread(stopTimeoutMs);
}

void QloPlaybackProcessorThread::run()
{
    // Requests are taken one at a time; with none pending the thread sleeps in wait until notify
    // or the timeout.
    while (!threadShouldExit())
    {
        if (playback->hasPendingRequest())
            processRequest();
        else
            wait(idleWaitMs);
    }
}

bool QloPlaybackProcessorThread::isSuperseded() const
{
    // A request queued while this one is being processed counts as superseding it.
    return threadShouldExit() || playback->hasPendingRequest();
}

void QloPlaybackProcessorThread::postNotice(const juce::String& message, int kind)
{
    if (uiAccess != nullptr)
        uiAccess->postNotification(QloNotificationData(message, kind, {}, {}));
}

void QloPlaybackProcessorThread::processRequest()
{
    const auto request = playback->takeRequest();
    if (request == nullptr)
        return;

    // The old preview is stopped before any fetching, so a slow download never leaves it playing.
    sendBufferToPlayback(nullptr, false);
    juce::Logger::writeToLog("Stop instruction passed to playback engine");
    if (request->stop)
        return;

    const auto source = getSourceAudioFile(request->loopId, request->owned, request->audioUrl, downloader);
    // An empty path or a missing file means the fetch failed.
    if (source.getFullPathName().isEmpty() || !source.exists())
    {
        postNotice(fetchFailedMessage, QloNotificationData::kindInfo);
        playback->postPlayStateStopped();
        return;
    }

    if (isSuperseded())
        return;
    juce::Logger::writeToLog("Decompressing new audio file");
    double fileRate = 0.0;
    // Decoding checks the same predicate, so a newer request can cut a long decode short.
    auto buffer = decodeAudioFile(source, fileRate, [this] { return isSuperseded(); });
    if (buffer == nullptr || buffer->getNumSamples() == 0 || buffer->getNumChannels() == 0)
    {
        if (isSuperseded())
            return;
        // A file that will not decode is no use in the cache either: the next request fetches it.
        juce::Logger::writeToLog("Could not decode " + source.getFullPathName() + ", removed from the cache");
        // Removing the file means the next request downloads it again instead of failing on the
        // same cached copy.
        source.deleteFile();
        postNotice(decodeFailedMessage, QloNotificationData::kindInfo);
        playback->postPlayStateStopped();
        return;
    }

    // Until the host has prepared the plug-in there is no rate to play at: wait for it.
    while (!(playback->getSampleRate() > 0.0))
    {
        if (isSuperseded())
            return;
        wait(50);
    }

    if (isSuperseded())
        return;
    const double hostRate = playback->getSampleRate();
    // E.g. a 44100 Hz file in a 48000 Hz session is resampled before padding and stretching, which
    // use the host rate.
    if (fileRate != hostRate)
    {
        juce::Logger::writeToLog("Re-sampling new audio data to " + juce::String(hostRate));
        buffer = resampleBuffer(*buffer, fileRate, hostRate);
        if (buffer == nullptr)
        {
            postNotice(decodeFailedMessage, QloNotificationData::kindInfo);
            playback->postPlayStateStopped();
            return;
        }
    }

    fixLoopLength(*buffer, hostRate, request->loopBpm, request->loopId);

    juce::Logger::writeToLog("Time-stretching new audio data.");
    // Stretching is cancelled only on thread exit, not by a newer request; isSuperseded is checked
    // once it returns.
    const std::function<bool()> onlyOnExit = [this] { return threadShouldExit(); };
    // If stretching gives no buffer, the unstretched buffer is kept and still played.
    if (auto stretched = stretchBuffer(*buffer, hostRate, request->loopBpm, request->targetBpm,
                                       request->semitones, onlyOnExit))
        buffer = std::move(stretched);

    if (isSuperseded())
        return;

    if (playback->getNormalise())
    {
        juce::Logger::writeToLog("Normalising new audio data");
        normaliseBuffer(*buffer);
    }

    // true makes the worker post playing once the buffer is stored.
    sendBufferToPlayback(std::move(buffer), true);
    juce::Logger::writeToLog("New buffer and play instruction passed to playback engine");
}

bool QloPlaybackProcessorThread::sendBufferToPlayback(std::unique_ptr<juce::AudioBuffer<float>> buffer,
                                                      bool isNewPlayback)
{
    const bool isPlay = buffer != nullptr;
    juce::Logger::writeToLog(isPlay ? "QloPlaybackProcessorThread::sendBufferToPlayback - start new playback"
                                    : "QloPlaybackProcessorThread::sendBufferToPlayback - stop playback");

    // The flag must be seen 0 within 20 sleeps; after the 20th the hand-over is abandoned.
    int sleeps = 0;
    // Each wait is one sleep of handOverWaitMs, checked against handOverMaxWaits; the flag is
    // cleared by the audio thread's takeNextSource.
    while (playback->getHandOverPending() != 0)
    {
        if (threadShouldExit())
            return false;
        sleep(handOverWaitMs);
        if (++sleeps >= handOverMaxWaits)
        {
            if (isPlay)
            {
                juce::Logger::writeToLog(
                    "Spent >2s waiting for playback to be ready when requesting new playback and "
                    "abandoned request. bailout " +
                    juce::String(sleeps));
                postNotice(suspendedMessage, QloNotificationData::kindError);
                // The buffer is dropped: the row stops waiting for it.
                playback->postPlayStateStopped();
            }
            else
            {
                juce::Logger::writeToLog(
                    "Spent >2s waiting for playback to be ready when requesting stop playback.");
            }
            return false;
        }
    }

    // A null buffer here is the stop instruction that takeNextSource turns into the stopped state.
    playback->storeNextSource(std::move(buffer));
    if (isNewPlayback)
        playback->postPlayStatePlaying();
    return true;
}

void QloPlaybackProcessorThread::fixLoopLength(juce::AudioBuffer<float>& buffer, double sampleRate,
                                               double bpm, const juce::String& name)
{
    // A bad rate or tempo gives no beat count, so the buffer is left as it is.
    if (!(sampleRate > 0.0) || !(bpm > 0.0) || !std::isfinite(bpm))
        return;
    const double beats = samplesToBeats(buffer.getNumSamples(), sampleRate, bpm);
    const double whole = std::floor(beats);
    const double excess = beats - whole;
    // Less than 0.02 beat over a whole beat is left alone; up to 0.098 is only logged; more is
    // padded up to the next whole beat.
    if (excess < 0.02)
        return;
    if (excess < 0.098)
    {
        juce::Logger::writeToLog(name + " is " + juce::String(beats) +
                                 " beats long, this suggests the bpm is out.");
        return;
    }
    const int oldLength = buffer.getNumSamples();
    // E.g. 4.3 beats at 44100 Hz and 120 bpm gives ceil(5 × 44100 × 0.5) = 110250 samples.
    const double wanted = std::ceil((whole + 1.0) * sampleRate * (60.0 / bpm));
    // Padding never takes a buffer past what decoding would have accepted.
    if (!(wanted > oldLength) ||
        wanted * juce::jmax(1, buffer.getNumChannels()) > static_cast<double>(QloDecode::maxSamples))
    {
        juce::Logger::writeToLog(name + " was not padded to a whole beat: the padded length is out of range");
        return;
    }
    const int newLength = static_cast<int>(wanted);
    juce::Logger::writeToLog("Sample " + name + " was a little short to loop properly adding " +
                             juce::String(newLength - oldLength) + " samples");
    // Existing samples are kept and the added tail is cleared to silence.
    buffer.setSize(buffer.getNumChannels(), newLength, true, true, false);
}

void QloPlaybackProcessorThread::normaliseBuffer(juce::AudioBuffer<float>& buffer)
{
    float peak = 0.0f;
    for (int c = 0; c < buffer.getNumChannels(); ++c)
    {
        const auto range = buffer.findMinMax(c, 0, buffer.getNumSamples());
        // The peak is taken over every channel, so the channels keep their balance.
        peak = juce::jmax(peak, std::abs(range.getStart()), std::abs(range.getEnd()));
    }
    if (!(peak > 0.0f) || !std::isfinite(peak))
        return;
    // E.g. a peak of 0.5 gives a gain of 1.9, so the loudest sample lands at 0.95.
    buffer.applyGain(0.95f / peak);
}
