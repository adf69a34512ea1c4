/*
 * Turns a row's requests into checked actions. The two static permission functions map the user
 * record, and for drags the match, to a reason, and mayBuy and startDrag turn each refusal into a
 * notice. buy and toggleFavourite change the matcher's page copy and the loaded favourites page on
 * the message thread, and leave the service calls to core.buy or a pool job. A drag runs
 * startDrag, then dragFileReady when the file arrives, then recordDragOut once the host took it;
 * startDrag stores the tempo, shift and ids that recordDragOut later sends.
 */
#include "QloMatchActions.h"

#include "QloMatchData.h"
#include "QloNotificationData.h"
#include "QloPageModels.h"
#include "QloRenderPlan.h"
#include "QloUiAccess.h"
#include "TovralinApi.h"

namespace
{
/** The first match of `page` with this loop id, or null (also without a page). */
QloMatch* firstMatch(QloMatchData* page, const juce::String& loopId)
{
    // Null entries are skipped. With duplicates only the first match with the loop id is returned,
    // so the two helpers below change one match per page.
    if (page != nullptr)
        for (auto& match : page->matches)
            if (match != nullptr && match->loopId == loopId)
                return match.get();
    return nullptr;
}

void setPending(QloMatchData* page, const juce::String& loopId, bool pending)
{
    if (auto* match = firstMatch(page, loopId))
        match->buyPending = pending;
}

void setFavouriteOn(QloMatchData* page, const juce::String& loopId, bool favourite)
{
    if (auto* match = firstMatch(page, loopId))
        match->favourite = favourite;
}
} // namespace

QloMatchActions::QloMatchActions(UserDataHolder& userDataToUse, TovralinApi& apiToUse, QloAsync& asyncToUse,
                                 QloUiAccess& uiAccessToUse, QloFavourites& favouritesToUse,
                                 QloMatchCore& coreToUse, std::function<void()> refresh)
    : userData(userDataToUse), api(apiToUse), async(asyncToUse), uiAccess(uiAccessToUse),
      favourites(favouritesToUse), core(coreToUse), refreshUserData(std::move(refresh))
{
}

void QloMatchActions::post(const juce::String& message, int kind, const juce::String& button,
                           const juce::String& url)
{
    uiAccess.postNotification(QloNotificationData(message, kind, button, url));
}

// The checks run in order and the first that applies wins, so a guest is refused before the
// subscription is looked at. Example: active with 0 points gives noPoints, and canceled with 5
// points gives lapsed. A status other than none, active or canceled gives allowed.
QloMatchActions::BuyPermission QloMatchActions::buyPermission(const TovralinUserData& user)
{
    if (user.isGuest)
        return BuyPermission::guest;
    if (user.subscription == SubscriptionStatus::none)
        return BuyPermission::noSubscription;
    if (user.subscription == SubscriptionStatus::active && user.availablePoints < 1)
        return BuyPermission::noPoints;
    if (user.subscription == SubscriptionStatus::canceled)
        return BuyPermission::lapsed;
    return BuyPermission::allowed;
}

// Ownership is checked before the subscription, so an owned loop may be dragged with a canceled or
// missing subscription. An unowned one gets mustBuy when active, lapsed when canceled and
// noSubscription for every other status.
QloMatchActions::DragPermission QloMatchActions::dragPermission(const TovralinUserData& user,
                                                                const QloMatch& match)
{
    if (user.isGuest)
        return DragPermission::guest;
    if (match.owned != 0)
        return DragPermission::allowed;
    if (user.subscription == SubscriptionStatus::active)
        return DragPermission::mustBuy;
    if (user.subscription == SubscriptionStatus::canceled)
        return DragPermission::lapsed;
    return DragPermission::noSubscription;
}

//==============================================================================
bool QloMatchActions::mayBuy()
{
    switch (buyPermission(userData.get()))
    {
        case BuyPermission::allowed:
            return true;
        // A guest returns at once without fetching the user data again, unlike the three
        // subscription cases, which break out of the switch to the refresh below.
        case BuyPermission::guest:
            post("Cannot buy in Guest mode. Please log in.", 1, {}, {});
            return false;
        case BuyPermission::noSubscription:
            post("Subscription required for purchase", 1, "Subscribe", "subscriptions");
            break;
        case BuyPermission::noPoints:
            post("You have run out of loops, please buy more", 1, "Subscribe", "subscriptions");
            break;
        case BuyPermission::lapsed:
            post("Subscription has lapsed, renew to purchase", 1, "Renew", "subscriptions");
            break;
    }
    // Reached only after a subscription refusal: the record may be stale, so it is fetched again
    // for the next attempt.
    if (refreshUserData)
        refreshUserData();
    return false;
}

void QloMatchActions::buy(const QloMatch& match, bool previewActive,
                          std::function<void(const juce::String&, bool)> finished)
{
    const auto loopId = match.loopId;
    // The matcher's page as of now: the purchase ends on it even if the row is gone by then.
    auto matcherPage = core.getMatcherPage();
    // The favourites page is touched only while loaded; outside state 2 getPage gives nothing, so
    // the marker would find no match anyway.
    if (favourites.getState() == QloPageModel::loaded)
        favourites.markBuyPending(loopId);
    setPending(matcherPage.get(), loopId, true);
    if (previewActive)
        core.stopPlayback();

    // The purchase calls back only while the plug-in context lives, and so do these.
    auto* notices = &uiAccess;
    auto* favouritePages = &favourites;
    // The cost sent is the match's points. Success changes no flag here, because the completion
    // clears the pending flags only on failure.
    core.buy(loopId, match.points,
             [notices, favouritePages, matcherPage, loopId,
              finished = std::move(finished)](bool ok, juce::String message)
             {
                 if (!ok)
                 {
                     notices->postNotification(QloNotificationData("Purchase failed. " + message, 0, {}, {}));
                     // The favourites state is read again at completion time, since a reload may
                     // have replaced or dropped the page that was marked pending.
                     if (favouritePages->getState() == QloPageModel::loaded)
                         setPending(favouritePages->getPage().get(), loopId, false);
                     // The matcher page captured at the start is cleared, not the current one, so
                     // a page that replaced it meanwhile keeps its own flags.
                     setPending(matcherPage.get(), loopId, false);
                 }
                 if (finished)
                     finished(loopId, ok);
             });
}

std::optional<bool> QloMatchActions::toggleFavourite(const QloMatch& match, bool isOn)
{
    if (userData.get().isGuest)
    {
        post("Free account required to store favourites", 1, "Sign Up", "register");
        return std::nullopt;
    }
    // isOn is the state before the click: on means remove and off means add, and the returned
    // value is the new state.
    const bool add = !isOn;
    // Only an add sends a shift; a removal sends just the loop id.
    const int shift = qlo::effectiveShift(match);
    const auto loopId = match.loopId;
    auto* client = &api;
    async.addJob("ResultRowComponent::buttonClicked addFavourite api notify",
                 [client, loopId, shift, add]
                 {
                     if (add)
                         client->addFavourite(loopId, shift);
                     else
                         client->removeFavourite(loopId);
                 });
    // The local flags change at once, without waiting for the job, and the job's outcome is not
    // looked at.
    setFavouriteOn(core.getMatcherPage().get(), loopId, add);
    if (favourites.getState() == QloPageModel::loaded)
        favourites.setFavouriteFlag(loopId, add);
    return add;
}

void QloMatchActions::transpose(QloMatch& match, double semitones)
{
    // Any value is stored as given; the drag-out record later rounds it to whole semitones.
    match.semitones = semitones;
}

void QloMatchActions::resetTransposition(QloMatch& match)
{
    // Copies the suggested shift back, which undoes every earlier transpose call.
    match.semitones = match.shift;
}

//==============================================================================
bool QloMatchActions::startDrag(const QloMatch& match, std::function<void(juce::String, bool)> done,
                                QloAsyncTaskHandle& handle)
{
    const auto user = userData.get();
    switch (dragPermission(user, match))
    {
        case DragPermission::allowed:
            break;
        case DragPermission::guest:
            post("You must log in before buying sounds.", 1, "Sign Up", "register");
            return false;
        case DragPermission::mustBuy:
            post("You must buy the high quality sound before dragging out.", 1, {}, {});
            return false;
        case DragPermission::lapsed:
            post("Your subscription has lapsed, you need a subscription to buy sounds.", 1, "Renew",
                 "subscriptions");
            return false;
        case DragPermission::noSubscription:
            post("You need a subscription to buy sounds.", 1, "Subscribe", "subscriptions");
            return false;
    }
    // The values are stored before preparation, so recordDragOut reports this start even if the
    // user transposes or the host tempo changes before the host takes the file. A second startDrag
    // overwrites them.
    const double hostTempo = core.getHostTempo();
    dragTempo = hostTempo;
    dragShift = match.semitones;
    dragLoopId = match.loopId;
    dragHistoryId = match.matchHistoryId;
    // When the file already exists, done has run inside this call and the handle comes back empty;
    // the default QloMatchCore also calls done at once, with a failure.
    handle = core.prepareDragFile(match, hostTempo, std::move(done));
    return true;
}

bool QloMatchActions::dragFileReady(bool ok)
{
    if (!ok)
    {
        post("The sound could not be prepared for dragging.", 0, {}, {});
        return false;
    }
    // The preview is stopped only once the file is ready, so a failed preparation leaves playback
    // running.
    core.stopPlayback();
    return true;
}

void QloMatchActions::recordDragOut(const QloMatch* shown)
{
    // The shown match gates the record but does not supply its values. Example: a drag started on
    // match A with history id H while the row now shows B; if B has a history id, A's loop id with
    // H is sent.
    if (shown == nullptr || shown->matchHistoryId.isEmpty())
        return;
    auto* client = &api;
    const auto loopId = dragLoopId;
    const auto historyId = dragHistoryId;
    // Rounded to whole numbers: 121.6 bpm and -2.4 semitones give 122 and -2.
    const int bpm = juce::roundToInt(dragTempo);
    const int shift = juce::roundToInt(dragShift);
    async.addJob("ResultRowComponent::beginDragOut api dragout notify",
                 [client, loopId, historyId, bpm, shift]
                 { client->recordDragOut(loopId, historyId, bpm, shift); });
}

void QloMatchActions::cancelDrag(const QloAsyncTaskHandle& handle)
{
    async.cancelTask(handle);
}
