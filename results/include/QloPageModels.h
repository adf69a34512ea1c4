#pragma once
// The models behind the favourites and drag-out history views: each fetches one page of at most
// 30 results on the task pool, transposes it towards the user key, hands it to the message
// thread, starts its waveform pictures and keeps it as a shared page that views, rows and the
// purchase job read. Owned by the plug-in context; views come and go.
//
// Contract:
// - LoadPage, the flag updates, setUseFilters and the waveform start belong to the message
//   thread; getPage, getState and getPageSize may be called from any thread.
// - A load never holds a lock across its network call; the message thread never waits for one.
// - Overlapping loads: every load carries a sequence number and only the answer of the latest
//   one is taken, so the model never ends loaded with no page or with an older page.
// - States: 0 idle (nothing loaded, or the latest load failed), 1 loading, 2 loaded. While
//   loading, getPage gives nothing even when an earlier page exists.
// - A failed load posts one notice ("Could not load favourites" / "Could not load drag history
//   page"), leaves the model idle and drops the page.
// - The task pool must have stopped (QloAsync::shutdown) before a model is destroyed, as the
//   plug-in context does; a load that is still queued then never calls back.
#include "QloFilterState.h"
#include "QloMatchData.h"

#include <juce_core/juce_core.h>

#include <atomic>
#include <memory>

class QloAsync;
class QloUiAccess;
class TovralinApi;

/** What one load needs, copied on the message thread when it starts. */
struct PageLoadRequest
{
    juce::int32 pageNumber = 1;
    /** Drag history only: one match request's history; empty means all. */
    juce::String matchHistoryId;
    FilterSelection selection;
    QloUserKey userKey;
    /** Tells the latest load from older ones. */
    juce::uint64 sequence = 0;
};

/** The shared design of both page models; not used on its own. */
class QloPageModel
{
public:
    /** idle: nothing loaded, or the latest load failed. The values are the numbers the logs
        and the contract above use. */
    enum class State : juce::int32
    {
        idle = 0,
        loading = 1,
        loaded = 2
    };
    using enum State;

    ~QloPageModel();

    /** The loaded page while the state is 2, else empty. Holders keep their copy alive. */
    std::shared_ptr<QloMatchData> getPage() const;
    State getState() const { return state.load(); }
    juce::int32 getPageSize() const { return pageSize; }

    /** Loads send the applied filter selection when true (default false: no tags). */
    void setUseFilters(bool shouldUse) { useFilters.store(shouldUse); }
    bool getUseFilters() const { return useFilters.load(); }

    /** A purchase went through: every match of the loaded page with this loop id becomes
        owned with the new address (an empty address keeps the old one) and stops being
        pending. Nothing unless a page is loaded. */
    void markOwned(const juce::String& loopId, const juce::String& newAudioUrl);

protected:
    enum class Kind
    {
        favourites,
        dragHistory
    };

    QloPageModel(Kind kind, TovralinApi& api, QloAsync& async, QloUiAccess& uiAccess,
                 QloFilterState& filterState);

    void startLoad(juce::int32 pageNumber, const juce::String& matchHistoryId);
    /** The first match of the loaded page with this loop id, or null (the page is copied so it
        stays alive while the caller changes it). */
    QloMatch* firstMatch(const juce::String& loopId, std::shared_ptr<QloMatchData>& holder) const;

private:
    /** Pool thread: fetches the page into `newPageData` (the load's own); false on failure. */
    bool loadPage(const PageLoadRequest& request, std::unique_ptr<QloMatchData>& newPageData) const;
    void pageLoaded(juce::uint64 sequence, bool ok, std::unique_ptr<QloMatchData> fetched);

    const Kind kind;
    const juce::int32 pageSize = 30;
    TovralinApi& api;
    QloAsync& async;
    QloUiAccess& uiAccess;
    QloFilterState& filterState;

    std::atomic<State> state{idle};
    std::atomic<bool> useFilters{false};
    std::atomic<juce::uint64> latestSequence{0};
    mutable juce::CriticalSection pageLock; // guards `page` and the state changes of a load
    std::shared_ptr<QloMatchData> page;

    JUCE_DECLARE_NON_COPYABLE(QloPageModel)
};

/** The user's favourite loops, page by page. */
class QloFavourites : public QloPageModel
{
public:
    QloFavourites(TovralinApi& api, QloAsync& async, QloUiAccess& uiAccess, QloFilterState& filterState);

    /** Starts loading page `pageNumber` (from 1); a running load is superseded. */
    void LoadPage(juce::int32 pageNumber);

    /** Sets the buy-pending flag of the first match with this loop id (loaded page only). */
    void markBuyPending(const juce::String& loopId);
    /** Sets the favourite flag of the first match with this loop id (loaded page only). */
    void setFavouriteFlag(const juce::String& loopId, bool favourite);
};

/** The loops the user has dragged into the host, page by page. */
class QloDragHistory : public QloPageModel
{
public:
    QloDragHistory(TovralinApi& api, QloAsync& async, QloUiAccess& uiAccess, QloFilterState& filterState);

    /** Starts loading page `pageNumber` (from 1), restricted to one match request when
        `matchHistoryId` is not empty; a running load is superseded. */
    void LoadPage(juce::int32 pageNumber, juce::String matchHistoryId);
};
