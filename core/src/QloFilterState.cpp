/*
 * Keeps the filter criteria and the user's selection behind one lock, and hands out copies rather
 * than references. New criteria always replace the selection with a default one: harmony matching,
 * plus one empty section per criterion in criteria order.
 */
#include "QloFilterState.h"

void QloFilterState::setSelection(const FilterSelection& newSelection)
{
    const juce::ScopedLock sl(lock);
    if (&newSelection != &selection)
        selection = newSelection;
}

FilterSelection QloFilterState::getSelection() const
{
    const juce::ScopedLock sl(lock);
    return selection;
}

// The caller must already hold lock. Both setCriteria and makeDefaultSelection call this from
// inside their own lock.
FilterSelection QloFilterState::makeDefaultSelectionLocked() const
{
    FilterSelection result;
    result.matchMode = FilterSelection::harmony;
    result.sections.reserve(criteria.criteria.size());
    for (const auto& criterion : criteria.criteria)
        result.sections.push_back({criterion.name, {}});
    return result;
}

FilterSelection QloFilterState::makeDefaultSelection() const
{
    const juce::ScopedLock sl(lock);
    return makeDefaultSelectionLocked();
}

void QloFilterState::setCriteria(FilterCriteria newCriteria)
{
    const juce::ScopedLock sl(lock);
    criteria.valid = newCriteria.valid;
    criteria.criteria = std::move(newCriteria.criteria);
    selection = makeDefaultSelectionLocked();
}

FilterCriteria QloFilterState::getCriteria() const
{
    const juce::ScopedLock sl(lock);
    return criteria;
}

bool QloFilterState::hasSelectedTag() const
{
    const juce::ScopedLock sl(lock);
    // Only a section with at least one value counts. The default selection has names but no
    // values, so it reports false.
    for (const auto& section : selection.sections)
        if (!section.values.isEmpty())
            return true;
    return false;
}

void QloFilterState::setUserKey(const QloMusicalKey& key, bool tuned)
{
    userKey.set = true;
    userKey.key = key;
    userKey.tuned = tuned;
}
