/*
 * Tests the functions that decide how a matched loop is rendered: its tempo, its whole-semitone
 * shift and its output file name. bestBpmMultiple chooses among the host tempo, its double and its
 * half. renderTempo and renderPlan use that choice only when auto-multiply is on, and a renderPlan
 * overload reads that switch from QloSettings. effectiveShift turns a match's semitones into a
 * whole number and drops them for a transposed untuned match and for non-finite or huge values.
 * renderPlan's semitones always equal effectiveShift, while its file name records the match's own
 * semitones.
 */
#include "QloMatch.h"
#include "QloRenderPlan.h"
#include "QloSettings.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <memory>

namespace
{
// Only title, tempo and semitones vary. The semitones are set after construction, overriding
// whatever the constructor derived from its shift argument.
std::unique_ptr<QloMatch> makeMatch(const juce::String& title, double bpm, double semitones)
{
    auto match =
        std::make_unique<QloMatch>("mh-1", 0.1, "https://audio/loop-001", title, "Am", "loop-001", "", 8.0,
                                   bpm, std::vector<float>{0.5f}, 1, false, 0, 0.0, true, 1);
    match->semitones = semitones;
    return match;
}
} // namespace

// Example: loop 170 against host 80 weighs 80, 160 and 40, and 160 is closest. As the cases show,
// a host below 10 or NaN, a loop below 10, or extreme ratios such as 400 against 50 leave the host
// tempo out and fall back to one side unchanged.
TEST(RenderPlan, BestBpmMultipleExamples)
{
    struct Case
    {
        double loop, host, expected;
    };
    // The last two are ties: the host tempo stays unless doubling or halving is strictly closer.
    const Case cases[] = {
        {140.0, 70.0, 140.0}, {90.0, 120.0, 120.0},         {170.0, 80.0, 160.0},
        {60.0, 130.0, 65.0},  {120.0, 0.0, 120.0},          {120.0, 9.9, 120.0},
        {5.0, 120.0, 120.0},  {120.0, 120.0, 120.0},        {400.0, 50.0, 400.0},
        {30.0, 240.0, 30.0},  {120.0, std::nan(""), 120.0}, {std::nan(""), 128.0, 128.0},
        {90.0, 60.0, 60.0},   {60.0, 80.0, 80.0},
    };
    for (const auto& c : cases)
        EXPECT_DOUBLE_EQ(bestBpmMultiple(c.loop, c.host), c.expected) << c.loop << " / " << c.host;
}

TEST(RenderPlan, TempoFollowsAutoMultiply)
{
    struct Case
    {
        double loop, host;
        bool autoMultiply;
        double tempo;
    };
    const Case cases[] = {
        {62.0, 124.0, true, 62.0},   {62.0, 124.0, false, 124.0}, {170.0, 80.0, true, 160.0},
        {170.0, 80.0, false, 80.0},  {120.0, 0.0, true, 120.0},   {120.0, 0.0, false, 0.0},
        {124.0, 124.0, true, 124.0},
    };
    for (const auto& c : cases)
    {
        const auto match = makeMatch("Loop", c.loop, 0.0);
        const auto plan = qlo::renderPlan(*match, c.host, c.autoMultiply);
        EXPECT_DOUBLE_EQ(plan.tempo, c.tempo) << c.loop << " / " << c.host << " auto " << c.autoMultiply;
        EXPECT_DOUBLE_EQ(qlo::renderTempo(c.loop, c.host, c.autoMultiply), c.tempo);
    }
}

TEST(RenderPlan, EffectiveShiftOfKeyTransposedLoops)
{
    const double nan = std::numeric_limits<double>::quiet_NaN();
    const double inf = std::numeric_limits<double>::infinity();
    struct Case
    {
        double semitones;
        bool transposed, tuned;
        int expected;
    };
    // Fractions are cut toward zero, so 2.4 gives 2 and -1.7 gives -1. A transposed untuned match
    // gives 0, while an untransposed untuned one keeps its -5.
    const Case cases[] = {
        {3.0, false, true, 3}, {3.0, true, true, 3},    {3.0, true, false, 0},      {-5.0, false, false, -5},
        {2.4, false, true, 2}, {-1.7, false, true, -1}, {0.4, true, false, 0},      {6.0, true, true, 6},
        {nan, false, true, 0}, {inf, false, true, 0},   {-1.0e300, false, true, 0},
    };
    for (const auto& c : cases)
    {
        auto match = makeMatch("Loop", 120.0, c.semitones);
        match->transposed = c.transposed;
        match->tuned = c.tuned;
        EXPECT_EQ(qlo::effectiveShift(*match), c.expected) << c.semitones << " " << c.transposed << c.tuned;
        EXPECT_EQ(qlo::renderPlan(*match, 120.0, true).semitones, static_cast<double>(c.expected))
            << c.semitones;
    }
}

TEST(RenderPlan, FileNameCarriesTheRenderedTempoAndTheChosenTransposition)
{
    struct Case
    {
        const char* title;
        double loop, host;
        bool autoMultiply;
        double semitones;
        bool untunable;
        const char* fileName;
    };
    // Semitones appear in hundredths, so -3 becomes -300 and 1.7 becomes 170. A title that already
    // ends in .wav is not extended twice.
    const Case cases[] = {
        {"Night Strings", 124.0, 124.0, true, -3.0, false, "Night Strings_124_-300.wav"},
        {"Night Strings.wav", 62.0, 124.0, true, 2.0, false, "Night Strings_62_200.wav"},
        {"Night Strings", 62.0, 124.0, false, 0.0, false, "Night Strings_124_0.wav"},
        {"Warm Keys", 120.0, 97.5, false, 1.7, false, "Warm Keys_97.5_170.wav"},
        // The name keeps the chosen transposition even when the loop is rendered untransposed.
        {"Warm Keys", 120.0, 120.0, true, 3.0, true, "Warm Keys_120_300.wav"},
    };
    for (const auto& c : cases)
    {
        auto match = makeMatch(c.title, c.loop, c.semitones);
        // Transposed and untuned makes effectiveShift return 0, yet the name still carries 300.
        match->transposed = c.untunable;
        match->tuned = !c.untunable;
        EXPECT_EQ(qlo::renderPlan(*match, c.host, c.autoMultiply).fileName, c.fileName) << c.title;
    }
}

TEST(RenderPlan, SettingsDecideAutoMultiplyOnByDefault)
{
    // An empty settings folder guarantees the auto-multiply default applies, not a value saved by
    // an earlier test.
    tls::test::clearUserFolders();
    QloSettings settings;
    const auto match = makeMatch("Night Strings", 62.0, -3.0);
    EXPECT_DOUBLE_EQ(qlo::renderPlan(*match, 124.0, settings).tempo, 62.0);
    settings.properties.setValue(QloSettings::Keys::autoMultiplyBpm, false);
    const auto plan = qlo::renderPlan(*match, 124.0, settings);
    EXPECT_DOUBLE_EQ(plan.tempo, 124.0);
    EXPECT_EQ(plan.semitones, -3.0);
    EXPECT_EQ(plan.fileName, "Night Strings_124_-300.wav");
}
