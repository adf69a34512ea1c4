#pragma once
// What a match becomes when it is rendered at the host tempo: the tempo it is stretched to, the
// semitones it is shifted by and the name of the WAV file a drag-out hands to the host. The
// preview and the drag-out preparation both ask here, so a loop sounds the same in both.
// Pure functions of their arguments (renderPlan with settings reads one value, thread-safe).
#include <juce_core/juce_core.h>

class QloSettings;
struct QloMatch;

/** The tempo to stretch a loop to: the host tempo doubled or halved towards the loop's tempo
    while that brings it strictly closer. A host tempo below 10 gives the loop's tempo; a loop
    tempo below 10 gives the host tempo. */
double bestBpmMultiple(double loopBpm, double hostBpm);

namespace qlo
{
struct RenderPlan
{
    /** The tempo the loop is stretched to. */
    double tempo = 0.0;
    /** Whole semitones the loop is shifted by. */
    double semitones = 0.0;
    /** The drag-out file name, "<title up to its last '.'>_<tempo>_<cents>.wav" (the title
        part cut by makeDragTargetFileName when the name would be too long for a file system). */
    juce::String fileName;
};

/** The whole semitones a match is previewed, dragged and stored as a favourite with: its
    transposition truncated toward zero, or 0 for a loop moved towards the user's key that
    cannot be transposed (and for a transposition that is not a number). */
int effectiveShift(const QloMatch& match);

/** The tempo a loop of `loopBpm` is rendered at: the best multiple of the host tempo with
    "autoMultiplyBpm" on, else the host tempo itself. */
double renderTempo(double loopBpm, double hostTempo, bool autoMultiplyBpm);

/** The plan for `match` at `hostTempo`. The file name carries the match's transposition as
    chosen (in cents), the shift is the effective one. */
RenderPlan renderPlan(const QloMatch& match, double hostTempo, bool autoMultiplyBpm);

/** The same with "autoMultiplyBpm" read from `settings` (on when unset). */
RenderPlan renderPlan(const QloMatch& match, double hostTempo, const QloSettings& settings);
} // namespace qlo
