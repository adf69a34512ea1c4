#include "QloPluginContext.h"

QloPluginContext::QloPluginContext(QloProcessor* owner) : processor(owner)
{
    cleanupThread = std::make_unique<CleanupThread>();
}

QloPluginContext::~QloPluginContext()
{
    // No job may outlive what it uses: the pool stops before any member goes.
    async.shutdown();
    cleanupThread.reset();
}

QloAsyncTaskHandle QloPluginContext::buy(const juce::String& loopId, juce::int32 cost,
                                         BuyOperation::Callback callback)
{
    BuyOperation::Bookkeeping book;
    book.markOnMatches = [this](const juce::String& id, const juce::String& url)
    { matcher.markPurchased(id, url); };
    book.markOnFavourites = [this](const juce::String& id, const juce::String& url)
    { favourites.markOwned(id, url); };
    book.markOnDragHistory = [this](const juce::String& id, const juce::String& url)
    { dragHistory.markOwned(id, url); };
    book.purchaseCompleted = [this](juce::int32 points) { userControl.purchaseCompleted(points); };
    book.alive = alive;
    return queueBuyOperation(
        async, std::make_unique<BuyOperation>(api, std::move(book), loopId, cost, std::move(callback)));
}

void QloPluginContext::requestMatches(std::unique_ptr<QloMatchData>& page, const juce::String& file,
                                      const FilterSelection& selection, double bpm, juce::String& error)
{
    auto result = api.getRecommendations(file, selection, bpm, analytics);
    page = std::move(result.value);
    if (result.message.isNotEmpty())
        error = result.message;
}
