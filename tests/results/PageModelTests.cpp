// The favourites and drag-out history page models and the purchase job against the service
// stand-in, with the real task pool and notification bridge.
#include "BuyOperation.h"
#include "QloPageModels.h"
#include "QloUiAccess.h"
#include "ServiceTestSupport.h"
#include "TestHelpers.h"

#include <thread>

using tls::test::pumpUntil;

namespace
{
// Records every notification like the match tests' window. `count` lets a test check that a given
// message appeared exactly once, even if other notices came too.
struct RecordingMainUI : QloMainUIInterface
{
    void showNotification(QloNotificationData n) override { shown.push_back(std::move(n)); }
    void setView(ViewId) override {}
    ViewId getPreviousViewId() const override { return noView; }
    void transitionToSettingsColours() override {}
    void transitionToColours(const QloSchemeColours&) override {}

    int count(const juce::String& message) const
    {
        return (int)std::count_if(shown.begin(), shown.end(),
                                  [&](const QloNotificationData& n) { return n.message == message; });
    }

    std::vector<QloNotificationData> shown;
};

const juce::String user = "user@example.test";

// A loop entry with a title, key, not owned and a preview path derived from the id. Used by the
// routes the tests put in place of the service's own.
nlohmann::json loopJson(const juce::String& id)
{
    return {{"LoopId", id.toStdString()},
            {"TrackTitle", "T"},
            {"Key", "C"},
            {"Owned", false},
            {"AudioUrl", ("preview/" + id).toStdString()}};
}

// `total` and `index` are passed through unchanged, not counted from `ids`. The overlap test sends
// one loop with a total of 60.
StandInResponse pageOf(std::vector<juce::String> ids, int total, int index)
{
    auto loops = nlohmann::json::array();
    for (const auto& id : ids)
        loops.push_back(loopJson(id));
    return StandInResponse::json(200, {{"data", {{"loops", loops}, {"total", total}, {"index", index}}}});
}

class PageModels : public ServiceFixture
{
protected:
    void SetUp() override
    {
        // More loops make 31 in all, one more than a page.
        std::vector<ServiceStandIn::Loop> extra;
        // Tops the catalogue up to 31 entries before the base `SetUp`, numbering from the current
        // size with two-digit padding, e.g. 7 gives "extra-07". If the catalogue already has 31 or
        // more, nothing is added.
        for (int i = (int)standIn.getCatalogue().size(); i < 31; ++i)
            extra.push_back(
                {"extra-" + juce::String(i).paddedLeft('0', 2), "Extra", "Am", 120.0, 1, 1, 220.0});
        standIn.addLoops(extra);
        ServiceFixture::SetUp();

        tokens.token = loginToken();
        api.setTokenSource(&tokens);
        uiAccess.setMainUI(&mainUI);
    }

    void TearDown() override
    {
        // The models' jobs must be over before the models go.
        async.shutdown();
        // Detached only after the pool has stopped, so no job posts to a window that is gone.
        uiAccess.setMainUI(nullptr);
        ServiceFixture::TearDown();
    }

    void setFavourites(std::set<juce::String> ids)
    {
        auto account = *standIn.getAccount(user);
        account.favourites = std::move(ids);
        standIn.addAccount(account);
    }

    // Chooses the model by address. Returns whether loading ended within 15000, not whether it
    // succeeded, so callers check `getState` themselves.
    bool load(QloPageModel& model, int pageNumber)
    {
        if (&model == &favourites)
            favourites.LoadPage(pageNumber);
        else
            history.LoadPage(pageNumber, {});
        return pumpUntil([&] { return model.getState() != QloPageModel::loading; }, 15000);
    }

    // Ceiling division: 31 loops at 30 per page gives 30/30+1 = 2; 30 loops gives 29/30+1 = 1. A
    // total of 0 also gives 1, since -1/30 truncates to 0.
    static int pagesFor(int total, int pageSize) { return (total - 1) / pageSize + 1; }

    // A null page gives an empty list rather than failing.
    static juce::StringArray idsOf(const std::shared_ptr<QloMatchData>& page)
    {
        juce::StringArray ids;
        if (page != nullptr)
            for (const auto& m : page->matches)
                ids.add(m->loopId);
        return ids;
    }

    // Lets notices posted from pool threads reach the window.
    void settle()
    {
        // As in the match tests, the predicate never holds, so this always waits the whole
        // timeout.
        pumpUntil([] { return false; }, 50);
    }

    FixedTokenSource tokens;
    RecordingMainUI mainUI;
    QloUiAccess uiAccess;
    QloAsync async;
    UserDataHolder userData;
    QloFilterState filterState;
    // Both models share one client, pool, notification bridge and filter state, which are declared
    // above them so they are built first.
    QloFavourites favourites{api, async, uiAccess, filterState};
    QloDragHistory history{api, async, uiAccess, filterState};
};
} // namespace

TEST_F(PageModels, StartIdleWithThePageSizeOfThirty)
{
    // Both models start idle, with no page, filters off and 30 rows per page.
    for (QloPageModel* model : {(QloPageModel*)&favourites, (QloPageModel*)&history})
    {
        EXPECT_EQ(model->getState(), QloPageModel::idle);
        EXPECT_EQ(model->getPageSize(), 30);
        EXPECT_EQ(model->getPage(), nullptr);
        EXPECT_FALSE(model->getUseFilters());
    }
}

TEST_F(PageModels, FavouritesLoadPageByPageWithTheServiceTotals)
{
    std::set<juce::String> all;
    for (const auto& loop : standIn.getCatalogue())
        all.insert(loop.id);
    // All 31 catalogue loops become favourites, so page 1 holds 30 rows and page 2 holds one.
    ASSERT_EQ(all.size(), 31u);
    setFavourites(all);

    ASSERT_TRUE(load(favourites, 1));
    auto page = favourites.getPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(favourites.getState(), QloPageModel::loaded);
    EXPECT_EQ(page->total, 31);
    EXPECT_EQ(page->matches.size(), 30u);
    EXPECT_EQ(pagesFor(page->total, favourites.getPageSize()), 2);
    // The page number and page size go out as the query values checked here.
    EXPECT_EQ(standIn.getRequests().back().query["pageNo"], "1");
    EXPECT_EQ(standIn.getRequests().back().query["perPage"], "30");

    ASSERT_TRUE(load(favourites, 2));
    page = favourites.getPage();
    ASSERT_NE(page, nullptr);
    EXPECT_EQ(page->matches.size(), 1u);
    EXPECT_TRUE(page->matches[0]->favourite);
    // The waveform pictures arrive for the page shown.
    EXPECT_TRUE(pumpUntil([&] { return page->matches[0]->graphState.load() == 2; }));
    EXPECT_TRUE(page->matches[0]->waveformImage.isValid());

    // Dropping one favourite brings the total to 30, exactly one page.
    all.erase("loop-003");
    setFavourites(all);
    ASSERT_TRUE(load(favourites, 1));
    page = favourites.getPage();
    EXPECT_EQ(page->total, 30);
    EXPECT_EQ(page->matches.size(), 30u);
    EXPECT_EQ(pagesFor(page->total, favourites.getPageSize()), 1);
    EXPECT_EQ(mainUI.shown.size(), 0u);
}

TEST_F(PageModels, AFavouriteAddedAndRemovedShowsInServiceAndModel)
{
    setFavourites({"loop-001"});
    ASSERT_TRUE(load(favourites, 1));
    EXPECT_EQ(idsOf(favourites.getPage()), juce::StringArray({"loop-001"}));

    // The account is checked straight after with no pumping, so `addFavourite` has reached the
    // service before it returns.
    api.addFavourite("loop-003", 2);
    EXPECT_EQ(standIn.getAccount(user)->favourites.count("loop-003"), 1u);
    ASSERT_TRUE(load(favourites, 1));
    EXPECT_EQ(idsOf(favourites.getPage()), juce::StringArray({"loop-001", "loop-003"}));

    // The row un-ticks the heart at once, then tells the service.
    favourites.setFavouriteFlag("loop-003", false);
    // `matches[1]` is loop-003, which the load above placed second.
    EXPECT_FALSE(favourites.getPage()->matches[1]->favourite);
    api.removeFavourite("loop-003");
    EXPECT_EQ(standIn.getAccount(user)->favourites.count("loop-003"), 0u);
    ASSERT_TRUE(load(favourites, 1));
    EXPECT_EQ(idsOf(favourites.getPage()), juce::StringArray({"loop-001"}));
}

TEST_F(PageModels, DragHistoryShowsRecordedDragOutsWithTheirOwnFlags)
{
    setFavourites({"loop-002"});
    // Recorded in this order; the history page below lists the later one, loop-002, first.
    api.recordDragOut("loop-001", "mh-1", 120, 0);
    api.recordDragOut("loop-002", "mh-1", 120, -2);
    standIn.clearRequests();
    ASSERT_TRUE(load(history, 1));
    const auto request = standIn.getRequests().back();
    // The history request carries only paging, since the model does not use filters by default.
    EXPECT_EQ(request.target, "/api/v5/dragOutHistory?pageNo=1&perPage=30");
    const auto page = history.getPage();
    ASSERT_EQ(idsOf(page), juce::StringArray({"loop-002", "loop-001"}));
    // Each history row's heart follows the account's favourites: loop-002 is one, loop-001 is not.
    EXPECT_TRUE(page->matches[0]->favourite);
    EXPECT_FALSE(page->matches[1]->favourite);
    EXPECT_EQ(page->total, 2);
}

TEST_F(PageModels, EachFailureGivesOneNoticeAndLeavesTheModelIdle)
{
    setFavourites({"loop-001"});
    struct Case
    {
        const char* name;
        StandInFailure failure;
        bool staleToken;
    };
    const Case cases[] = {
        {"server error", StandInFailure::http500, false},
        {"expired session", StandInFailure::http401, false},
        {"dropped", StandInFailure::dropConnection, false},
        {"stale token", StandInFailure::none, true},
    };
    // One recorded drag-out so the history model has a page to lose.
    api.recordDragOut("loop-001", "mh", 120, 0);
    const auto freshToken = tokens.token;
    for (const auto& c : cases)
    {
        for (QloPageModel* model : {(QloPageModel*)&favourites, (QloPageModel*)&history})
        {
            const bool isFavourites = model == &favourites;
            const juce::String notice =
                isFavourites ? "Could not load favourites" : "Could not load drag history page";
            // Each round starts from a fresh token and no failure, with a good load, so the
            // failing load that follows replaces a real page.
            tokens.token = freshToken;
            standIn.setFailure(StandInFailure::none);
            ASSERT_TRUE(load(*model, 1)) << c.name;
            ASSERT_EQ(model->getState(), QloPageModel::loaded) << c.name;
            const auto before = model->getPage();
            ASSERT_NE(before, nullptr);

            mainUI.shown.clear();
            // The failure is aimed only at the model's own service path.
            standIn.setFailure(c.failure, isFavourites ? "favourites" : "dragOutHistory");
            if (c.staleToken)
                tokens.token.expiryMs = juce::Time::currentTimeMillis() + 1000;
            ASSERT_TRUE(load(*model, 1)) << c.name;
            settle();
            // Any failure leaves the model idle with no page, while the shared pointer `before`
            // still holds the old rows.
            EXPECT_EQ(model->getState(), QloPageModel::idle) << c.name;
            EXPECT_EQ(model->getPage(), nullptr) << c.name;
            EXPECT_EQ(mainUI.count(notice), 1) << c.name;
            ASSERT_EQ(mainUI.shown.size(), 1u) << c.name;
            // The load failure notice is kind 1, with no button and no action.
            EXPECT_EQ(mainUI.shown[0].kind, 1);
            EXPECT_TRUE(mainUI.shown[0].buttonText.isEmpty());
            EXPECT_TRUE(mainUI.shown[0].actionUrl.isEmpty());
            // Holders of the earlier page keep it intact.
            EXPECT_EQ(before->matches.size(), 1u);
        }
    }
    // Over the eight failing loads (four cases, two models), the token source is expected to have
    // counted two auth failures.
    EXPECT_EQ(tokens.authFailures.load(), 2);
}

TEST_F(PageModels, WrongTypesEndConsistent)
{
    setFavourites({"loop-001", "loop-002"});
    // Either outcome passes, as long as it is consistent: loaded with a page and no notice, or
    // idle with no page and one notice.
    standIn.setFailure(StandInFailure::wrongJsonTypes, "favourites");
    ASSERT_TRUE(load(favourites, 1));
    settle();
    if (favourites.getState() == QloPageModel::loaded)
    {
        EXPECT_NE(favourites.getPage(), nullptr);
        EXPECT_EQ(mainUI.shown.size(), 0u);
    }
    else
    {
        EXPECT_EQ(favourites.getState(), QloPageModel::idle);
        EXPECT_EQ(favourites.getPage(), nullptr);
        EXPECT_EQ(mainUI.count("Could not load favourites"), 1);
    }
}

TEST_F(PageModels, AnswerWithoutLoopsIsAnEmptyLoadedPage)
{
    setFavourites({"loop-001"});
    // An answer that is no JSON at all counts as an empty object.
    standIn.setFailure(StandInFailure::malformedJson, "favourites");
    // Even an unreadable answer ends in the loaded state, not idle, and posts no notice.
    ASSERT_TRUE(load(favourites, 1));
    EXPECT_EQ(favourites.getState(), QloPageModel::loaded);
    ASSERT_NE(favourites.getPage(), nullptr);
    EXPECT_TRUE(favourites.getPage()->matches.empty());

    standIn.setFailure(StandInFailure::none);
    // An answer with `data` but no `loops`.
    standIn.addRoute("GET", "/api/v5/favourites",
                     [](const StandInRequest&) {
                         return StandInResponse::json(200, {{"data", {{"total", 3}}}});
                     });
    ASSERT_TRUE(load(favourites, 1));
    EXPECT_EQ(favourites.getState(), QloPageModel::loaded);
    const auto page = favourites.getPage();
    ASSERT_NE(page, nullptr);
    EXPECT_TRUE(page->matches.empty());
    // Although this answer sends a total of 3, the page keeps -1 for both total and index.
    EXPECT_EQ(page->total, -1);
    EXPECT_EQ(page->pageIndex, -1);
    settle();
    EXPECT_TRUE(mainUI.shown.empty());
}

TEST_F(PageModels, OverlappingLoadsEndWithTheNewerPage)
{
    // The loop is run twice, once with page 1 slow and once with page 2 slow. Either way, page 2
    // must win.
    for (const int slowPage : {1, 2})
    {
        standIn.addRoute("GET", "/api/v5/favourites",
                         [slowPage](const StandInRequest& r)
                         {
                             const int pageNo = r.query["pageNo"].getIntValue();
                             if (pageNo == slowPage)
                                 std::this_thread::sleep_for(std::chrono::milliseconds(700));
                             return pageOf({"p" + juce::String(pageNo)}, 60, pageNo);
                         });
        log.clear();
        // The first load puts the model into loading at once, before any answer arrives.
        favourites.LoadPage(1);
        EXPECT_EQ(favourites.getState(), QloPageModel::loading);
        favourites.LoadPage(2);
        // A second load during loading is logged but still replaces the first as the one whose
        // answer counts.
        EXPECT_EQ(log.count("Favourites already loading when loadPage called starting at 2"), 1);

        // The older answer arrives too and is dropped, whichever comes first.
        ASSERT_TRUE(pumpUntil(
            [&] { return log.count("Dropped an older page answer: a newer load is running") == 1; }, 10000))
            << slowPage;
        // Checked only after the dropped answer is logged, so both answers have arrived by then.
        ASSERT_TRUE(pumpUntil([&] { return favourites.getState() != QloPageModel::loading; }, 10000));
        settle();
        EXPECT_EQ(favourites.getState(), QloPageModel::loaded) << slowPage;
        const auto page = favourites.getPage();
        ASSERT_NE(page, nullptr) << slowPage;
        // Page 2 is the one shown, whichever answer came back last.
        EXPECT_EQ(page->pageIndex, 2) << slowPage;
        EXPECT_EQ(idsOf(page), juce::StringArray({"p2"})) << slowPage;
    }
}

TEST_F(PageModels, GetPageGivesNothingWhileLoading)
{
    setFavourites({"loop-001"});
    ASSERT_TRUE(load(favourites, 1));
    ASSERT_NE(favourites.getPage(), nullptr);
    // Starting a reload drops the current page straight away, so `getPage` gives null until the
    // answer arrives.
    favourites.LoadPage(1);
    EXPECT_EQ(favourites.getPage(), nullptr);
    // The reload's answer is read from the service, which was never told, so the row shows not
    // owned.
    favourites.markOwned("loop-001", "x"); // no page, nothing to change
    ASSERT_TRUE(pumpUntil([&] { return favourites.getState() == QloPageModel::loaded; }));
    EXPECT_EQ(favourites.getPage()->matches[0]->owned, 0);
}

TEST_F(PageModels, FiltersAreSentOnlyWhenTheModelUsesThem)
{
    FilterSelection selection;
    selection.matchMode = FilterSelection::rhythm;
    // The `Style` section has no values, so it adds nothing to the query.
    selection.sections = {{"Mood", {"Dark", "Calm"}}, {"Style", {}}};
    filterState.setSelection(selection);

    struct Case
    {
        bool useFilters;
        const char* target;
    };
    // With filters on, the `Mood` values are joined by a comma and sent encoded as %2C. The match
    // mode adds nothing to this path's query in either case.
    for (const auto& c : {Case{false, "/api/v5/favourites?pageNo=1&perPage=30"},
                          Case{true, "/api/v5/favourites?Mood=Dark%2CCalm&pageNo=1&perPage=30"}})
    {
        standIn.clearRequests();
        favourites.setUseFilters(c.useFilters);
        ASSERT_TRUE(load(favourites, 1));
        ASSERT_EQ(standIn.getRequests().size(), 1u);
        EXPECT_EQ(standIn.getRequests()[0].target, c.target);
    }
}

TEST_F(PageModels, PagesAreTransposedTowardsTheUserKeyOnlyWhenOneIsSet)
{
    setFavourites({"loop-002"}); // in C, tuned
    ASSERT_TRUE(load(favourites, 1));
    EXPECT_FALSE(favourites.getPage()->matches[0]->transposed);
    EXPECT_EQ(favourites.getPage()->matches[0]->semitones, 0.0);

    // With a user key set, the favourites page is transposed by the key distance from the loop's
    // key (C) to the user key.
    filterState.setUserKey(QloMusicalKey::fromText("D"), true);
    ASSERT_TRUE(load(favourites, 1));
    const auto& match = *favourites.getPage()->matches[0];
    EXPECT_TRUE(match.transposed);
    EXPECT_EQ(match.semitones,
              (double)QloMatchData::keyDistance(QloMusicalKey::fromText("D"), QloMusicalKey::fromText("C")));
    EXPECT_NE(match.semitones, 0.0);
}

TEST_F(PageModels, FlagUpdatesChangeTheFirstOrEveryMatchOfTheLoadedPage)
{
    // The same id appears at rows 0 and 2, so first-match and every-match updates can be told
    // apart.
    standIn.addRoute("GET", "/api/v5/favourites",
                     [](const StandInRequest&) {
                         return pageOf({"dup", "other", "dup"}, 3, 1);
                     });
    // Called before any page exists, to show a call on an empty model is harmless.
    favourites.markBuyPending("dup"); // nothing loaded: no effect, no crash
    ASSERT_TRUE(load(favourites, 1));
    const auto page = favourites.getPage();
    auto& first = *page->matches[0];
    auto& second = *page->matches[2];

    // `markBuyPending` and `setFavouriteFlag` change only the first row with the id.
    favourites.markBuyPending("dup");
    EXPECT_TRUE(first.buyPending);
    EXPECT_FALSE(second.buyPending);

    favourites.setFavouriteFlag("dup", false);
    EXPECT_FALSE(first.favourite);
    EXPECT_TRUE(second.favourite);

    favourites.setFavouriteFlag("DUP", false); // loop ids compare exactly
    EXPECT_TRUE(second.favourite);

    // `markOwned` changes every row with the id: owned, no longer pending, and the new address.
    // Row 1, "other", is left alone.
    favourites.markOwned("dup", "hq/dup.wav");
    for (auto* m : {&first, &second})
    {
        EXPECT_EQ(m->owned, 1);
        EXPECT_FALSE(m->buyPending);
        EXPECT_EQ(m->audioUrl, "hq/dup.wav");
    }
    EXPECT_EQ(page->matches[1]->owned, 0);

    // An answer without a new address keeps the one the rows have.
    favourites.markOwned("dup", {});
    // An empty address leaves the one set by the previous call.
    EXPECT_EQ(first.audioUrl, "hq/dup.wav");
}

//==============================================================================
namespace
{
class Purchases : public PageModels
{
protected:
    void SetUp() override
    {
        PageModels::SetUp();
        matcherPage = std::make_shared<QloMatchData>();
        // The duplicate loop-001 checks that the bookkeeping marks every matcher row with the id.
        for (const auto* id : {"loop-001", "loop-004", "loop-001"})
            matcherPage->matches.push_back(std::make_unique<QloMatch>("mh", 0.0, "preview/old", "T", "C", id,
                                                                      "", 4.0, 120.0, std::vector<float>{}, 0,
                                                                      false, 0, 0.0, true, 1));
    }

    void buy(const juce::String& loopId, int cost)
    {
        // The job updates each page and books the points through these callbacks. `alive` ties
        // them to the fixture: after it is reset, the last test expects none of them, nor the
        // outcome callback, to run.
        BuyOperation::Bookkeeping book;
        // The matcher's current page, as QloMatcher::markPurchased treats it.
        book.markOnMatches = [this](const juce::String& id, const juce::String& url)
        {
            // Same rule as `markOwned`: every row with the id becomes owned and not pending, and
            // an empty address keeps the old one.
            for (auto& m : matcherPage->matches)
                if (m->loopId == id)
                {
                    if (url.isNotEmpty())
                        m->audioUrl = url;
                    m->owned = 1;
                    m->buyPending = false;
                }
        };
        book.markOnFavourites = [this](const juce::String& id, const juce::String& url)
        { favourites.markOwned(id, url); };
        book.markOnDragHistory = [this](const juce::String& id, const juce::String& url)
        { history.markOwned(id, url); };
        book.purchaseCompleted = [this](juce::int32 points) { booked.push_back(points); };
        book.alive = alive;
        auto handle =
            queueBuyOperation(async, std::make_unique<BuyOperation>(api, std::move(book), loopId, cost,
                                                                    [this](bool ok, juce::String message) {
                                                                        outcomes.push_back({ok, message});
                                                                    }));
        ASSERT_FALSE(handle.isEmpty());
        // The handle returned for a queued purchase is named "BuyOperation".
        EXPECT_EQ(handle.name, "BuyOperation");
    }

    // One entry per row with the id, so duplicates show up in the count. Unowned rows read "not
    // owned".
    std::vector<juce::String> urlsOf(const std::shared_ptr<QloMatchData>& page, const juce::String& id)
    {
        std::vector<juce::String> urls;
        for (const auto& m : page->matches)
            if (m->loopId == id)
                urls.push_back(m->owned == 1 ? m->audioUrl : juce::String("not owned"));
        return urls;
    }

    std::shared_ptr<QloMatchData> matcherPage;
    // Only the pointer's lifetime matters; the stored 0 is never read.
    std::shared_ptr<int> alive = std::make_shared<int>(0);
    std::vector<juce::int32> booked;
    std::vector<std::pair<bool, juce::String>> outcomes;
};
} // namespace

TEST_F(Purchases, MarksTheLoopOwnedOnEveryPageAndBooksThePointsOnce)
{
    setFavourites({"loop-001", "loop-002"});
    api.recordDragOut("loop-001", "mh", 120, 0);
    ASSERT_TRUE(load(favourites, 1));
    ASSERT_TRUE(load(history, 1));

    buy("loop-001", 1);
    ASSERT_TRUE(pumpUntil([&] { return !outcomes.empty(); }, 10000));
    settle();
    ASSERT_EQ(outcomes.size(), 1u);
    EXPECT_TRUE(outcomes[0].first);
    EXPECT_TRUE(outcomes[0].second.isEmpty());

    const auto hq = standIn.getBaseUrl() + "files/hq/loop-001.wav";
    EXPECT_EQ(urlsOf(matcherPage, "loop-001"), std::vector<juce::String>({hq, hq}));
    EXPECT_EQ(urlsOf(matcherPage, "loop-004"), std::vector<juce::String>({"not owned"}));
    EXPECT_EQ(urlsOf(favourites.getPage(), "loop-001"), std::vector<juce::String>({hq}));
    EXPECT_EQ(urlsOf(favourites.getPage(), "loop-002"), std::vector<juce::String>({"not owned"}));
    EXPECT_EQ(urlsOf(history.getPage(), "loop-001"), std::vector<juce::String>({hq}));
    // Booked once, with the cost, even though three pages were marked.
    EXPECT_EQ(booked, std::vector<juce::int32>({1}));
    EXPECT_EQ(standIn.getAccount(user)->points, 9);

    // A page loaded later reads the ownership from the service.
    ASSERT_TRUE(load(favourites, 1));
    // This page is read back from the service, so ownership survives a reload.
    EXPECT_EQ(urlsOf(favourites.getPage(), "loop-001"), std::vector<juce::String>({hq}));
}

TEST_F(Purchases, WithFavouritesNotLoadedOnlyTheShownPagesChange)
{
    buy("loop-001", 1);
    ASSERT_TRUE(pumpUntil([&] { return !outcomes.empty(); }, 10000));
    EXPECT_TRUE(outcomes[0].first);
    EXPECT_EQ(urlsOf(matcherPage, "loop-001").size(), 2u);
    EXPECT_EQ(matcherPage->matches[0]->owned, 1);
    // With no favourites page loaded, the favourites bookkeeping has nothing to change and creates
    // no page.
    EXPECT_EQ(favourites.getPage(), nullptr);
    EXPECT_EQ(booked.size(), 1u);
}

TEST_F(Purchases, ARefusedPurchaseChangesNothing)
{
    auto account = *standIn.getAccount(user);
    account.points = 0;
    standIn.addAccount(account);
    setFavourites({"loop-001"});
    ASSERT_TRUE(load(favourites, 1));

    buy("loop-001", 1);
    ASSERT_TRUE(pumpUntil([&] { return !outcomes.empty(); }, 10000));
    EXPECT_FALSE(outcomes[0].first);
    // A refusal passes the service's reason to the outcome, marks nothing and books nothing.
    EXPECT_EQ(outcomes[0].second, "Not enough points");
    EXPECT_EQ(urlsOf(matcherPage, "loop-001"), std::vector<juce::String>({"not owned", "not owned"}));
    EXPECT_EQ(urlsOf(favourites.getPage(), "loop-001"), std::vector<juce::String>({"not owned"}));
    EXPECT_TRUE(booked.empty());

    // A server error also ends in failure, this time with an empty message.
    standIn.setFailure(StandInFailure::http500, "purchase");
    buy("loop-001", 1);
    ASSERT_TRUE(pumpUntil([&] { return outcomes.size() == 2; }, 10000));
    EXPECT_FALSE(outcomes[1].first);
    EXPECT_TRUE(outcomes[1].second.isEmpty());
    EXPECT_TRUE(booked.empty());
}

TEST_F(Purchases, AnAnswerWithoutAddressKeepsTheOldOne)
{
    // A purchase answer with an empty `data` object carries no address.
    standIn.addRoute("POST", "/api/v5/purchase",
                     [](const StandInRequest&) {
                         return StandInResponse::json(200, {{"data", nlohmann::json::object()}});
                     });
    buy("loop-001", 2);
    ASSERT_TRUE(pumpUntil([&] { return !outcomes.empty(); }, 10000));
    EXPECT_TRUE(outcomes[0].first);
    // Owned, but the rows keep their old address because none came back.
    EXPECT_EQ(urlsOf(matcherPage, "loop-001"), std::vector<juce::String>({"preview/old", "preview/old"}));
    EXPECT_EQ(booked, std::vector<juce::int32>({2}));
}

TEST_F(Purchases, NothingIsTouchedOnceTheOwnersAreGone)
{
    buy("loop-001", 1);
    // Reset right after queuing, while the request is still under way.
    alive.reset();
    ASSERT_TRUE(standIn.waitForRequests(1, 10000));
    // Gives any late completion time to run. Nothing may arrive: no outcome, no booking, no row
    // marked.
    pumpUntil([] { return false; }, 300);
    EXPECT_TRUE(outcomes.empty());
    EXPECT_TRUE(booked.empty());
    EXPECT_EQ(matcherPage->matches[0]->owned, 0);
}
