/*
 * Builds match records and moves each match's semitone shift onto a reference key, which is either
 * the recording's key or the user's key. keyDistance gives the signed step between two keys,
 * treating a minor key through its relative major. transposeMatch applies that step only when both
 * keys are known and both sides are tuned. When it cannot, the calling loop clears the match's
 * transposition fields instead.
 */
#include "QloMatchData.h"

QloMatch::QloMatch(juce::String matchHistoryId_, double distance_, juce::String audioUrl_,
                   juce::String trackTitle_, juce::String key_, juce::String loopId_,
                   juce::String addToCartUrl_, double trackLength_, double bpm_,
                   std::vector<float> waveGraphData_, juce::int32 owned_, bool favourite_,
                   juce::int64 createdAt_, double shift_, bool tuned_, juce::int32 points_)
    : matchHistoryId(std::move(matchHistoryId_)), distance(distance_), audioUrl(std::move(audioUrl_)),
      trackTitle(std::move(trackTitle_)), key(std::move(key_)), loopId(std::move(loopId_)),
      addToCartUrl(std::move(addToCartUrl_)), trackLength(trackLength_), bpm(bpm_), points(points_),
      owned(owned_), waveGraphData(std::move(waveGraphData_)), favourite(favourite_), createdAt(createdAt_),
      shift(shift_), semitones(shift_), tuned(tuned_)
{
}

int QloMatchData::keyDistance(const QloMusicalKey& reference, const QloMusicalKey& match)
{
    int n = reference.pitchClass - match.pitchClass;
    if (match.minor != reference.minor)
        n += match.minor ? -3 : 3; // onto the relative major or minor

    // This folds n into -5..6. For example, with a C major reference (1) and an A minor match
    // (10), 1-10 = -9. Subtracting 3 for the minor match gives -12, and 6 - (6 % 12) = 0.
    // Likewise, 8 folds to -4.
    if (n > 6)
        n = ((n - 7) % 12) - 5;
    if (n < -5)
        n = 6 - ((-n - 6) % 12);
    return n;
}

namespace
{
// Transposes one match if both sides have a usable key; returns false when it cannot.
bool transposeMatch(QloMatch& match, const QloMusicalKey& reference, bool referenceTuned)
{
    const auto matchKey = QloMusicalKey::fromText(match.key);
    // A pitchClass of 0 means the key is missing or unreadable, for example "Cb" or an empty
    // string.
    if (reference.pitchClass == 0 || !referenceTuned || !match.tuned || matchKey.pitchClass == 0)
        return false;

    const auto n = static_cast<double>(QloMatchData::keyDistance(reference, matchKey));
    match.semitones = n;
    match.shift = n;
    match.transposed = true;
    match.transposeReason = "key";
    return true;
}
} // namespace

void QloMatchData::transposeToRecordingKey(bool referenceTuned, const QloMusicalKey& reference)
{
    for (auto& match : matches)
    {
        if (!transposeMatch(*match, reference, referenceTuned))
        {
            // When transposition fails, both shift and semitones drop to 0, so no stale step from
            // an earlier reference survives.
            match->shift = 0.0;
            match->transposed = false;
            match->semitones = 0.0;
        }
    }
}

void QloMatchData::transposeToUserKey(UserKey userKey)
{
    for (auto& match : matches)
    {
        if (!userKey.set)
        {
            match->transposed = false;
            match->shift = 0.0;
        }
        else if (!transposeMatch(*match, userKey.key, userKey.tuned))
        {
            match->transposed = false;
            match->semitones = 0.0;
        }
    }
}
