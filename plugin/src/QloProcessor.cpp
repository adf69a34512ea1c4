#include "QloProcessor.h"

#include <limits>

QloProcessor::QloProcessor()
    : AudioProcessor(BusesProperties()
                         .withInput("Input", juce::AudioChannelSet::stereo(), true)
                         .withOutput("Output", juce::AudioChannelSet::stereo(), true)),
      logger(acquireSharedLogger()),
      context(this)
{
    positionInfo.resetToDefault();
    logHostDescription();
}

QloProcessor::~QloProcessor()
{
    releaseSharedLogger();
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
    lowBandFilter.setCoefficients(juce::IIRCoefficients::makeLowPass(sampleRate, 180.0));
    highBandFilter.setCoefficients(juce::IIRCoefficients::makeHighPass(sampleRate, 2000.0));
    midHighPassFilter.setCoefficients(juce::IIRCoefficients::makeHighPass(sampleRate, 180.0));
    midLowPassFilter.setCoefficients(juce::IIRCoefficients::makeLowPass(sampleRate, 2000.0));
    for (auto* filter : { &lowBandFilter, &highBandFilter, &midHighPassFilter, &midLowPassFilter })
        filter->reset();

    syncToMatchPoint = context.settings.properties.getBoolValue(QloSettings::Keys::syncToMatchPoint, true);
    dawUnsupportedShown = false;
}

void QloProcessor::processBlock(juce::AudioBuffer<float>& buffer, juce::MidiBuffer&)
{
    // The input passes through untouched; channels beyond the inputs carry silence.
    for (int channel = getTotalNumInputChannels(); channel < buffer.getNumChannels(); ++channel)
        buffer.clear(channel, 0, buffer.getNumSamples());
}

double QloProcessor::getTailLengthSeconds() const
{
    return std::numeric_limits<double>::infinity();
}

juce::AudioProcessor* JUCE_CALLTYPE createPluginFilter()
{
    return new QloProcessor();
}
