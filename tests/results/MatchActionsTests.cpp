// What a user may do with a match: the rules and their service calls, against the service
// stand-in, with the real task pool and notification bridge and a recording stand-in for the
// plug-in core.
#include "QloMatchActions.h"
#include "QloMatchData.h"
#include "QloPageModels.h"
#include "QloUiAccess.h"
#include "ServiceTestSupport.h"
#include "TestHelpers.h"

using tls::test::pumpUntil;

namespace
{
const juce::String user = "user@example.test";

// Keeps every notification it is given in `shown`, so a test can check the message, kind, button
// text and action after `settle`. The view and colour calls do nothing.
struct NoticeWindow : QloMainUIInterface
{
    void showNotification(QloNotificationData n) override { shown.push_back(std::move(n)); }
    void setView(ViewId) override {}
    ViewId getPreviousViewId() const override { return noView; }
    void transitionToSettingsColours() override {}
    void transitionToColours(const QloSchemeColours&) override {}

    std::vector<QloNotificationData> shown;
};

// Stands in for the plug-in core. It counts playback stops and records each drag preparation as
// (loop id, tempo) and each purchase as (loop id, cost). It holds on to the completion callbacks
// so the test decides when, and how, a drag or purchase ends.
struct RecordingCore : QloMatchCore
{
    void stopPlayback() override { ++stops; }
    std::shared_ptr<QloMatchData> getMatcherPage() const override { return page; }
    double getHostTempo() const override { return hostTempo; }
    // Returns a handle named after the loop, so a started drag can be told apart from the empty
    // handle a refused drag leaves behind.
    QloAsyncTaskHandle prepareDragFile(const QloMatch& match, double tempo,
                                       std::function<void(juce::String, bool)> done) override
    {
        prepared.push_back({match.loopId, tempo});
        dragDone = std::move(done);
        QloAsyncTaskHandle handle;
        handle.name = "Stretch " + match.loopId;
        return handle;
    }
    // Returns an empty handle. The purchase ends only when the test calls `buyDone`, and each call
    // replaces the stored completion.
    QloAsyncTaskHandle buy(const juce::String& loopId, juce::int32 cost,
                           std::function<void(bool, juce::String)> done) override
    {
        purchases.push_back({loopId, cost});
        buyDone = std::move(done);
        return {};
    }

    std::shared_ptr<QloMatchData> page = std::make_shared<QloMatchData>();
    // The drag tests expect this tempo to be passed to `prepareDragFile`. It is also why a
    // recorded drag-out sends bpm "124", not the 90 set later.
    double hostTempo = 123.6;
    int stops = 0;
    std::vector<std::pair<juce::String, double>> prepared;
    std::vector<std::pair<juce::String, juce::int32>> purchases;
    std::function<void(juce::String, bool)> dragDone;
    std::function<void(bool, juce::String)> buyDone;
};

class MatchActions : public ServiceFixture
{
protected:
    // Installs the token and notice window, then fills the core's page with two matches, loop-001
    // and loop-002, sharing match history "mh-7". The purchase test expects a cost of 3 for these
    // rows. The starting user (not guest, active, 5 points) is one the buy rules allow.
    void SetUp() override
    {
        ServiceFixture::SetUp();
        tokens.token = loginToken();
        api.setTokenSource(&tokens);
        uiAccess.setMainUI(&window);
        // Both rows are built from identical arguments apart from the loop id, so any difference a
        // test sees comes from what it changes itself.
        for (const auto* id : {"loop-001", "loop-002"})
            core.page->matches.push_back(
                std::make_unique<QloMatch>("mh-7", 0.1, "preview/x", "Night Strings", "Am", id, "", 8.0,
                                           120.0, std::vector<float>{}, 0, false, 0, 0.0, true, 3));
        setUser(false, SubscriptionStatus::active, 5);
    }

    // The task pool is shut down before the window is detached, so no queued job is still running
    // when the fixture goes.
    void TearDown() override
    {
        async.shutdown();
        uiAccess.setMainUI(nullptr);
        ServiceFixture::TearDown();
    }

    // Replaces the holder's whole user record, marked valid. Each permission case calls this
    // afresh, so no field carries over from the previous case.
    void setUser(bool guest, SubscriptionStatus subscription, int points)
    {
        TovralinUserData data;
        data.isGuest = guest;
        data.subscription = subscription;
        data.availablePoints = points;
        data.email = user;
        data.valid = true;
        userData.set(data);
    }

    // No bounds check; only indices 0 and 1 exist.
    QloMatch& match(int i) { return *core.page->matches[(size_t)i]; }

    // Notices travel through the message thread.
    void settle()
    {
        // The predicate never holds, so this always pumps the message loop for the full timeout,
        // letting posted notices arrive.
        pumpUntil([] { return false; }, 30);
    }

    bool loadFavourites(std::set<juce::String> ids)
    {
        // A copy of the account is changed and written back through `addAccount`.
        auto account = *standIn.getAccount(user);
        account.favourites = std::move(ids);
        standIn.addAccount(account);
        favourites.LoadPage(1);
        return pumpUntil([&] { return favourites.getState() != QloPageModel::loading; }, 15000) &&
               favourites.getState() == QloPageModel::loaded;
    }

    FixedTokenSource tokens;
    NoticeWindow window;
    QloUiAccess uiAccess;
    QloAsync async;
    UserDataHolder userData;
    QloFilterState filterState;
    // Declared after `async`, `uiAccess` and `filterState` because members are built in
    // declaration order and the model is handed those three.
    QloFavourites favourites{api, async, uiAccess, filterState};
    RecordingCore core;
    int refreshes = 0;
    // Needs `favourites` and `core` built first. The callback counts how often a refusal asks for
    // the account to be read again.
    QloMatchActions actions{userData, api, async, uiAccess, favourites, core, [this] { ++refreshes; }};
};
} // namespace

TEST_F(MatchActions, WhoMayBuy)
{
    using P = QloMatchActions::BuyPermission;
    const auto none = SubscriptionStatus::none, active = SubscriptionStatus::active,
               canceled = SubscriptionStatus::canceled;
    struct Case
    {
        bool guest;
        SubscriptionStatus subscription;
        int points;
        P expected;
        const char* notice;
        const char* button;
    };
    const Case cases[] = {
        {true, active, 5, P::guest, "Cannot buy in Guest mode. Please log in.", ""},
        {true, none, 0, P::guest, "Cannot buy in Guest mode. Please log in.", ""},
        {false, none, 5, P::noSubscription, "Subscription required for purchase", "Subscribe"},
        {false, active, 0, P::noPoints, "You have run out of loops, please buy more", "Subscribe"},
        {false, active, -3, P::noPoints, "You have run out of loops, please buy more", "Subscribe"},
        {false, canceled, 5, P::lapsed, "Subscription has lapsed, renew to purchase", "Renew"},
        // A lapsed subscription is refused whatever the points; its points do not matter.
        {false, canceled, 0, P::lapsed, "Subscription has lapsed, renew to purchase", "Renew"},
        {false, active, 1, P::allowed, "", ""},
        {false, active, 50, P::allowed, "", ""},
    };
    for (const auto& c : cases)
    {
        setUser(c.guest, c.subscription, c.points);
        window.shown.clear();
        refreshes = 0;
        // `buyPermission` is a pure check on the user record. `mayBuy` applies the same rule and
        // also posts the notice and the refresh checked below.
        EXPECT_EQ(QloMatchActions::buyPermission(userData.get()), c.expected) << c.notice;
        EXPECT_EQ(actions.mayBuy(), c.expected == P::allowed) << c.notice;
        // Without settling, the notice would still be queued and `shown` would be empty.
        settle();
        if (c.expected == P::allowed)
        {
            EXPECT_TRUE(window.shown.empty());
            EXPECT_EQ(refreshes, 0);
            continue;
        }
        ASSERT_EQ(window.shown.size(), 1u) << c.notice;
        EXPECT_EQ(window.shown[0].message, c.notice);
        EXPECT_EQ(window.shown[0].kind, 1);
        EXPECT_EQ(window.shown[0].buttonText, c.button);
        // A refusal without a button carries no action. Every refusal with one leads to the
        // subscriptions page.
        EXPECT_EQ(window.shown[0].actionUrl, juce::String(c.button).isEmpty() ? "" : "subscriptions");
        // The account may have changed since it was read: a refusal other than guest asks again.
        EXPECT_EQ(refreshes, c.expected == P::guest ? 0 : 1) << c.notice;
    }
    // No permission check, allowed or not, starts a purchase by itself.
    EXPECT_TRUE(core.purchases.empty());
}

TEST_F(MatchActions, APurchaseKeepsItsPendingFlagsUntilItEnds)
{
    // Favouriting loop-002 puts a row with the same id as `match(1)` on the favourites page, so
    // the pending flag can be seen on both pages.
    ASSERT_TRUE(loadFavourites({"loop-002"}));
    struct Outcome
    {
        juce::String loopId;
        bool ok;
    };
    std::vector<Outcome> outcomes;
    const auto finished = [&](const juce::String& id, bool ok) { outcomes.push_back({id, ok}); };
    ASSERT_EQ(favourites.getPage()->matches.size(), 1u);
    const auto favouritePending = [&] { return favourites.getPage()->matches[0]->buyPending; };

    // Failure: the notice, then both flags cleared, then the caller hears it.
    actions.buy(match(1), true, finished);
    // `buy(match(1), true, finished)` stops playback and hands the core the loop id and cost. The
    // later call with false stops nothing.
    ASSERT_EQ(core.purchases.size(), 1u);
    EXPECT_EQ(core.purchases[0].first, "loop-002");
    EXPECT_EQ(core.purchases[0].second, 3);
    EXPECT_EQ(core.stops, 1) << "a running preview stops";
    EXPECT_TRUE(match(1).buyPending);
    EXPECT_FALSE(match(0).buyPending);
    EXPECT_TRUE(favouritePending());
    // The core reports failure with the service's text, which the notice below prefixes with
    // "Purchase failed. ".
    core.buyDone(false, "No points.");
    EXPECT_FALSE(match(1).buyPending);
    EXPECT_FALSE(favouritePending());
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_EQ(outcomes[0].loopId, "loop-002");
    EXPECT_FALSE(outcomes[0].ok);
    settle();
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_EQ(window.shown[0].message, "Purchase failed. No points.");
    // A failed purchase uses kind 0, while a refused permission uses kind 1.
    EXPECT_EQ(window.shown[0].kind, 0);

    // Success leaves the flags to the purchase's own bookkeeping; no preview, no stop. The
    // completion may come after the actions (and their row) are gone.
    {
        // An empty refresh callback is accepted. The object is destroyed before `core.buyDone`
        // runs, and `finished` must still hear the outcome.
        QloMatchActions shortLived{userData, api, async, uiAccess, favourites, core, {}};
        shortLived.buy(match(0), false, finished);
    }
    EXPECT_EQ(core.stops, 1);
    EXPECT_TRUE(match(0).buyPending);
    core.buyDone(true, {});
    ASSERT_EQ(outcomes.size(), 2u);
    EXPECT_EQ(outcomes[1].loopId, "loop-001");
    EXPECT_TRUE(outcomes[1].ok);
    settle();
    // A successful purchase adds no notice.
    EXPECT_EQ(window.shown.size(), 1u);
}

TEST_F(MatchActions, FavouriteToggleTellsTheServiceAndThePages)
{
    // loop-003 is not on the core's page, so toggling either core row adds a favourite rather than
    // removing one.
    ASSERT_TRUE(loadFavourites({"loop-003"}));
    standIn.clearRequests();

    // A key-transposed loop that cannot be moved is stored untransposed.
    match(0).semitones = 3.0;
    // Row 0 is transposed but not tuned. For such a row the POST carries Shift "0" even though its
    // semitones are 3.
    match(0).transposed = true;
    match(0).tuned = false;
    // The flag passed is the row's current state; the result is its negation, or nullopt when
    // refused. The row's own flag changes before the request is sent.
    EXPECT_EQ(actions.toggleFavourite(match(0), false), std::optional<bool>(true));
    EXPECT_TRUE(match(0).favourite);
    ASSERT_TRUE(standIn.waitForRequests(1, 5000));
    auto request = standIn.getRequests().back();
    EXPECT_EQ(request.method, "POST");
    EXPECT_EQ(request.fields["loopId"], "loop-001");
    EXPECT_EQ(request.fields["Shift"], "0");

    // Row 1 keeps its default flags, so its semitones go out as the shift: -2 becomes "-2".
    match(1).semitones = -2.0;
    EXPECT_EQ(actions.toggleFavourite(match(1), false), std::optional<bool>(true));
    ASSERT_TRUE(standIn.waitForRequests(2, 5000));
    EXPECT_EQ(standIn.getRequests().back().fields["Shift"], "-2");

    // Removing: the loaded favourites page follows at once.
    ASSERT_EQ(favourites.getPage()->matches.size(), 1u);
    // Cleared so the DELETE is the only request counted.
    standIn.clearRequests();
    // Toggling the favourites page's own row clears its heart at once, and the request is sent as
    // a DELETE on the loop's path.
    EXPECT_EQ(actions.toggleFavourite(*favourites.getPage()->matches[0], true), std::optional<bool>(false));
    EXPECT_FALSE(favourites.getPage()->matches[0]->favourite);
    ASSERT_TRUE(standIn.waitForRequests(1, 5000));
    request = standIn.getRequests().back();
    EXPECT_EQ(request.method, "DELETE");
    EXPECT_TRUE(request.path.endsWith("/favourites/loop-003")) << request.path;
    // Two adds and one removal leave the account at loop-001 and loop-002.
    EXPECT_TRUE(pumpUntil(
        [&] {
            return standIn.getAccount(user)->favourites == std::set<juce::String>{"loop-001", "loop-002"};
        }));

    // A guest is told to sign up; nothing changes and the service hears nothing.
    setUser(true, SubscriptionStatus::none, 0);
    // The guest check happens before any request, so none should arrive even within the 300 wait
    // below.
    standIn.clearRequests();
    EXPECT_EQ(actions.toggleFavourite(match(0), true), std::nullopt);
    // Still true from the add earlier in this test; the refusal leaves it alone.
    EXPECT_TRUE(match(0).favourite);
    settle();
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_EQ(window.shown[0].message, "Free account required to store favourites");
    EXPECT_EQ(window.shown[0].buttonText, "Sign Up");
    EXPECT_EQ(window.shown[0].actionUrl, "register");
    EXPECT_FALSE(standIn.waitForRequests(1, 300));
}

TEST_F(MatchActions, TransposeIsTheOneWriterOfSemitones)
{
    // `shift` holds the service's suggestion and `semitones` the applied amount.
    // `resetTransposition` copies the first into the second, so -4, then 0, then 2.
    auto& m = match(0);
    m.shift = 2.0;
    actions.transpose(m, -4.0);
    EXPECT_EQ(m.semitones, -4.0);
    EXPECT_EQ(m.shift, 2.0) << "the service's suggestion stays";
    actions.transpose(m, 0.0);
    EXPECT_EQ(m.semitones, 0.0);
    actions.resetTransposition(m);
    EXPECT_EQ(m.semitones, 2.0);
    // Only the row passed in is changed.
    EXPECT_EQ(match(1).semitones, 0.0);
}

TEST_F(MatchActions, WhoMayDrag)
{
    using P = QloMatchActions::DragPermission;
    const auto none = SubscriptionStatus::none, active = SubscriptionStatus::active,
               canceled = SubscriptionStatus::canceled;
    struct Case
    {
        bool guest;
        SubscriptionStatus subscription;
        // With 0 and 1 written to `match(0).owned`, ownership alone decides between `mustBuy` and
        // the subscription checks.
        int owned;
        P expected;
        const char* notice;
        const char* button;
    };
    const Case cases[] = {
        {true, active, 1, P::guest, "You must log in before buying sounds.", "Sign Up"},
        {false, active, 0, P::mustBuy, "You must buy the high quality sound before dragging out.", ""},
        {false, canceled, 0, P::lapsed,
         "Your subscription has lapsed, you need a subscription to buy sounds.", "Renew"},
        {false, none, 0, P::noSubscription, "You need a subscription to buy sounds.", "Subscribe"},
        // An owned loop goes out whatever the subscription now.
        {false, none, 1, P::allowed, "", ""},
        {false, canceled, 1, P::allowed, "", ""},
        {false, active, 1, P::allowed, "", ""},
    };
    for (const auto& c : cases)
    {
        // Points are 0 in every case, so they never decide the drag rules.
        setUser(c.guest, c.subscription, 0);
        match(0).owned = c.owned;
        window.shown.clear();
        core.prepared.clear();
        EXPECT_EQ(QloMatchActions::dragPermission(userData.get(), match(0)), c.expected) << c.notice;
        QloAsyncTaskHandle handle;
        // `startDrag` fills `handle` only when the drag is allowed. A refusal leaves it empty and
        // never reaches `prepareDragFile`.
        const bool started = actions.startDrag(
            match(0), [](juce::String, bool) {}, handle);
        EXPECT_EQ(started, c.expected == P::allowed) << c.notice;
        settle();
        if (c.expected == P::allowed)
        {
            EXPECT_TRUE(window.shown.empty());
            ASSERT_EQ(core.prepared.size(), 1u);
            // The tempo comes from `getHostTempo` at the moment the drag starts.
            EXPECT_EQ(core.prepared[0].second, 123.6) << "at the host tempo";
            EXPECT_EQ(handle.name, "Stretch loop-001");
            continue;
        }
        EXPECT_TRUE(core.prepared.empty());
        EXPECT_TRUE(handle.isEmpty());
        ASSERT_EQ(window.shown.size(), 1u) << c.notice;
        EXPECT_EQ(window.shown[0].message, c.notice);
        EXPECT_EQ(window.shown[0].buttonText, c.button);
    }
}

TEST_F(MatchActions, ADeliveredDragIsRecordedWithWhatItStartedWith)
{
    auto& m = match(0);
    // Owned, so the drag is allowed whatever the subscription.
    m.owned = 1;
    m.semitones = -2.6;
    QloAsyncTaskHandle handle;
    ASSERT_TRUE(actions.startDrag(
        m, [](juce::String, bool) {}, handle));
    // Changed while the file is prepared: the record keeps what was dragged.
    m.semitones = 4.0;
    // With the tempo and semitones changed after the start, the record below still sends 124
    // (123.6 rounded) and "-3" (-2.6 rounded), not 90 and 4.
    core.hostTempo = 90.0;

    // A failed preparation returns false, posts a kind 0 notice and does not stop playback.
    EXPECT_FALSE(actions.dragFileReady(false));
    EXPECT_EQ(core.stops, 0);
    settle();
    ASSERT_EQ(window.shown.size(), 1u);
    EXPECT_EQ(window.shown[0].message, "The sound could not be prepared for dragging.");
    EXPECT_EQ(window.shown[0].kind, 0);

    // A delivered file returns true and stops playback exactly once.
    EXPECT_TRUE(actions.dragFileReady(true));
    EXPECT_EQ(core.stops, 1) << "the preview stops when the file goes out";
    standIn.clearRequests();
    // Posts the loop id, the match history id and the values captured when the drag started.
    actions.recordDragOut(&m);
    ASSERT_TRUE(standIn.waitForRequests(1, 5000));
    const auto request = standIn.getRequests().back();
    EXPECT_EQ(request.fields["loopId"], "loop-001");
    EXPECT_EQ(request.fields["matchHistoryId"], "mh-7");
    EXPECT_EQ(request.fields["bpm"], "124");
    EXPECT_EQ(request.fields["shift"], "-3");

    // Nothing is recorded for a row that shows no match, or one without a match history.
    standIn.clearRequests();
    // A null row and a row with an empty match history id are both skipped without a request.
    actions.recordDragOut(nullptr);
    m.matchHistoryId = {};
    actions.recordDragOut(&m);
    EXPECT_FALSE(standIn.waitForRequests(1, 300));
}
