#pragma once
// What the user may do with one match of a result list, and doing it: buying (with the
// pending-purchase flags), the favourite toggle, the transposition (the one writer of a match's
// `semitones`) and the drag-out (permission, preparation and the drag-out record). The row that
// shows the match only paints and forwards here.
//
// Contract:
// - Message thread only; no JUCE component, no message loop needed for the rules themselves.
// - Refusals post their notice through QloUiAccess and change nothing else (a refused purchase
//   also asks for fresh user data).
// - Service calls run as fire-and-forget jobs on the task pool.
// - The completions handed to buy and startDrag may run after this object is gone: they must
//   check what they capture. Everything this object refers to must outlive its own calls.
#include "QloAsync.h"
#include "TovralinUserData.h"

#include <juce_core/juce_core.h>

#include <functional>
#include <memory>
#include <optional>

class QloFavourites;
class QloUiAccess;
class TovralinApi;
struct QloMatch;
struct QloMatchData;

/** The plug-in core as the match actions use it (preview, matcher page, drag files, purchases).
    Every call runs on the message thread; the defaults do nothing, so stand-ins need not
    implement them. */
class QloMatchCore
{
public:
    virtual ~QloMatchCore() = default;

    /** Stops the preview, if any. */
    virtual void stopPlayback() = 0;
    /** The matcher's current page, copied under its lock; empty without one. */
    virtual std::shared_ptr<QloMatchData> getMatcherPage() const { return {}; }
    /** The host's tempo as its play head last reported it. */
    virtual double getHostTempo() const { return 0.0; }
    /** Prepares the tempo-matched WAV of a match; `done` runs on the message thread (at once when
        the file exists, then the handle is empty). */
    virtual QloAsyncTaskHandle prepareDragFile(const QloMatch& /*match*/, double /*hostTempo*/,
                                               std::function<void(juce::String, bool)> done)
    {
        if (done)
            done({}, false);
        return {};
    }
    /** Queues the purchase of a loop; `done` hears the outcome on the message thread. */
    virtual QloAsyncTaskHandle buy(const juce::String& /*loopId*/, juce::int32 /*cost*/,
                                   std::function<void(bool, juce::String)> done)
    {
        if (done)
            done(false, "not available");
        return {};
    }
};

class QloMatchActions
{
public:
    enum class BuyPermission
    {
        allowed,
        guest,
        noSubscription,
        noPoints,
        lapsed
    };

    enum class DragPermission
    {
        allowed,
        guest,
        mustBuy,
        lapsed,
        noSubscription
    };

    /** `refreshUserData` fetches the user record again (after a refused purchase). */
    QloMatchActions(UserDataHolder& userData, TovralinApi& api, QloAsync& async, QloUiAccess& uiAccess,
                    QloFavourites& favourites, QloMatchCore& core, std::function<void()> refreshUserData);

    /** Who may buy: not a guest; with a subscription, active ones need at least one point. */
    static BuyPermission buyPermission(const TovralinUserData& user);
    /** Who may drag a match out: not a guest, and only a loop the user owns. */
    static DragPermission dragPermission(const TovralinUserData& user, const QloMatch& match);

    /** True when the current user may buy; otherwise the reason is posted (with a subscription
        button) and the user data is fetched again. */
    bool mayBuy();
    /** Marks the loop buy-pending on the matcher's page and the loaded favourites page, stops a
        running preview (`previewActive`) and queues the purchase. On failure the notice is
        posted and both pending flags are cleared before `finished(loopId, ok)` runs. */
    void buy(const QloMatch& match, bool previewActive,
             std::function<void(const juce::String&, bool)> finished);

    /** Toggles the favourite from `isOn`: the service hears it through the task pool (with the
        effective shift when adding), the matcher's page and the loaded favourites page follow.
        The new state, or nothing for a guest (the notice is posted). */
    std::optional<bool> toggleFavourite(const QloMatch& match, bool isOn);

    /** The one writer of a match's transposition. */
    void transpose(QloMatch& match, double semitones);
    /** Back to the service's suggested shift. */
    void resetTransposition(QloMatch& match);

    /** Starts a drag-out of `match` at the host tempo: false when refused (the notice is
        posted); else the file is prepared, `done(path, ok)` runs on the message thread (at once
        when the file exists), and `handle` names a queued preparation (empty when none). */
    bool startDrag(const QloMatch& match, std::function<void(juce::String, bool)> done,
                   QloAsyncTaskHandle& handle);
    /** The prepared file's outcome: a failure posts its notice and gives false; success stops
        the preview and gives true. */
    bool dragFileReady(bool ok);
    /** After the host got the file: records the drag-out with the tempo and shift taken when it
        started, when `shown` (the match shown now) has a match-history id. */
    void recordDragOut(const QloMatch* shown);
    /** Cancels a queued preparation. */
    void cancelDrag(const QloAsyncTaskHandle& handle);

private:
    void post(const juce::String& message, int kind, const juce::String& button, const juce::String& url);

    UserDataHolder& userData;
    TovralinApi& api;
    QloAsync& async;
    QloUiAccess& uiAccess;
    QloFavourites& favourites;
    QloMatchCore& core;
    std::function<void()> refreshUserData;
    // What the drag-out record reports, taken when the drag began.
    double dragTempo = 0.0, dragShift = 0.0;
    juce::String dragLoopId, dragHistoryId;

    JUCE_DECLARE_NON_COPYABLE(QloMatchActions)
};
