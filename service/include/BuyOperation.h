#pragma once
// Buys the high-quality audio of one loop with the user's points: the purchase call runs on a
// task-pool thread, the bookkeeping on the message thread. Once the service has agreed, the
// loop is marked owned on every page that shows it and the points are booked once; in every
// case the callback then hears the outcome, and the job deletes itself.
//
// Queue it with queueBuyOperation (not deleted by the pool). The bookkeeping steps are given
// as functions because the pages live in areas that build on this one; `alive` guards them:
// when it has expired (the plug-in context is gone) the completion does nothing but delete
// the job.
#include "QloAsync.h"
#include "TovralinApi.h"

#include <juce_events/juce_events.h>

#include <functional>
#include <memory>
#include <mutex>

class BuyOperation : public juce::ThreadPoolJob, private juce::AsyncUpdater
{
public:
    using Callback = std::function<void(bool ok, juce::String message)>;
    using MarkOwned = std::function<void(const juce::String& loopId, const juce::String& newAudioUrl)>;

    /** Where a successful purchase is booked, in this order. Each may be empty. */
    struct Bookkeeping
    {
        MarkOwned markOnMatches;                                 // the matcher's current page
        MarkOwned markOnFavourites;                              // the loaded favourites page
        MarkOwned markOnDragHistory;                             // the loaded drag-out history page
        std::function<void(juce::int32 cost)> purchaseCompleted; // the user control
        std::weak_ptr<void> alive; // expired: skip everything, the owners are gone
    };

    BuyOperation(TovralinApi& api, Bookkeeping bookkeeping, juce::String loopId, juce::int32 cost,
                 Callback callback);
    ~BuyOperation() override;

    JobStatus runJob() override;

    const juce::String& getLoopId() const { return loopId; }

private:
    void handleAsyncUpdate() override;

    TovralinApi& api;
    Bookkeeping bookkeeping;
    const juce::String loopId;
    const juce::int32 cost;
    juce::String newAudioUrl;
    juce::String message;
    bool ok = false;
    Callback callback;
    // Held by runJob from the answer to its return; the completion waits for it.
    std::mutex running;

    JUCE_DECLARE_NON_COPYABLE(BuyOperation)
};

/** Queues the job on the pool under the task name "BuyOperation". When the pool refuses it
    (shutting down) the job is freed unrun and the callback is not called. */
QloAsyncTaskHandle queueBuyOperation(QloAsync& async, std::unique_ptr<BuyOperation> job);
