#include "QloProcessor.h"
#include "QloEditor.h"
#include "QloPreviewMixing.h"

#include <cmath>
#include <limits>

namespace
{
bool isUsableTempo(double bpm)
{
    return std::isfinite(bpm) && bpm > 0.0;
}

template <typename T>
void storeMax(std::atomic<T>& field, T value)
{
    if (value > field.load(std::memory_order_relaxed))
        field.store(value, std::memory_order_relaxed);
}
} // namespace

QloProcessor::QloProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      context(this),
      startupThread("QloStartupThread", context.filterState, [this] { return context.api.getFilterCriteria(); })
{
    context.userControl.addListener(&startupThread);
    context.updateDetector.startTimer(1000);
    logHostDescription();
    // Reports from the audio thread are picked up here, so the audio thread never allocates.
    startTimer(250);
}

QloProcessor::~QloProcessor()
{
    stopTimer();
    highBandMeter.reset();
    midBandMeter.reset();
    lowBandMeter.reset();
    context.userControl.removeListener(&startupThread);
    startupThread.stopThread(-1);
}

void QloProcessor::logHostDescription()
{
    const auto osName = juce::SystemStats::getOperatingSystemName();
    const auto osCode = juce::String(static_cast<int>(juce::SystemStats::getOperatingSystemType()));
    const auto hostInfo = juce::String(juce::PluginHostType().getHostDescription());
    const auto wrapper = juce::String(getWrapperTypeDescription(wrapperType));

    logger->logMessage("Host OS: " + osName);
    logger->logMessage("Host OS Code: " + osCode);
    logger->logMessage("Host Info: " + hostInfo);
    logger->logMessage("Wrapper Type:" + wrapper);

    juce::StringPairArray pairs(true);
    pairs.set("operatingSystem", osName);
    pairs.set("operatingSystemCode", osCode);
    pairs.set("hostInfo", hostInfo);
    pairs.set("wrapperType", wrapper);
    context.services.analytics.addArray(pairs);
}

void QloProcessor::prepareToPlay(double sampleRate, int)
{
    currentSampleRate = sampleRate;
    context.recorder.setRequiredSamples(juce::roundToInt(sampleRate * 120.0));

    auto makeMeter = [sampleRate] {
        auto meter = std::make_unique<brak::LevelMeter>();
        meter->setHalfLifeMs(30.0f, static_cast<float>(sampleRate));
        return meter;
    };
    lowBandMeter = makeMeter();
    midBandMeter = makeMeter();
    highBandMeter = makeMeter();

    lowBandFilter.setCoefficients(juce::IIRCoefficients::makeLowPass(sampleRate, 180.0));
    highBandFilter.setCoefficients(juce::IIRCoefficients::makeHighPass(sampleRate, 2000.0));
    midHighPassFilter.setCoefficients(juce::IIRCoefficients::makeHighPass(sampleRate, 180.0));
    midLowPassFilter.setCoefficients(juce::IIRCoefficients::makeLowPass(sampleRate, 2000.0));
    for (auto* filter : { &lowBandFilter, &highBandFilter, &midHighPassFilter, &midLowPassFilter })
        filter->reset();

    context.playback.setSampleRate(sampleRate);
    syncToMatchPoint = context.settings.properties.getBoolValue(QloSettings::Keys::syncToMatchPoint, true);
    dawUnsupportedShown = false;
}

void QloProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // The input passes through untouched; channels beyond the inputs carry silence.
    for (int channel = getTotalNumInputChannels(); channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, 0, buffer.getNumSamples());

    if (isNonRealtime() || dawUnsupportedShown.load() || lowBandMeter == nullptr)
        return;

    auto* playHead = getPlayHead();
    if (playHead == nullptr)
    {
        reportDawUnsupported();
        return;
    }

    if (const auto position = playHead->getPosition())
    {
        if (const auto bpm = position->getBpm())
            positionInfo.bpm = *bpm;
        if (const auto signature = position->getTimeSignature())
        {
            positionInfo.numerator = signature->numerator;
            positionInfo.denominator = signature->denominator;
        }
        if (const auto ppq = position->getPpqPosition())
            positionInfo.ppq = *ppq;
        positionInfo.isPlaying = position->getIsPlaying();
    }

    if (!std::isnan(positionInfo.bpm) && positionInfo.bpm != lastHostBpm)
    {
        lastHostBpm = positionInfo.bpm;
        context.playback.setHostBpm(positionInfo.bpm);
    }

    const int state = context.recorder.getState();
    if (state >= QloRecorder::armed && state <= QloRecorder::stopRequested)
        recordingStep(state, buffer);
    else
        updatePlayback(buffer);
}

void QloProcessor::reportDawUnsupported()
{
    dawUnsupportedShown = true;
    dawUnsupportedPending = true;
}

void QloProcessor::timerCallback()
{
    if (!dawUnsupportedPending.exchange(false))
        return;
    juce::Logger::writeToLog(dawUnsupportedMessage);
    if (showWarningBox)
        showWarningBox("DAW unsupported", dawUnsupportedMessage);
}

double QloProcessor::nextBarStartPpq(double ppq, double barBeats)
{
    const double rem = std::fmod(ppq, barBeats);
    double nextBar = ppq - rem;
    if (rem >= 0.0002)
        nextBar += barBeats;
    return nextBar;
}

int QloProcessor::ppqToSampleOffset(double nextBar, double ppq) const
{
    if (nextBar < 0.0)
        return -1;
    return juce::roundToInt(currentSampleRate * 60.0 / positionInfo.bpm * (nextBar - ppq));
}

void QloProcessor::recordingStep(int state, const juce::AudioBuffer<float>& block)
{
    auto& recorder = context.recorder;
    const int numSamples = block.getNumSamples();
    const double barBeats = static_cast<double>(positionInfo.numerator) / positionInfo.denominator * 4.0;

    switch (state)
    {
        case QloRecorder::armed:
        {
            // A host without a usable tempo or metre cannot place a bar line: keep waiting.
            if (!positionInfo.isPlaying || !isUsableTempo(positionInfo.bpm) || !(barBeats > 0.0)
                || !std::isfinite(positionInfo.ppq))
                return;
            const double nextBar = nextBarStartPpq(positionInfo.ppq, barBeats);
            const int offset = ppqToSampleOffset(nextBar, positionInfo.ppq);
            const int start = offset > 0 ? offset : 0;
            if (start < numSamples && recorder.exchangeState(QloRecorder::armed, QloRecorder::recording))
            {
                startRecording(nextBar, barBeats);
                captureInput(block, start, numSamples - start);
            }
            return;
        }
        case QloRecorder::recording:
            captureInput(block, 0, numSamples);
            if (!positionInfo.isPlaying || recordedSamples >= targetSamples)
                finishRecording();
            else if (auto* take = recorder.getBufferIfRecording(); take == nullptr || recordedSamples >= take->getNumSamples())
                finishRecording();
            return;
        case QloRecorder::stopRequested:
            if (recordedSamples >= 0)
                captureInput(block, 0, numSamples);
            finishRecording();
            return;
        default:
            return;
    }
}

void QloProcessor::startRecording(double nextBar, double barBeats)
{
    meterValues.progress = 0.0f;
    meterValues.peak = 0.0f;
    recordStartPpq = nextBar;
    recordedSamples = 0;
    meterValues.low = 0.0f;
    meterValues.mid = 0.0f;
    meterValues.high = 0.0f;
    const int barSamples = juce::roundToInt(barBeats * (currentSampleRate * 60.0 / positionInfo.bpm));
    targetSamples = barSamples * context.recorder.getBarsForTake();
}

void QloProcessor::captureInput(const juce::AudioBuffer<float>& block, int start, int count)
{
    auto* take = context.recorder.getBufferIfRecording();
    if (take == nullptr || recordedSamples < 0)
        return;
    count = std::min({ count, targetSamples - recordedSamples, take->getNumSamples() - recordedSamples });
    if (count <= 0)
        return;

    const int channels = std::min(block.getNumChannels(), take->getNumChannels());
    for (int c = 0; c < channels; ++c)
        take->copyFrom(c, recordedSamples, block, c, start, count);

    const float* left = take->getReadPointer(0, recordedSamples);
    const float* right = take->getReadPointer(1, recordedSamples);
    float peak = meterValues.peak.load(std::memory_order_relaxed);
    for (int i = 0; i < count; ++i)
    {
        const float x = left[i] + right[i];
        peak = std::max(peak, std::abs(x));
        lowBandMeter->addSample(lowBandFilter.processSingleSampleRaw(x));
        const float m = midHighPassFilter.processSingleSampleRaw(x);
        midBandMeter->addSample(midLowPassFilter.processSingleSampleRaw(m));
        highBandMeter->addSample(highBandFilter.processSingleSampleRaw(m));
    }
    meterValues.peak = peak;

    recordedSamples += count;
    meterValues.progress = static_cast<float>(recordedSamples) / static_cast<float>(targetSamples);
    storeMax(meterValues.low, meterLevelFromDb(lowBandMeter->takeHeldLevelDb()));
    storeMax(meterValues.mid, meterLevelFromDb(midBandMeter->takeHeldLevelDb()));
    storeMax(meterValues.high, meterLevelFromDb(highBandMeter->takeHeldLevelDb()));
}

void QloProcessor::finishRecording()
{
    const int n = recordedSamples;
    context.recorder.finishRecording(n, currentSampleRate, lastHostBpm);
    recordedSamples = -1;
    meterValues.progress = 1.0f;
}

float QloProcessor::meterLevelFromDb(float db)
{
    return juce::jlimit(0.0f, 50.0f, db + 55.0f) * 0.02f;
}

QloMeterValues QloProcessor::readMeters()
{
    QloMeterValues values { meterValues.progress.load(), meterValues.peak.load(), meterValues.low.exchange(0.0f),
                            meterValues.mid.exchange(0.0f), meterValues.high.exchange(0.0f) };
    return values;
}

void QloProcessor::updatePlayback(juce::AudioBuffer<float>& buffer)
{
    auto& playback = context.playback;
    const int pending = playback.getHandOverPending();
    const int state = playback.getPlaybackState();

    if (pending == 0)
    {
        if (state == QloPlayback::playing)
            continuePlayback(buffer, false);
        return;
    }
    if (state == QloPlayback::playing)
    {
        // A new preview waits: the old one ends with one faded block.
        continuePlayback(buffer, true);
        playback.markStopped();
    }
    else if (state == QloPlayback::idle)
    {
        playback.takeNextSource();
        playPosition = 0;
        if (playback.getPlaybackState() == QloPlayback::playing)
            continuePlayback(buffer, false);
    }
    // States 2 and 3: the player's timer frees the old source first.
}

void QloProcessor::continuePlayback(juce::AudioBuffer<float>& buffer, bool fade)
{
    if (context.playback.getCurrentSource() == nullptr)
    {
        context.playback.reportMissingSource();
        return;
    }
    if (positionInfo.isPlaying)
        startSyncedPlayback(buffer, fade);
    else
        resumePlaybackAt(buffer, fade);
}

void QloProcessor::resumePlaybackAt(juce::AudioBuffer<float>& buffer, bool fade)
{
    auto& playback = context.playback;
    const int length = playback.getCurrentSource()->getNumSamples();
    const float fraction = playback.takeResumeFraction();
    if (fraction >= 0.0f)
        playPosition = juce::jlimit(0, length, static_cast<int>(static_cast<double>(length) * fraction));
    playPosition = juce::jlimit(0, length, playPosition);

    const int n = juce::jmin(buffer.getNumSamples(), length - playPosition);
    mixPreview(buffer, playPosition, 0, n, fade);
    playPosition += juce::jmax(0, n);
    if (playPosition >= length)
        playback.markFinished();
}

void QloProcessor::startSyncedPlayback(juce::AudioBuffer<float>& buffer, bool fade)
{
    const int length = context.playback.getCurrentSource()->getNumSamples();
    const double barBeats = static_cast<double>(positionInfo.numerator) / positionInfo.denominator * 4.0;
    const int position = QloPreviewMixing::syncedSourcePosition(positionInfo.ppq, positionInfo.bpm, barBeats,
                                                                currentSampleRate, length, syncToMatchPoint.load(),
                                                                recordStartPpq.load());
    if (position < 0)
        return; // no usable tempo or metre: nothing to align to

    const int numSamples = buffer.getNumSamples();
    playPosition = position;
    const int first = juce::jmin(numSamples, length - position);
    mixPreview(buffer, position, 0, first, fade);
    playPosition += first;

    if (playPosition >= length && !fade)
    {
        // The loop's end falls inside this block: go on from its start.
        playPosition = 0;
        const int rest = juce::jmin(numSamples - first, length);
        mixPreview(buffer, 0, first, rest, fade);
        playPosition = rest;
    }
}

void QloProcessor::mixPreview(juce::AudioBuffer<float>& buffer, int srcStart, int dstStart, int n, bool fade)
{
    auto& playback = context.playback;
    const auto* source = playback.getCurrentSource();
    const int length = source->getNumSamples();
    const float gain = QloPreviewMixing::previewGain(playback.getVolumeDb());
    playback.setProgress(length > 0 ? static_cast<float>(srcStart) / static_cast<float>(length) : 0.0f);
    const int channels = juce::jmin(getTotalNumOutputChannels(), buffer.getNumChannels());
    QloPreviewMixing::mix(*source, buffer, channels, srcStart, dstStart, n, gain, fade);
}

juce::AudioProcessorEditor* QloProcessor::createEditor()
{
    return new QloEditor(*this, context);
}

double QloProcessor::getTailLengthSeconds() const
{
    return std::numeric_limits<double>::infinity();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QloProcessor();
}
