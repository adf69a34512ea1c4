/*
 * Checks the filter model in two parts: FilterSelection equality as a one-sided coverage test, and
 * how QloFilterState handles criteria, selection and user key. The helpers build selections and
 * sections from brace lists, and offered() returns a valid set of three criteria with two tags
 * each. Storing criteria replaces any selection with a default of match mode 1 and one empty
 * section per offered criterion, so a test that checks a chosen selection must set it after the
 * criteria. The last test reads the selection on this thread while another thread keeps storing.
 * It counts every snapshot that matches none of the whole states it could legally be in.
 */
#include "QloFilterState.h"

#include <gtest/gtest.h>

#include <thread>

namespace
{
FilterSelection selection(int mode, std::vector<FilterCriterion> sections)
{
    return {mode, std::move(sections)};
}

FilterCriterion section(const juce::String& name, juce::StringArray tags)
{
    return {name, std::move(tags)};
}

// The names and their order here are what the reset test expects back, as one empty section per
// entry in this same order.
FilterCriteria offered()
{
    FilterCriteria criteria;
    criteria.valid = true;
    criteria.criteria = {
        {"Mood", {"Dark", "Happy"}}, {"Instrument", {"Bass", "Keys"}}, {"Style", {"House", "Trap"}}};
    return criteria;
}
} // namespace

// Equality is not symmetric. Both sides must share the match mode, and each left section needs a
// right section with the same name, ignoring case. That section's tags must match exactly apart
// from order, so a repeated tag never stands in for a missing one. Right sections with no left
// counterpart are not looked at.
TEST(FilterSelection, EqualityAsksWhetherTheRightSideCoversTheLeft)
{
    struct Case
    {
        const char* what;
        FilterSelection a, b;
        bool equal;
    };
    const Case cases[] = {
        {"tag order does not matter", selection(1, {section("Mood", {"A", "B"})}),
         selection(1, {section("Mood", {"B", "A"})}), true},
        {"a missing tag", selection(1, {section("Mood", {"A", "B"})}), selection(1, {section("Mood", {"A"})}),
         false},
        {"an extra tag", selection(1, {section("Mood", {"A"})}), selection(1, {section("Mood", {"A", "B"})}),
         false},
        {"another mode", selection(1, {section("Mood", {"A", "B"})}),
         selection(2, {section("Mood", {"A", "B"})}), false},
        {"an extra right section is not examined", selection(1, {section("Mood", {})}),
         selection(1, {section("Mood", {}), section("Style", {"X"})}), true},
        {"...but the other way round it is", selection(1, {section("Mood", {}), section("Style", {"X"})}),
         selection(1, {section("Mood", {})}), false},
        {"names compare without case", selection(1, {section("Style", {"X"})}),
         selection(1, {section("style", {"X"})}), true},
        {"tags compare with case", selection(1, {section("Style", {"x"})}),
         selection(1, {section("Style", {"X"})}), false},
        {"section order does not matter", selection(3, {section("Mood", {"A"}), section("Style", {"X"})}),
         selection(3, {section("Style", {"X"}), section("Mood", {"A"})}), true},
        {"no sections on the left", selection(2, {}), selection(2, {section("Mood", {"A"})}), true},
        {"no sections on either side", selection(1, {}), selection(1, {}), true},
        {"no sections, other mode", selection(1, {}), selection(3, {}), false},
        {"a left section without counterpart", selection(1, {section("Mood", {})}), selection(1, {}), false},
        {"duplicates are no substitute for a tag", selection(1, {section("Mood", {"A", "B"})}),
         selection(1, {section("Mood", {"A", "A"})}), false},
        {"duplicates the other way round", selection(1, {section("Mood", {"A", "A"})}),
         selection(1, {section("Mood", {"A", "B"})}), false},
    };

    // Each case carries its description into the failure message, so a broken rule is reported by
    // name rather than by index.
    for (const auto& c : cases)
        EXPECT_EQ(c.a == c.b, c.equal) << c.what;
}

TEST(QloFilterState, StartsEmptyAndDefaultsBeforeTheCriteriaArrive)
{
    QloFilterState state;
    const auto userKey = state.getUserKey();
    EXPECT_FALSE(userKey.set);
    EXPECT_TRUE(userKey.key.text.isEmpty());
    EXPECT_EQ(userKey.key.pitchClass, 0);
    EXPECT_FALSE(userKey.key.minor);
    EXPECT_FALSE(userKey.tuned);

    // Before any criteria arrive, the default is mode 1 with no sections at all. Two separately
    // built defaults still compare equal.
    const auto defaults = state.makeDefaultSelection();
    EXPECT_EQ(defaults.matchMode, 1);
    EXPECT_TRUE(defaults.sections.empty());
    EXPECT_TRUE(defaults == state.makeDefaultSelection());
    EXPECT_FALSE(state.hasSelectedTag());
    EXPECT_FALSE(state.getCriteria().valid);
    EXPECT_TRUE(state.getCriteria().criteria.empty());
}

TEST(QloFilterState, StoringCriteriaResetsModeAndTagsToOneEmptySectionEach)
{
    QloFilterState state;
    // A tag is chosen before criteria exist, to show that setCriteria throws it away.
    state.setSelection(selection(3, {section("Mood", {"Dark"})}));
    EXPECT_TRUE(state.hasSelectedTag());

    state.setCriteria(offered());
    const auto applied = state.getSelection();
    EXPECT_EQ(applied.matchMode, 1);
    // ASSERT stops the test here because the loop below indexes three sections.
    ASSERT_EQ(applied.sections.size(), 3u);
    const char* names[] = {"Mood", "Instrument", "Style"};
    for (size_t i = 0; i < 3; ++i)
    {
        EXPECT_EQ(applied.sections[i].name, names[i]);
        EXPECT_TRUE(applied.sections[i].values.isEmpty());
    }
    EXPECT_FALSE(state.hasSelectedTag());
    EXPECT_TRUE(state.getCriteria().valid);
    EXPECT_EQ(state.getCriteria().criteria[2].values, juce::StringArray({"House", "Trap"}));
    // After criteria are stored, the default follows them and equals the reset selection.
    EXPECT_TRUE(state.makeDefaultSelection() == applied);

    // One tag in any section, whatever the mode, counts.
    auto chosen = applied;
    // Mode 2 with a single tag in the third section is enough for hasSelectedTag.
    chosen.matchMode = 2;
    chosen.sections[2].values.add("Trap");
    state.setSelection(chosen);
    EXPECT_TRUE(state.hasSelectedTag());
    EXPECT_TRUE(state.getSelection() == chosen);
    // Setting the applied selection to itself changes nothing.
    state.setSelection(state.getSelection());
    EXPECT_TRUE(state.getSelection() == chosen);
}

TEST(QloFilterState, UserKeyIsSetAndReplacedWhole)
{
    QloFilterState state;
    // F# gives 7 because pitch classes count C as 1, so C# is 2 and F# is 7.
    state.setUserKey(QloMusicalKey::fromText("F#m"), true);
    auto key = state.getUserKey();
    EXPECT_TRUE(key.set);
    EXPECT_EQ(key.key.pitchClass, 7);
    EXPECT_TRUE(key.key.minor);
    EXPECT_TRUE(key.tuned);

    // The second call replaces every field, tuned included, not just the key.
    state.setUserKey(QloMusicalKey::fromText("C"), false);
    key = state.getUserKey();
    EXPECT_TRUE(key.set);
    EXPECT_EQ(key.key.text, "C");
    EXPECT_FALSE(key.tuned);
}

TEST(QloFilterState, ReadersAlwaysSeeAWholeSelectionWhileAnotherThreadStoresCriteria)
{
    QloFilterState state;
    std::atomic<bool> stop{false};
    std::thread writer(
        [&]
        {
            for (int i = 0; i < 2000; ++i)
            {
                state.setCriteria(offered());
                state.setSelection(selection(2, {section("Mood", {"Dark"})}));
            }
            // stop is set only after the last store, so the reader samples for the writer's whole
            // run.
            stop = true;
        });
    int torn = 0;
    while (!stop.load())
    {
        const auto seen = state.getSelection();
        // Three whole states are possible. The first is the initial one, mode 1 with no sections,
        // before any store. The second is the three-section default right after setCriteria. The
        // third is the one-section mode-2 selection after setSelection. Any other mix means a read
        // overlapped a write.
        const bool isDefault = seen.matchMode == 1 && seen.sections.size() == 3;
        const bool isChosen = seen.matchMode == 2 && seen.sections.size() == 1;
        const bool isInitial = seen.matchMode == 1 && seen.sections.empty();
        if (!isDefault && !isChosen && !isInitial)
            ++torn;
    }
    writer.join();
    EXPECT_EQ(torn, 0);
}
