#pragma once
// One matching loop as the service returns it, owned by its page (QloMatchData).
// Plain data. A page is filled on the thread that builds it; after publication its fields are
// written on the message thread only, except graphState, whose 0 -> 1 step is an atomic
// compare-and-exchange so that one waveform job is queued per match.
#include <juce_graphics/juce_graphics.h>

#include <atomic>
#include <vector>

struct QloMatch
{
    QloMatch(juce::String matchHistoryId, double distance, juce::String audioUrl, juce::String trackTitle,
             juce::String key, juce::String loopId, juce::String addToCartUrl, double trackLength, double bpm,
             std::vector<float> waveGraphData, juce::int32 owned, bool favourite, juce::int64 createdAt,
             double shift, bool tuned, juce::int32 points);

    juce::String matchHistoryId;
    double distance = 0.0;
    juce::String audioUrl;
    juce::String trackTitle;
    /** Key text of the loop; read with QloMusicalKey::parse. */
    juce::String key;
    juce::String loopId;
    juce::String addToCartUrl;
    double trackLength = 0.0;
    double bpm = 0.0;
    juce::int32 points = 0;
    /** 1 when the user owns the loop. */
    juce::int32 owned = 0;
    bool buyPending = false;
    /** Waveform outline, one amplitude (0 to 1) per step. */
    std::vector<float> waveGraphData;
    bool favourite = false;
    /** Milliseconds since 1970; 0 when unknown. */
    juce::int64 createdAt = 0;
    /** Suggested transposition in semitones (the "auto" choice). */
    double shift = 0.0;
    /** Transposition applied when previewed or dragged. */
    double semitones = 0.0;
    bool tuned = true;
    /** shift was set by a transposition rather than taken from the service. */
    bool transposed = false;
    /** "key" or "ai"; empty when created. */
    juce::String transposeReason;
    juce::Image waveformImage;
    /** 0 no waveform requested, 1 requested, 2 image handed over. */
    std::atomic<juce::int32> graphState{0};

    JUCE_DECLARE_NON_COPYABLE(QloMatch)
};
