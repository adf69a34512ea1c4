#pragma once
// Waveform pictures for result rows, drawn on the task pool. Each match's outline is copied
// into its job; the picture is handed to the match on the message thread only if its page is
// still alive. A job asked to stop (cancelled, or the pool shutting down) hands nothing over.
//
// The pool owns and frees every job, also one removed before it ran; the hand-over travels to the
// message thread with its own copy of the picture and the resolver, so no queued call ever
// refers to a job.
#include "QloAsync.h"
#include "QloMatchData.h"

#include <juce_graphics/juce_graphics.h>

#include <functional>
#include <memory>
#include <vector>

class MatchGraphGenerateJob : public juce::ThreadPoolJob
{
public:
    static constexpr int width = 560;
    static constexpr int height = 89;
    /** The job's own name; the pool renames it after the task ("generateWaveform"). */
    static constexpr const char* jobName = "match dataloader";
    static constexpr const char* taskName = "generateWaveform";

    MatchGraphGenerateJob(QloMatch& match, std::function<QloMatch*()> resolver);

    /** Pool thread: draws the picture (or logs missing data), then posts the hand-over unless
        the job has been asked to stop. */
    JobStatus runJob() override;

    /** Message thread: gives `picture` to the match `resolveMatch` finds (graphState 2); does
        nothing when its page is gone. */
    static void handOver(const juce::Image& picture, const std::function<QloMatch*()>& resolveMatch);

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
