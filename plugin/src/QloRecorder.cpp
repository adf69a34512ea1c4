#include "QloRecorder.h"
#include "QloSettings.h"

#include <cmath>

QloRecorder::QloRecorder(QloTakeReceiver* matcherToUse, QloSettings* settingsToUse)
    : matcher(matcherToUse), settings(settingsToUse)
{
    timerCallback();
    startTimer(timerIntervalMs);
}

QloRecorder::~QloRecorder()
{
    stopTimer();
}

void QloRecorder::timerCallback()
{
    switch (getState())
    {
        case needsBuffer:
            unusable = false;
            buffer = std::make_unique<juce::AudioBuffer<float>>(2, requiredSamples.load());
            buffer->clear();
            bufferLength = buffer->getNumSamples();
            setState(ready);
            break;

        case finished:
            if (!unusable.load() && matcher != nullptr)
            {
                bufferLength = 0;
                matcher->startMatch(std::move(buffer), sampleCount, sampleRate, bpm);
            }
            setState(needsBuffer);
            break;

        default:
            break;
    }
}

void QloRecorder::waitForInput()
{
    if (matcher != nullptr && matcher->getState() == QloMatcherState::matching)
    {
        juce::Logger::writeToLog("QloRecorder::waitForInput() called whilst matching still underway");
        return;
    }
    sampleCount = 0;
    sampleRate = 0.0;
    bpm = 0.0;
    if (settings != nullptr)
    {
        // A hand-edited count outside 1..maxBarsToMatch would overflow the capture target.
        const int bars = settings->properties.getIntValue(QloSettings::Keys::barsToMatch, 4);
        barsForTake = (bars > 0 && bars <= maxBarsToMatch) ? bars : 4;
    }
    if (matcher != nullptr)
        matcher->reset();
    // Only a ready recorder can be armed: a stale state from another thread must not be overwritten.
    exchangeState(ready, armed);
}

bool QloRecorder::requestStop()
{
    const bool wasUnusable = unusable.exchange(true);
    // Only an armed or running take can be stopped; the audio thread may move 2 -> 3 -> 5 at
    // the same moment, so each move is a compare-and-exchange.
    for (auto current = getState(); current == armed || current == recording; current = getState())
        if (exchangeState(current, stopRequested))
            break;
    return wasUnusable;
}

void QloRecorder::setRequiredSamples(int samples)
{
    // May run on the host's prepare thread: only atomics are touched here.
    requiredSamples = samples;
    const int present = bufferLength.load();
    if (present > 0 && present < samples)
        juce::Logger::writeToLog("Sample Buffer was too short! required samples: " + juce::String(samples));
}

void QloRecorder::finishRecording(int samples, double rate, double hostBpm)
{
    if (getState() == stopRequested)
        unusable = true;
    const double seconds = static_cast<double>(samples) / rate;
    if (!(seconds >= 3.0))
        unusable = true;
    sampleRate = rate;
    bpm = hostBpm;
    sampleCount = samples;
    setState(finished);
}

juce::AudioBuffer<float>* QloRecorder::getBufferIfRecording() const
{
    const auto s = getState();
    return (s >= ready && s <= stopRequested) ? buffer.get() : nullptr;
}
