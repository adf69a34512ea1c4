#include "QloPluginContext.h"

QloPluginContext::QloPluginContext(QloProcessor* owner) : processor(owner)
{
    // A purchase marks the loop owned on every page that shows it.
    BuyOperation::Bookkeeping marks;
    marks.markOnMatches = [this](const juce::String& id, const juce::String& url)
    { matcher.markPurchased(id, url); };
    marks.markOnFavourites = [this](const juce::String& id, const juce::String& url)
    { favourites.markOwned(id, url); };
    marks.markOnDragHistory = [this](const juce::String& id, const juce::String& url)
    { dragHistory.markOwned(id, url); };
    marks.alive = alive;
    userControl.setPurchaseMarks(std::move(marks));

    cleanupThread = std::make_unique<CleanupThread>();
}

QloPluginContext::~QloPluginContext()
{
    // No job may outlive what it uses: the pool stops before any member goes.
    async.shutdown();
    cleanupThread.reset();
}

void QloPluginContext::requestMatches(std::unique_ptr<QloMatchData>& page, const juce::String& file,
                                      const FilterSelection& selection, double bpm, juce::String& error)
{
    auto result = api.getRecommendations(file, selection, bpm, analytics);
    page = std::move(result.value);
    if (result.message.isNotEmpty())
        error = result.message;
}
