#pragma once
// Waveform pictures for result rows, drawn on the task pool. Each match's outline is copied
// into its job; the picture is handed to the match on the message thread only if its page is
// still alive. A cancelled job never touches its match.
#include "QloAsync.h"
#include "QloMatchData.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>
#include <vector>

class MatchGraphGenerateJob
{
public:
    static constexpr int width = 560;
    static constexpr int height = 89;

    MatchGraphGenerateJob(QloMatch& match, std::function<QloMatch*()> resolver);

    /** Pool thread: draws the picture (or logs missing data). */
    void runJob();
    /** Message thread: gives the picture to the match if its page still exists. */
    void handOver();

    /** The mirrored bar graph of `values` (0..1), one bar per 11 values. */
    static juce::Image renderWaveform(const std::vector<float>& values, juce::Colour colour);

    juce::Colour colour{0xffffffff};
    juce::String loopId;
    std::vector<float> waveData;
    juce::Image image;
    std::function<QloMatch*()> resolveMatch;
};

/** Queues one job per match of the page that has none yet (graphState 0 -> 1). Message thread.
    Returns the handles of the jobs queued now, in page order. */
std::vector<QloAsyncTaskHandle> generateWaveform(QloAsync& async, std::weak_ptr<QloMatchData> page);
