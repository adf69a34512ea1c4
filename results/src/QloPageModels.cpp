/*
 * Implements both page models on one base. startLoad copies the filters and user key into a
 * request, raises the sequence and state under pageLock, and queues a pool job that fetches and
 * transposes the page into a holder of its own. The follow-up, pageLoaded, takes the page only
 * when its sequence is still the latest, swaps it in under the lock and starts the waveform jobs
 * outside it. getPage, firstMatch and the flag setters read the shared page only in state loaded,
 * and change its matches through the shared copy they hold.
 */
#include "QloPageModels.h"

#include "QloAsync.h"
#include "QloUiAccess.h"
#include "QloWaveformJobs.h"
#include "TovralinApi.h"

namespace
{
struct KindTexts
{
    const char* alreadyLoading;
    const char* taskName;
    const char* failure;
};

// Any kind other than favourites gets the drag history log prefix, task name and failure notice.
KindTexts textsFor(bool favourites)
{
    if (favourites)
        return {"Favourites already loading when loadPage called starting at ",
                "QloFavourites::LoadPage api get page", "Could not load favourites"};
    return {"DragHistory Page already loading when loadPage called starting at ",
            "QloDragHistory::LoadPage api get page", "Could not load drag history page"};
}
} // namespace

QloPageModel::QloPageModel(Kind k, TovralinApi& client, QloAsync& pool, QloUiAccess& ui,
                           QloFilterState& filters)
    : kind(k), api(client), async(pool), uiAccess(ui), filterState(filters)
{
}

QloPageModel::~QloPageModel()
{
    // Jobs and follow-ups use this model: the pool must have stopped them.
    jassert(async.isShuttingDown());
}

std::shared_ptr<QloMatchData> QloPageModel::getPage() const
{
    // Both are read under the lock that startLoad and pageLoaded change them under, so they agree;
    // during a load nothing is returned even though page still holds the old one.
    const juce::ScopedLock sl(pageLock);
    return state.load() == loaded ? page : nullptr;
}

void QloPageModel::startLoad(juce::int32 pageNumber, const juce::String& matchHistoryId)
{
    const auto texts = textsFor(kind == Kind::favourites);
    // Only logged: a second load is not refused but supersedes the first through the sequence
    // number.
    if (state.load() == loading)
        juce::Logger::writeToLog(texts.alreadyLoading + juce::String(pageNumber));

    PageLoadRequest request;
    request.pageNumber = pageNumber;
    request.matchHistoryId = matchHistoryId;
    // Without useFilters the request keeps a default selection; the user key is copied either way.
    if (useFilters.load())
        request.selection = filterState.getSelection();
    request.userKey = filterState.getUserKey();

    {
        const juce::ScopedLock sl(pageLock);
        // The state and the sequence change in one locked step, and pageLoaded compares the
        // sequence under the same lock. Example: loads 3 and 4 overlap; 3's answer arrives while
        // latestSequence is 4 and is dropped.
        state.store(loading);
        request.sequence = ++latestSequence;
    }

    // The fetched page waits for its follow-up in a newPageData of this load's own: two loads
    // never share one, so no load finds it taken, and no lock is held across the network call.
    auto newPageData = std::make_shared<std::unique_ptr<QloMatchData>>();
    // The job's result becomes ok for the follow-up, which moves the page out of the holder. Both
    // lambdas capture this, hence the destructor's demand that the pool has stopped.
    async.addJob(
        texts.taskName, [this, request, newPageData] { return loadPage(request, *newPageData); },
        [this, sequence = request.sequence, newPageData](bool ok)
        { pageLoaded(sequence, ok, std::move(*newPageData)); });
}

bool QloPageModel::loadPage(const PageLoadRequest& request, std::unique_ptr<QloMatchData>& newPageData) const
{
    // No lock is held here: the network call may take seconds.
    if (kind == Kind::favourites)
        newPageData = api.getFavourites(request.pageNumber, pageSize, request.selection).value;
    else
        newPageData =
            api.getDragOutHistory(request.pageNumber, pageSize, request.matchHistoryId, request.selection)
                .value;

    if (newPageData != nullptr)
    {
        // Transposed here on the pool thread, before the page is shared, with the key copied when
        // the load began.
        if (request.userKey.set)
            newPageData->transposeToUserKey(request.userKey);
        return true;
    }

    // A load that has been superseded stays silent; the latest one speaks for the view.
    if (request.sequence == latestSequence.load())
        uiAccess.postNotification(
            {textsFor(kind == Kind::favourites).failure, QloNotificationData::kindInfo, {}, {}});
    return false;
}

void QloPageModel::pageLoaded(juce::uint64 sequence, bool ok, std::unique_ptr<QloMatchData> fetched)
{
    std::shared_ptr<QloMatchData> shown;
    {
        const juce::ScopedLock sl(pageLock);
        // A dropped answer leaves state and page as the newer load set them, so the model stays
        // loading.
        if (sequence != latestSequence.load())
        {
            juce::Logger::writeToLog("Dropped an older page answer: a newer load is running");
            return;
        }
        // A job that reported success without a page counts as a failure too: the old page is
        // dropped and the model goes idle.
        if (ok && fetched != nullptr)
        {
            page = std::shared_ptr<QloMatchData>(std::move(fetched));
            shown = page;
            state.store(loaded);
        }
        else
        {
            page.reset();
            state.store(idle);
        }
    }
    // Waveforms start after the lock is released, and only for a newly taken page.
    if (shown != nullptr)
        generateWaveform(async, shown);
}

QloMatch* QloPageModel::firstMatch(const juce::String& loopId, std::shared_ptr<QloMatchData>& holder) const
{
    // The page is handed back through holder so the returned pointer stays valid while the caller
    // writes to it; only the first match with the id is found.
    holder = getPage();
    if (holder == nullptr)
        return nullptr;
    for (auto& match : holder->matches)
        if (match->loopId == loopId)
            return match.get();
    return nullptr;
}

void QloPageModel::markOwned(const juce::String& loopId, const juce::String& newAudioUrl)
{
    // Unlike the flag setters, this updates every match with the loop id. Example: a page with the
    // loop at rows 2 and 7 gets both owned and both stop pending.
    const auto held = getPage();
    if (held == nullptr)
        return;
    // Message thread only: the rows read these fields there too.
    for (auto& match : held->matches)
    {
        if (match->loopId != loopId)
            continue;
        if (newAudioUrl.isNotEmpty())
            match->audioUrl = newAudioUrl;
        match->owned = 1;
        match->buyPending = false;
    }
}

//==============================================================================
QloFavourites::QloFavourites(TovralinApi& client, QloAsync& pool, QloUiAccess& ui, QloFilterState& filters)
    : QloPageModel(Kind::favourites, client, pool, ui, filters)
{
}

void QloFavourites::LoadPage(juce::int32 pageNumber)
{
    // Favourites take no match-history restriction, so the id is always empty.
    startLoad(pageNumber, {});
}

void QloFavourites::markBuyPending(const juce::String& loopId)
{
    std::shared_ptr<QloMatchData> holder;
    if (auto* match = firstMatch(loopId, holder))
        match->buyPending = true;
}

void QloFavourites::setFavouriteFlag(const juce::String& loopId, bool favourite)
{
    std::shared_ptr<QloMatchData> holder;
    if (auto* match = firstMatch(loopId, holder))
        match->favourite = favourite;
}

//==============================================================================
QloDragHistory::QloDragHistory(TovralinApi& client, QloAsync& pool, QloUiAccess& ui, QloFilterState& filters)
    : QloPageModel(Kind::dragHistory, client, pool, ui, filters)
{
}

void QloDragHistory::LoadPage(juce::int32 pageNumber, juce::String matchHistoryId)
{
    startLoad(pageNumber, matchHistoryId);
}
