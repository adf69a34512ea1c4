#pragma once
// Answer headers gathered in linear time. A peer may send thousands of them, and
// juce::StringPairArray finds a name by comparing it with every name it holds.
#include <juce_core/juce_core.h>

#include <unordered_map>
#include <vector>

/** Header names and values in the order they first came. A repeated name (compared ignoring
    case) keeps its first spelling and its values are joined with "," (an empty value before
    the first non-empty one is dropped). */
class AnswerHeaders
{
public:
    void add(const juce::String& name, const juce::String& value)
    {
        const auto [found, fresh] = indexByName.try_emplace(name.toLowerCase(), entries.size());
        if (fresh)
            entries.push_back({name, {value}});
        else
            entries[found->second].values.add(value);
    }

    void clear()
    {
        indexByName.clear();
        entries.clear();
    }

    /** Adds every header to `target` as its set() would. Into an empty target (every call
        starts with one) in linear time, in the order the headers came. */
    void copyTo(juce::StringPairArray& target) const
    {
        if (target.size() > 0)
        {
            for (const auto& e : entries)
                target.set(e.name, e.joined());
            return;
        }
        // set() would compare each name with all before it, and addMap() would sort the names:
        // the two lists are appended to side by side instead. Neither list is const itself.
        auto& keys = const_cast<juce::StringArray&>(target.getAllKeys());
        auto& values = const_cast<juce::StringArray&>(target.getAllValues());
        keys.ensureStorageAllocated((int)entries.size());
        values.ensureStorageAllocated((int)entries.size());
        for (const auto& e : entries)
        {
            keys.add(e.name);
            values.add(e.joined());
        }
    }

private:
    struct Entry
    {
        juce::String name;
        juce::StringArray values; // joined once at the end: joining as they come copies each time

        juce::String joined() const
        {
            int first = 0;
            while (first < values.size() - 1 && values[first].isEmpty())
                ++first;
            return values.joinIntoString(",", first);
        }
    };

    std::unordered_map<juce::String, size_t> indexByName; // lower-cased name -> entry
    std::vector<Entry> entries;
};
