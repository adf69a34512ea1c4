#pragma once
// The filter records: the sections the service offers and the user's choice of match mode and
// tags. Plain value types.
#include <juce_core/juce_core.h>

#include <vector>

/** One filter section: its name as the service sends it ("Mood", "Instrument", "Style") and,
    inside FilterCriteria, the values offered; inside FilterSelection, the tags selected. */
struct FilterCriterion
{
    juce::String name;
    juce::StringArray values;
};

/** The filter sections the service offers, in the service's order. */
struct FilterCriteria
{
    /** Carried with the list; nothing reads it. */
    bool valid = false;
    std::vector<FilterCriterion> criteria;
};

/** A match mode with the tags selected per section. */
struct FilterSelection
{
    static constexpr juce::int32 harmony = 1;
    static constexpr juce::int32 rhythm = 2;
    static constexpr juce::int32 drums = 3;

    juce::int32 matchMode = harmony;
    std::vector<FilterCriterion> sections;

    /** Whether `other` covers this selection: the modes are equal and every section of this one
        has a section in `other` whose name ends with its name (case ignored) holding the same
        tags in any order. Sections of `other` that correspond to none here are not examined,
        so the test is not symmetric. */
    bool operator==(const FilterSelection& other) const;
    bool operator!=(const FilterSelection& other) const { return !(*this == other); }
};
