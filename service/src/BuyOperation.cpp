#include "BuyOperation.h"

BuyOperation::BuyOperation(TovralinApi& client, Bookkeeping book, juce::String id, juce::int32 points,
                           Callback done)
    : juce::ThreadPoolJob("purchase thread " + id), api(client), bookkeeping(std::move(book)),
      loopId(std::move(id)), cost(points), callback(std::move(done))
{
}

BuyOperation::~BuyOperation()
{
    cancelPendingUpdate();
}

juce::ThreadPoolJob::JobStatus BuyOperation::runJob()
{
    const auto result = api.purchaseMatch(loopId).value;
    // Held from here to the return (not across the network call), so the completion never
    // frees a job that is still inside runJob.
    const std::lock_guard<std::mutex> guard(running);
    ok = result.ok;
    if (ok)
        newAudioUrl = result.text;
    else
        message = result.text;
    triggerAsyncUpdate();
    return jobHasFinished;
}

void BuyOperation::handleAsyncUpdate()
{
    // The work triggers this just before it returns; wait for that instant instead of sleeping.
    {
        const std::lock_guard<std::mutex> guard(running);
    }

    if (auto owners = bookkeeping.alive.lock())
    {
        if (ok)
        {
            for (const auto& mark :
                 {bookkeeping.markOnMatches, bookkeeping.markOnFavourites, bookkeeping.markOnDragHistory})
                if (mark)
                    mark(loopId, newAudioUrl);
            if (bookkeeping.purchaseCompleted)
                bookkeeping.purchaseCompleted(cost);
        }
        if (callback)
            callback(ok, message);
    }
    delete this;
}

QloAsyncTaskHandle queueBuyOperation(QloAsync& async, std::unique_ptr<BuyOperation> job)
{
    return async.addPoolJob(std::move(job), "BuyOperation", false);
}
