/*
 * Mixes the current preview into the host's output on the audio thread. Each block reads the
 * hand-over flag and the playback state. A waiting hand-over first fades the playing preview out,
 * then, once the timer has freed it and set idle, takes the new source. While the host plays, the
 * read position is worked out from the host position on each block and wraps at the loop's end.
 * While it is stopped, playback runs on from playPosition once and marks the preview finished.
 */
#include "QloPreviewMixer.h"
#include "QloPlayback.h"
#include "QloPreviewMixing.h"

void QloPreviewMixer::process(QloPlayback& playback, const QloHostPosition& position, bool syncToMatchPoint,
                              double recordStartPpq, juce::AudioBuffer<float>& buffer,
                              int outputChannels) noexcept
{
    const Block block{playback, position, syncToMatchPoint, recordStartPpq, buffer, outputChannels};
    // Both values are read once at the start, so the whole block acts on one consistent pair.
    const int pending = playback.getHandOverPending();
    const int state = playback.getPlaybackState();

    if (pending == 0)
    {
        if (state == QloPlayback::playing)
            continuePlayback(block, false);
        return;
    }
    if (state == QloPlayback::playing)
    {
        // A new preview waits: the old one ends with one faded block.
        continuePlayback(block, true);
        // The timer then frees the old source and sets idle; a later block takes the new one.
        playback.markStopped();
    }
    else if (state == QloPlayback::idle)
    {
        playback.takeNextSource();
        playPosition = 0;
        // The state is read again because a null hand-over leaves it stopped, and then nothing is
        // mixed.
        if (playback.getPlaybackState() == QloPlayback::playing)
            continuePlayback(block, false);
    }
    // States 2 and 3: the player's timer frees the old source first.
}

void QloPreviewMixer::continuePlayback(const Block& block, bool fade) noexcept
{
    if (block.playback.getCurrentSource() == nullptr)
    {
        // Only a flag is raised; the message thread logs it, so nothing is allocated here.
        block.playback.reportMissingSource();
        return;
    }
    if (block.position.isPlaying)
        startSyncedPlayback(block, fade);
    else
        resumePlaybackAt(block, fade);
}

void QloPreviewMixer::resumePlaybackAt(const Block& block, bool fade) noexcept
{
    auto& playback = block.playback;
    const int length = playback.getCurrentSource()->getNumSamples();
    // A seek set while the old preview fades out is meant for the preview that follows it.
    const float fraction = fade ? -1.0f : playback.takeResumeFraction();
    // A negative fraction keeps the current position; e.g. a fraction of 0.25 on 88200 samples
    // starts at 22050.
    if (fraction >= 0.0f)
        playPosition = juce::jlimit(0, length, static_cast<int>(static_cast<double>(length) * fraction));
    playPosition = juce::jlimit(0, length, playPosition);

    const int n = juce::jmin(block.buffer.getNumSamples(), length - playPosition);
    mixPreview(block, playPosition, 0, n, fade);
    playPosition += juce::jmax(0, n);
    // The timer sees finished and tells the row it stopped.
    if (playPosition >= length)
        playback.markFinished();
}

void QloPreviewMixer::startSyncedPlayback(const Block& block, bool fade) noexcept
{
    const int length = block.playback.getCurrentSource()->getNumSamples();
    const auto& host = block.position;
    // The position is recomputed from the host on each block, so the preview follows host jumps
    // and loops.
    const int position = QloPreviewMixing::syncedSourcePosition(
        host.ppq, host.bpm, host.barBeats(), currentSampleRate, length, block.sync, block.recordStartPpq);
    if (position < 0)
        return; // no usable tempo or metre: nothing to align to

    const int numSamples = block.buffer.getNumSamples();
    playPosition = position;
    const int first = juce::jmin(numSamples, length - position);
    mixPreview(block, position, 0, first, fade);
    playPosition += first;

    // A fading block is the last one, so it does not wrap.
    if (playPosition >= length && !fade)
    {
        // The loop's end falls inside this block: go on from its start.
        playPosition = 0;
        // E.g. a 512-sample block, a 300-sample loop and position 200: 100 samples fill the first
        // part and 300 more start at 100, leaving 112 silent.
        const int rest = juce::jmin(numSamples - first, length);
        mixPreview(block, 0, first, rest, fade);
        playPosition = rest;
    }
}

void QloPreviewMixer::mixPreview(const Block& block, int srcStart, int dstStart, int n, bool fade) noexcept
{
    auto& playback = block.playback;
    const auto* source = playback.getCurrentSource();
    const int length = source->getNumSamples();
    const float gain = QloPreviewMixing::previewGain(playback.getVolumeDb());
    // Progress is reported as the block's start point in the source.
    playback.setProgress(length > 0 ? static_cast<float>(srcStart) / static_cast<float>(length) : 0.0f);
    const int channels = juce::jmin(block.outputChannels, block.buffer.getNumChannels());
    QloPreviewMixing::mix(*source, block.buffer, channels, srcStart, dstStart, n, gain, fade);
}
