/*
 * Renders each match's waveform bar image on pool threads and delivers it on the message thread.
 * generateWaveform claims each match by moving graphState from 0 to 1 and queues a job whose
 * resolver yields the match only while its page lives; the hand-over stores the image and sets
 * graphState to 2.
 */
#include "QloWaveformJobs.h"

#include <juce_events/juce_events.h>

MatchGraphGenerateJob::MatchGraphGenerateJob(QloMatch& match, std::function<QloMatch*()> resolver)
    : juce::ThreadPoolJob(jobName), loopId(match.loopId), waveData(match.waveGraphData),
      resolveMatch(std::move(resolver))
{
}

juce::ThreadPoolJob::JobStatus MatchGraphGenerateJob::runJob()
{
    if (shouldExit())
        return jobHasFinished;

    if (waveData.empty())
    {
        image = {};
        juce::Logger::writeToLog("Missing WaveGraphData for " + loopId);
    }
    else
    {
        image = renderWaveform(waveData, colour);
    }
    juce::Logger::writeToLog("Completed Waveform Generation for " + loopId);

    // The image goes into the posted call by value, and the match is reached only through the
    // resolver on the message thread, so a page freed meanwhile is skipped.
    if (!shouldExit())
        juce::MessageManager::callAsync([picture = image, resolve = resolveMatch]
                                        { handOver(picture, resolve); });
    return jobHasFinished;
}

void MatchGraphGenerateJob::handOver(const juce::Image& picture,
                                     const std::function<QloMatch*()>& resolveMatch)
{
    if (auto* match = resolveMatch ? resolveMatch() : nullptr)
    {
        match->waveformImage = picture;
        match->graphState = 2;
    }
}

juce::Image MatchGraphGenerateJob::renderWaveform(const std::vector<float>& values, juce::Colour colour)
{
    juce::Image picture(juce::Image::ARGB, width, height, true, juce::NativeImageType());
    juce::Graphics g(picture);
    g.fillAll(juce::Colours::transparentBlack);

    const juce::PathStrokeType stroke(5.0f, juce::PathStrokeType::beveled, juce::PathStrokeType::rounded);
    const auto shade = colour.interpolatedWith(juce::Colours::transparentBlack, 0.6f);
    float peak = 0.0f;
    for (size_t j = 0; j < values.size(); ++j)
    {
        peak = std::max(peak, values[j]);
        // One bar is drawn at every 11th index from the running maximum since the last bar; for
        // example, index 11 uses the peak of values 1 to 11.
        if (j % 11 != 0)
            continue;

        const auto x = static_cast<float>(j);
        // Bars rise 44*peak above y=44, over a shaded stem from 44+36*peak to 44+44*peak below it;
        // the 0.25 floor gives silent stretches a minimum length.
        const float below = 44.0f + std::max(36.0f * peak, 0.25f);
        juce::Path lower;
        lower.startNewSubPath(x, below);
        lower.lineTo(x, 44.0f + std::max(44.0f * peak, 0.25f));
        g.setColour(shade);
        g.strokePath(lower, stroke);

        juce::Path bar;
        bar.startNewSubPath(x, below);
        bar.lineTo(x, 44.0f - std::max(44.0f * peak, 0.25f));
        g.setColour(colour);
        g.strokePath(bar, stroke);
        peak = 0.0f;
    }
    return picture;
}

std::vector<QloAsyncTaskHandle> generateWaveform(QloAsync& async, std::weak_ptr<QloMatchData> weakPage)
{
    std::vector<QloAsyncTaskHandle> handles;
    const auto page = weakPage.lock();
    if (page == nullptr)
        return handles;

    for (auto& match : page->matches)
    {
        juce::int32 expected = 0;
        // Only a match still at 0 is claimed, so one already queued or finished is skipped and
        // repeated calls never queue it twice.
        if (!match->graphState.compare_exchange_strong(expected, 1))
            continue;

        QloMatch* matchPointer = match.get();
        auto resolver = [matchPointer, weakPage]() -> QloMatch*
        { return weakPage.lock() ? matchPointer : nullptr; };
        handles.push_back(
            async.addPoolJob(std::make_unique<MatchGraphGenerateJob>(*match, std::move(resolver)),
                             MatchGraphGenerateJob::taskName, true));
    }
    return handles;
}
