/*
 * Two filter selections are equal when their match modes agree and each section here finds at
 * least one section in the other whose name ends with its name, ignoring case, and every such
 * section holds the same tags in any order.
 */
#include "FilterSelection.h"

#include <algorithm>

namespace
{
// The same tags, counted with multiplicity, in any order; tags compare case-sensitively.
bool sameTags(const juce::StringArray& a, const juce::StringArray& b)
{
    if (a.size() != b.size())
        return false;
    // Sorting copies removes order: ["b","a","a"] and ["a","b","a"] both become ["a","a","b"].
    std::vector<juce::String> left(a.begin(), a.end()), right(b.begin(), b.end());
    const auto byCodePoints = [](const juce::String& x, const juce::String& y) { return x.compare(y) < 0; };
    std::sort(left.begin(), left.end(), byCodePoints);
    std::sort(right.begin(), right.end(), byCodePoints);
    return left == right;
}
} // namespace

bool FilterSelection::operator==(const FilterSelection& other) const
{
    if (matchMode != other.matchMode)
        return false;

    for (const auto& section : sections)
    {
        bool corresponded = false;
        for (const auto& candidate : other.sections)
        {
            // For example, a candidate named "Main Genre" corresponds to a section named "genre".
            if (!candidate.name.endsWithIgnoreCase(section.name))
                continue;
            corresponded = true;
            // Every corresponding candidate must hold the same tags, not only the first one found.
            if (!sameTags(section.values, candidate.values))
                return false;
        }
        if (!corresponded)
            return false;
    }
    return true;
}
