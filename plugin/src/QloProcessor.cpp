/*
 * Acts as the plug-in processor. It passes its input through and reads the host's tempo, metre,
 * position and transport state on each block. It sends tempo changes to playback, and each block
 * goes either to capture for a recording or to the preview mixer. Conditions found on the audio
 * thread are only flagged; a message-thread timer reports them, so the audio thread never logs or
 * shows a dialog.
 */
#include "QloProcessor.h"
#include "QloEditor.h"

#include <cmath>
#include <limits>

QloProcessor::QloProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      context(this), startupThread("QloStartupThread", context.filterState,
                                   [this] { return context.api.getFilterCriteria().value; })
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
    context.analytics.addArray(pairs);
}

void QloProcessor::prepareToPlay(double sampleRate, int)
{
    // The recorder needs two minutes of samples at the host rate, e.g. 48000 Hz gives 5,760,000.
    context.recorder.setRequiredSamples(juce::roundToInt(sampleRate * 120.0));
    capture.prepare(sampleRate);
    previewMixer.prepare(sampleRate);
    // A non-zero rate releases the worker waiting to decode a preview.
    context.playback.setSampleRate(sampleRate);
    syncToMatchPoint = context.settings.properties.getBoolValue(QloSettings::Keys::syncToMatchPoint, true);
    // Clearing the flag after each prepare lets processing resume and the play-head check run
    // again.
    dawUnsupportedShown = false;
}

void QloProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    juce::ScopedNoDenormals noDenormals;

    // The input passes through untouched; channels beyond the inputs carry silence.
    for (int channel = getTotalNumInputChannels(); channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, 0, buffer.getNumSamples());

    // Offline renders, a block after the unsupported warning and an unprepared capture all pass
    // the audio through unchanged.
    if (isNonRealtime() || dawUnsupportedShown.load() || !capture.isPrepared())
        return;

    auto* playHead = getPlayHead();
    if (playHead == nullptr)
    {
        reportDawUnsupported();
        return;
    }
    readHostPosition(*playHead);

    // The tempo is only sent to playback when it changes, and NaN is never sent.
    if (!std::isnan(positionInfo.bpm) && positionInfo.bpm != lastHostBpm)
    {
        lastHostBpm = positionInfo.bpm;
        context.playback.setHostBpm(positionInfo.bpm);
    }

    // The recorder's state is read once: a recording and a preview never share a block.
    if (!capture.process(context.recorder, positionInfo, lastHostBpm, buffer))
        updatePlayback(buffer);
}

void QloProcessor::updatePlayback(juce::AudioBuffer<float>& buffer)
{
    previewMixer.process(context.playback, positionInfo, syncToMatchPoint.load(), capture.getRecordStartPpq(),
                         buffer, getTotalNumOutputChannels());
}

void QloProcessor::readHostPosition(juce::AudioPlayHead& head)
{
    if (const auto position = head.getPosition())
    {
        // Fields the host leaves out keep their values from earlier blocks.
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
}

void QloProcessor::reportDawUnsupported()
{
    // The first flag stops all further processing; the second is cleared by timerCallback, which
    // shows the warning once.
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

juce::AudioProcessorEditor* QloProcessor::createEditor()
{
    return new QloEditor(*this, context);
}

double QloProcessor::getTailLengthSeconds() const
{
    // An infinite tail tells the host the output may go on after the input goes silent.
    return std::numeric_limits<double>::infinity();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QloProcessor();
}
