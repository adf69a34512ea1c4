#pragma once
// Loads what the plug-in can fetch only once somebody is logged in: the filter criteria. Held by
// the processor and registered as a listener of the user control; the first successful login of
// the instance starts the thread once ("QloStartupThread"), which loads the criteria, sorts each
// section's values in natural order and stores them in the filter state (resetting the applied
// selection). A failed load stores the empty record as well.
#include "QloFilterState.h"
#include "QloUserControl.h"

#include <juce_core/juce_core.h>

#include <functional>

class QloFirstLoginBootstrapThread : public juce::Thread, public QloUserControl::Listener
{
public:
    using CriteriaLoader = std::function<FilterCriteria()>;

    /** Not started here. `filterState` must outlive this object. */
    QloFirstLoginBootstrapThread(const juce::String& name, QloFilterState& filterState,
                                 CriteriaLoader loadCriteria);
    ~QloFirstLoginBootstrapThread() override;

    void run() override;
    void userLoggedOut() override {}
    /** Message thread, once per user control. */
    void firstLoginCompleted() override { startThread(); }

    /** Each criterion's values in natural order ("Jazz 9" before "Jazz 10"); criteria order kept. */
    static FilterCriteria sortedCriteria(FilterCriteria criteria);

private:
    QloFilterState& filterState;
    CriteriaLoader loadCriteria;

    JUCE_DECLARE_NON_COPYABLE(QloFirstLoginBootstrapThread)
};
