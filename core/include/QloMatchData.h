#pragma once
// One page of results: the reference key, the recording it was matched against and the owned
// matches in the service's order. Shared as std::shared_ptr<QloMatchData> once published;
// matches are never added or removed after that.
#include "QloMatch.h"
#include "QloMusicalKey.h"

#include <memory>
#include <vector>

struct QloMatchData
{
    /** The key the service detected in the recording (match pages); no key otherwise. */
    QloMusicalKey key;
    /** The recording is tonal enough for key-relative transposition. */
    bool tuned = true;
    juce::String note;
    /** Full path of the recording file sent for this page; resends use it. */
    juce::String recordingFile;
    std::vector<std::unique_ptr<QloMatch>> matches;
    /** Page index and total the service reported, -1 when not given. */
    juce::int32 pageIndex = -1;
    juce::int32 total = -1;

    /** Transposes every match towards `reference`. A match that cannot be transposed (no key on
        either side, or either side not tuned) gets shift and semitones 0. Run before the page
        is published. */
    void transposeToRecordingKey(bool referenceTuned, const QloMusicalKey& reference);

    /** The same towards the user key; a match that cannot be transposed gets semitones 0 and
        keeps its shift. With no user key set, every shift is cleared and semitones kept. */
    void transposeToUserKey(UserKey userKey);

    /** Semitones that move a loop in key `match` onto key `reference` (relative major/minor
        counted as the same key), in -5..+6. */
    static int keyDistance(const QloMusicalKey& reference, const QloMusicalKey& match);
};
