/*
 * Runs one background pass that fetches the filter criteria through the supplied loader, sorts the
 * values of each criterion in natural order and hands the result to the shared filter state. With
 * no loader, an empty criteria set is stored.
 */
#include "QloFirstLoginBootstrapThread.h"

QloFirstLoginBootstrapThread::QloFirstLoginBootstrapThread(const juce::String& name, QloFilterState& state,
                                                           CriteriaLoader loader)
    : juce::Thread(name), filterState(state), loadCriteria(std::move(loader))
{
}

QloFirstLoginBootstrapThread::~QloFirstLoginBootstrapThread()
{
    // One short pass; the owner waits for it to end.
    stopThread(-1);
}

FilterCriteria QloFirstLoginBootstrapThread::sortedCriteria(FilterCriteria criteria)
{
    for (auto& criterion : criteria.criteria)
        criterion.values.sortNatural();
    return criteria;
}

void QloFirstLoginBootstrapThread::run()
{
    auto criteria = loadCriteria ? loadCriteria() : FilterCriteria{};
    filterState.setCriteria(sortedCriteria(std::move(criteria)));
}
