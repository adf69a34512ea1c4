/*
 * Pins down key parsing, pitch-class naming, the signed key distance between two keys, and how a
 * page of matches applies transposition. Pitch classes run from 1 for C to 12 for B, with 0
 * meaning no key. Parsing adds accidentals without wrapping, so Cb lands on 0, which means no key,
 * and B# lands on 13. keyDistance picks a shift in -5..6 that moves a match onto the reference,
 * and it treats relative major and minor as the same key. The page tests build five matches, one
 * per transposition case, and check how the recording-key and user-key paths rewrite shift,
 * semitones and transposed.
 */
#include "QloMatchData.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using tls::test::CapturingLogger;

namespace
{
// logged says whether parse must write the "Ignoring odd key information" line for this text.
struct KeyCase
{
    const char* text;
    int pitchClass;
    bool minor;
    bool logged;
};
} // namespace

TEST(QloMusicalKey, ParsesEverySharpFlatMinorAndMalformedForm)
{
    // Only text that fails to parse logs. An empty text, or a letter flattened down to 0 such as
    // Cb, gives no key without any log line.
    const KeyCase cases[] = {
        // plain letters, either case
        {"C", 1, false, false},
        {"D", 3, false, false},
        {"E", 5, false, false},
        {"F", 6, false, false},
        {"G", 8, false, false},
        {"A", 10, false, false},
        {"B", 12, false, false},
        {"a", 10, false, false},
        // sharps and flats; a flat is a lower-case b only
        {"C#", 2, false, false},
        {"F#", 7, false, false},
        {"Db", 2, false, false},
        {"eb", 4, false, false},
        {"Bb", 11, false, false},
        {"bb", 11, false, false},
        {"Ab", 9, false, false},
        // accidentals add to the letter without wrapping; Cb is 0, so no key
        {"Cb", 0, false, false},
        {"Cbm", 0, false, false},
        {"B#", 13, false, false},
        {"E#", 6, false, false},
        {"Fb", 5, false, false},
        // a second character that is no accidental is ignored
        {"Dx", 3, false, false},
        {"DB", 3, false, false},
        {"Dxm", 3, true, false},
        // minor suffixes, any case
        {"F#m", 7, true, false},
        {"Bbmin", 11, true, false},
        {"Aminor", 10, true, false},
        {"CM", 1, true, false},
        {"Cm", 1, true, false},
        {"c#MIN", 2, true, false},
        {"DbMinor", 2, true, false},
        {"B#m", 13, true, false},
        // not keys
        {"", 0, false, false},
        {"m", 0, false, true},
        {"H", 0, false, true},
        {"H#", 0, false, true},
        {"Hb", 0, false, true},
        {"C major", 0, false, true},
        {"Cmaj", 0, false, true},
        {"F# minor", 0, false, true},
        {"#", 0, false, true},
        {"1", 0, false, true},
        {"Xm", 0, false, true},
        {"#m", 0, false, true},
    };

    for (const auto& c : cases)
    {
        CapturingLogger logger;
        QloMusicalKey key;
        // Both fields start at values no case expects. A parse that leaves a field untouched
        // therefore fails instead of passing by chance.
        key.pitchClass = 99;
        key.minor = !c.minor;
        key.parse(c.text);
        EXPECT_EQ(key.text, juce::String(c.text)) << c.text;
        EXPECT_EQ(key.pitchClass, c.pitchClass) << c.text;
        EXPECT_EQ(key.minor, c.minor) << c.text;
        EXPECT_EQ(logger.contains("Ignoring odd key information: " + juce::String(c.text)), c.logged)
            << c.text;
        // Valid keys, the empty text and the zero keys must leave the log completely empty, not
        // just free of the odd-key line.
        if (!c.logged)
        {
            EXPECT_TRUE(logger.getLines().isEmpty()) << c.text;
        }
    }
}

TEST(QloMusicalKey, NamesPitchClassesWithSharps)
{
    // Names wrap by 12, so 0 and 24 read as B and 13 reads as C. Yet -1 gives an empty name while
    // -12 still names B.
    const std::pair<int, const char*> cases[] = {{1, "C"}, {2, "C#"}, {7, "F#"}, {11, "A#"}, {12, "B"},
                                                 {0, "B"}, {13, "C"}, {24, "B"}, {-1, ""},   {-12, "B"}};
    for (const auto& [pitchClass, name] : cases)
        EXPECT_EQ(pitchClassName(pitchClass), juce::String(name)) << pitchClass;
}

TEST(QloMatchData, KeyDistanceStaysWithinMinusFiveToSix)
{
    struct Case
    {
        const char* reference;
        const char* match;
        int expected;
    };
    const Case cases[] = {
        {"D", "C", 2},   {"C", "Am", 0},  {"Am", "C", 0}, {"C", "G", 5},   {"G", "C", -5},
        {"C", "F#", 6},  {"F#", "C", 6},  {"C", "C", 0},  {"B", "C", -1},  {"C", "B", 1},
        {"Em", "G", 0},  {"Dm", "Am", 5}, {"Cm", "C", 3}, {"C", "Cm", -3}, {"Cm", "Eb", 0},
        {"A", "F#m", 0}, {"Cb", "B", 0},  {"B#", "C", 0}, {"Bm", "C", 2},  {"Abm", "Cb", 0},
    };
    for (const auto& c : cases)
    {
        // Example: reference D is 3 and match C is 1, so the match moves up 2. For Cm against C, C
        // major has to reach Eb, the relative major of C minor, which is +3.
        const int n =
            QloMatchData::keyDistance(QloMusicalKey::fromText(c.reference), QloMusicalKey::fromText(c.match));
        EXPECT_EQ(n, c.expected) << c.reference << " <- " << c.match;
    }

    // Every pair of keys lands in range and moves the match onto the reference modulo 12.
    for (int r = 1; r <= 12; ++r)
        for (int m = 1; m <= 12; ++m)
            for (int minorCase = 0; minorCase < 4; ++minorCase)
            {
                // Keys are built straight from pitch class and mode with empty text, so every one
                // of the 12 by 12 by 4 combinations is reached without parsing.
                const QloMusicalKey reference{{}, r, (minorCase & 1) != 0};
                const QloMusicalKey match{{}, m, (minorCase & 2) != 0};
                const int n = QloMatchData::keyDistance(reference, match);
                EXPECT_GE(n, -5);
                EXPECT_LE(n, 6);
                // relative folds a major/minor mismatch into the check. For Am onto C, 1 + 0 - 10
                // - 3 is -12, a whole octave, so a distance of 0 passes.
                const int relative = match.minor == reference.minor ? 0 : (match.minor ? -3 : 3);
                EXPECT_EQ(((m + n - r - relative) % 12 + 12) % 12, 0);
            }
}

namespace
{
std::unique_ptr<QloMatch> makeMatch(const juce::String& key, double serviceShift, bool tuned)
{
    return std::make_unique<QloMatch>("mh", 0.1, "https://audio", "title", key, "loop", "cart", 8.0, 120.0,
                                      std::vector<float>{0.5f}, 0, false, 0, serviceShift, tuned, 10);
}

// Tests index these five matches by position, so their order matters.
QloMatchData makePage()
{
    QloMatchData page;
    page.matches.push_back(makeMatch("C", 3.0, true));    // transposable
    page.matches.push_back(makeMatch("", 2.0, true));     // no key
    page.matches.push_back(makeMatch("Dm", -1.0, false)); // not tuned
    page.matches.push_back(makeMatch("B#", 4.0, true));   // 13: transposes like C
    page.matches.push_back(makeMatch("Cb", 1.0, true));   // 0: no key
    return page;
}
} // namespace

TEST(QloMatchData, NewMatchStartsWithTheServiceShiftApplied)
{
    const auto match = makeMatch("F#m", 2.5, true);
    EXPECT_EQ(match->shift, 2.5);
    EXPECT_EQ(match->semitones, 2.5);
    EXPECT_FALSE(match->transposed);
    EXPECT_FALSE(match->buyPending);
    EXPECT_TRUE(match->transposeReason.isEmpty());
    EXPECT_TRUE(match->waveformImage.isNull());
    EXPECT_EQ(match->graphState.load(), 0);
    EXPECT_EQ(match->points, 10);
}

TEST(QloMatchData, TransposeToRecordingKeyClearsShiftAndSemitonesOfUntransposableMatches)
{
    auto page = makePage();
    // Reference D is 3. C (1) goes up 2, and B# (13) gives 3 - 13 = -10, which folds to +2. The
    // keyless, untuned and Cb matches all end at 0.
    page.transposeToRecordingKey(true, QloMusicalKey::fromText("D"));

    const auto& m = page.matches;
    EXPECT_EQ(m[0]->shift, 2.0);
    EXPECT_EQ(m[0]->semitones, 2.0);
    EXPECT_TRUE(m[0]->transposed);
    EXPECT_EQ(m[0]->transposeReason, "key");
    for (size_t i : {1u, 2u, 4u})
    {
        EXPECT_EQ(m[i]->shift, 0.0) << i;
        EXPECT_EQ(m[i]->semitones, 0.0) << i;
        EXPECT_FALSE(m[i]->transposed) << i;
    }
    EXPECT_EQ(m[3]->shift, 2.0); // B# as C, up to D
    EXPECT_TRUE(m[3]->transposed);

    // A reference without a key, or not tuned, transposes nothing.
    for (const auto& [tuned, key] :
         {std::pair{true, ""}, std::pair{false, "D"}, std::pair{true, "H"}, std::pair{true, "Cb"}})
    {
        auto other = makePage();
        // Empty text, H and Cb all parse to pitch class 0, the no-key value. Like an untuned
        // reference, they leave every match at shift 0.
        other.transposeToRecordingKey(tuned, QloMusicalKey::fromText(key));
        for (const auto& match : other.matches)
        {
            EXPECT_EQ(match->shift, 0.0);
            EXPECT_EQ(match->semitones, 0.0);
            EXPECT_FALSE(match->transposed);
        }
    }
}

TEST(QloMatchData, TransposeToUserKeyKeepsShiftWhenItCannotAndSemitonesWhenUnset)
{
    auto page = makePage();
    // G is 8 and C is 1. Going up 7 leaves the -5..6 range, so the match goes down 5 instead.
    page.transposeToUserKey({true, QloMusicalKey::fromText("G"), true});
    const auto& m = page.matches;
    EXPECT_EQ(m[0]->shift, -5.0);
    EXPECT_EQ(m[0]->semitones, -5.0);
    EXPECT_TRUE(m[0]->transposed);
    // A match whose key gives nothing to move keeps the service shift, while its semitones drop to
    // 0.
    EXPECT_EQ(m[1]->shift, 2.0); // kept
    EXPECT_EQ(m[1]->semitones, 0.0);
    EXPECT_FALSE(m[1]->transposed);
    EXPECT_EQ(m[2]->shift, -1.0);
    EXPECT_EQ(m[2]->semitones, 0.0);

    auto unset = makePage();
    // An unset user key zeroes every shift but leaves semitones at the service shift. That is the
    // reverse of a keyless match under a set key.
    unset.transposeToUserKey({});
    for (size_t i = 0; i < unset.matches.size(); ++i)
    {
        EXPECT_EQ(unset.matches[i]->shift, 0.0);
        EXPECT_FALSE(unset.matches[i]->transposed);
    }
    EXPECT_EQ(unset.matches[0]->semitones, 3.0); // the service's shift stays applied
    EXPECT_EQ(unset.matches[2]->semitones, -1.0);
}

TEST(QloMatchData, EmptyPageDefaults)
{
    auto page = std::make_unique<QloMatchData>();
    EXPECT_TRUE(page->tuned);
    EXPECT_EQ(page->pageIndex, -1);
    EXPECT_EQ(page->total, -1);
    EXPECT_EQ(page->key.pitchClass, 0);
    std::shared_ptr<QloMatchData> shared = std::move(page);
    EXPECT_TRUE(shared->matches.empty());
}
