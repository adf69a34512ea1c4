#pragma once
// The filter state of a plug-in instance: the sections the service offers, the applied
// selection and the user key.
//
// Thread-safety: the selection and the criteria are guarded by one lock, innermost of all
// (nothing else is locked while it is held); readers get copies. The user key belongs to the
// message thread and is not locked.
#include "FilterSelection.h"
#include "QloMusicalKey.h"

using QloUserKey = UserKey;

class QloFilterState
{
public:
    QloFilterState() = default;

    /** Replaces the applied selection. */
    void setSelection(const FilterSelection& newSelection);
    FilterSelection getSelection() const;

    /** Mode 1 with one empty section per stored criterion, in their order. */
    FilterSelection makeDefaultSelection() const;

    /** Stores the criteria and resets the applied selection to the default built from them. */
    void setCriteria(FilterCriteria newCriteria);
    FilterCriteria getCriteria() const;

    /** True when any section of the applied selection holds a tag. */
    bool hasSelectedTag() const;

    /** Message thread only. */
    void setUserKey(const QloMusicalKey& key, bool tuned);
    UserKey getUserKey() const { return userKey; }

    /** Message thread only; no lock. */
    UserKey userKey;

private:
    FilterSelection makeDefaultSelectionLocked() const;

    FilterSelection selection;
    FilterCriteria criteria;
    mutable juce::CriticalSection lock;

    JUCE_DECLARE_NON_COPYABLE(QloFilterState)
};
