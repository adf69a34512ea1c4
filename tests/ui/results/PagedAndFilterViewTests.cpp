// The paged favourites and drag-out history views against the service stand-in, the filter panel,
// the main window's wiring of views 3 to 6, and rendered images of every view.
#include "AccountTestSupport.h"
#include "QloMainUI.h"
#include "ResultViewTestSupport.h"
#include "ServiceStandIn.h"

#include <nlohmann/json.hpp>

#include <atomic>
#include <optional>

#if JUCE_LINUX
#include <dlfcn.h>
#endif

using namespace tls::resultstest;

namespace
{
nlohmann::json loopJson(const juce::String& id)
{
    return {{"LoopId", id.toStdString()},
            {"TrackTitle", ("Fav " + id).toStdString()},
            {"Key", "Am"},
            {"Owned", false},
            {"BeatsPerMinute", 120},
            {"AudioUrl", ("preview/" + id).toStdString()}};
}

class PagedFixture : public ResultViewFixture
{
protected:
    void SetUp() override
    {
        ResultViewFixture::SetUp();
        ASSERT_TRUE(standIn.start());
        context->settings.setEnvironment(1);
        context->settings.properties.setValue(QloSettings::Keys::apiBase, standIn.getApiBase());
        context->settings.properties.setValue(QloSettings::Keys::webBase, standIn.getWebBase());
        // Both routes share one handler, so the favourites and drag-out views page the same list.
        for (const char* path : {"/api/v5/favourites", "/api/v5/dragOutHistory"})
            standIn.addRoute("GET", path,
                             [this](const StandInRequest& request)
                             {
                                 // Requests are handled one at a time under routeLock, which also
                                 // guards the queries list they append to.
                                 const std::lock_guard<std::mutex> guard(routeLock);
                                 // A failing load answers 500 before its line is recorded, so
                                 // queries holds only loads that succeeded.
                                 if (failLoads)
                                     return StandInResponse::json(500, {{"message", "down"}});
                                 // Keeps only the first line of the raw request, which holds the
                                 // path and its query string.
                                 queries.add(request.rawText().upToFirstOccurrenceOf("\r\n", false, false));
                                 const int page = pageNumberOf(request);
                                 auto loops = nlohmann::json::array();
                                 // Pages start at 1 and hold 30 loops each. With total 31, page 2
                                 // gives first = 30, and the loop yields the single "loop-30". A
                                 // page past the end yields an empty array.
                                 const int first = (page - 1) * 30;
                                 for (int i = first; i < std::min(total, first + 30); ++i)
                                     loops.push_back(loopJson("loop-" + juce::String(i)));
                                 // The total goes back with every page, so the view can derive its
                                 // page count: 31 loops give "1/2".
                                 return StandInResponse::json(
                                     200, {{"data", {{"loops", loops}, {"total", total}, {"index", page}}}});
                             });
        // A non-guest user with an active subscription is logged in before any view is built.
        TovralinUserData user;
        user.isGuest = false;
        user.subscription = SubscriptionStatus::active;
        tls::uitest::logInWithoutNetwork(context->userControl, user);
    }

    void TearDown() override
    {
        ResultViewFixture::TearDown();
        standIn.stop();
    }

    // Reads pageNo= from the request line. If it is missing, JUCE returns an empty string,
    // getIntValue gives 0 and max turns it into page 1. A zero or negative number also becomes 1.
    static int pageNumberOf(const StandInRequest& request)
    {
        const auto line = request.rawText().upToFirstOccurrenceOf("\r\n", false, false);
        const auto value = line.fromFirstOccurrenceOf("pageNo=", false, false).getIntValue();
        return std::max(1, value);
    }

    // Pumps the message loop for up to 8000 ms until the view reports a shown page, and returns
    // false on timeout.
    bool waitShown(PaginatedFilterableResultsView& view)
    {
        return pumpUntil([&] { return view.isPageShown(); }, 8000);
    }

    ServiceStandIn standIn;
    std::mutex routeLock;
    juce::StringArray queries;
    // How many loops the service reports. The default of 31 is one full page plus one loop.
    int total = 31;
    // Atomic because the test thread writes it without taking routeLock while the handler reads
    // it.
    std::atomic<bool> failLoads{false};
};
} // namespace

TEST_F(PagedFixture, ThirtyOneFavouritesMakeTwoPages)
{
    auto view = build<FavouritesResultsView>();
    // Before the first answer arrives, the spinner shows and refresh stays hidden.
    EXPECT_TRUE(view->getSpinner().isVisible());
    EXPECT_FALSE(view->getRefreshButton().isVisible());
    ASSERT_TRUE(waitShown(*view));
    EXPECT_EQ(view->getPageText(), "1/2");
    EXPECT_EQ(view->getModel()->getNumRows(), 30);
    // On the first page there is no previous page, so the left arrow is disabled.
    EXPECT_FALSE(view->getLeftButton().isEnabled());
    EXPECT_TRUE(view->getRightButton().isEnabled());
    EXPECT_EQ(view->getLeftButton().getTooltip(), "Previous page");
    EXPECT_EQ(view->getRightButton().getTooltip(), "Next page");

    view->buttonClicked(&view->getRightButton());
    EXPECT_FALSE(view->isPageShown());
    ASSERT_TRUE(waitShown(*view));
    EXPECT_EQ(view->getPageText(), "2/2");
    EXPECT_EQ(view->getModel()->getNumRows(), 1);
    EXPECT_TRUE(view->getLeftButton().isEnabled());
    EXPECT_FALSE(view->getRightButton().isEnabled());
    // The next page asks the right page of the service.
    EXPECT_TRUE(queries[queries.size() - 1].contains("pageNo=2"));

    // Going back asks for page 1 again and restores "1/2".
    view->buttonClicked(&view->getLeftButton());
    ASSERT_TRUE(waitShown(*view));
    EXPECT_EQ(view->getPageText(), "1/2");
}

TEST_F(PagedFixture, ExactlyThirtyIsOnePage)
{
    // 30 loops fill exactly one page, so the view reads "1/1" and the right arrow stays disabled.
    total = 30;
    auto view = build<DragOutResultsView>();
    ASSERT_TRUE(waitShown(*view));
    EXPECT_EQ(view->getPageText(), "1/1");
    EXPECT_FALSE(view->getRightButton().isEnabled());
    saveRendering(*view, "results_drag_history");
    view->buttonClicked(&view->getRightButton()); // disabled: nothing asked
    // The page is still shown, so clicking the disabled arrow started no load.
    EXPECT_TRUE(view->isPageShown());
}

TEST_F(PagedFixture, AnEmptyPageShowsTheEmptyStateAndFilteredOutWhenTagsApply)
{
    // With no loops the view shows the empty state, and no page text, filter toggle or list.
    total = 0;
    auto view = build<FavouritesResultsView>();
    ASSERT_TRUE(waitShown(*view));
    EXPECT_TRUE(view->isEmptyStateShown());
    EXPECT_FALSE(view->isFilteredOut());
    EXPECT_EQ(view->getPageText(), "");
    EXPECT_FALSE(view->getFilterToggle().isVisible());
    EXPECT_TRUE(view->getRefreshButton().isVisible());
    EXPECT_FALSE(view->getListBox().isVisible());
    saveRendering(*view, "results_favourites_empty");

    // A Mood tag is selected and favourites are set to use filters, so the next load counts as
    // filtered.
    FilterSelection selection;
    selection.sections.push_back({"Mood", juce::StringArray("Dark")});
    context->filterState.setSelection(selection);
    context->favourites.setUseFilters(true);
    // The reload still returns nothing, but with a tag applied the view reports "filtered out" and
    // offers the filter toggle.
    view->buttonClicked(&view->getRefreshButton());
    ASSERT_TRUE(waitShown(*view));
    EXPECT_TRUE(view->isFilteredOut());
    EXPECT_TRUE(view->getFilterToggle().isVisible());
    saveRendering(*view, "results_favourites_filtered_out");

    // Switching filters off reloads the same page.
    const int before = queries.size();
    // The toggle state is set without notification and the click handler is then called directly,
    // the way a user click would reach it.
    view->getFilterToggle().setToggleState(false, juce::dontSendNotification);
    view->buttonClicked(&view->getFilterToggle());
    EXPECT_FALSE(context->favourites.getUseFilters());
    ASSERT_TRUE(waitShown(*view));
    // Turning filters off recorded a new query, so the page was loaded again.
    EXPECT_GT(queries.size(), before);
    context->favourites.setUseFilters(false);
}

TEST_F(PagedFixture, AFailedLoadShowsTheControlsOverAnEmptyListAndOnlyRefreshAsksAgain)
{
    // Every load answers 500 from the start.
    failLoads = true;
    auto view = build<FavouritesResultsView>();
    ASSERT_TRUE(waitShown(*view));
    // After a failure there is no model, yet the page counts as shown: the controls sit over an
    // empty list with "1/1" and refresh visible.
    EXPECT_EQ(view->getModel(), nullptr);
    EXPECT_FALSE(view->isEmptyStateShown());
    EXPECT_EQ(view->getPageText(), "1/1");
    EXPECT_TRUE(view->getRefreshButton().isVisible());
    EXPECT_TRUE(view->isTimerRunning()); // keeps looking for a page

    view->buttonClicked(&view->getRightButton()); // the model is not loaded: nothing
    EXPECT_TRUE(view->isPageShown());

    failLoads = false;
    // Refresh is the explicit retry. It starts a load at once, and once a page arrives the timer
    // stops.
    view->buttonClicked(&view->getRefreshButton());
    EXPECT_FALSE(view->isPageShown());
    ASSERT_TRUE(waitShown(*view));
    EXPECT_EQ(view->getPageText(), "1/2");
    EXPECT_FALSE(view->isTimerRunning());
}

TEST_F(PagedFixture, AFailedReloadOfAnEmptyPageStillPaintsTheEmptyState)
{
    total = 0;
    auto view = build<FavouritesResultsView>();
    ASSERT_TRUE(waitShown(*view));
    ASSERT_TRUE(view->isEmptyStateShown());
    // A picture of the empty state taken before the failing reload, used for comparison below.
    const auto emptyPicture = view->createComponentSnapshot(view->getLocalBounds());

    failLoads = true;
    view->buttonClicked(&view->getRefreshButton());
    EXPECT_FALSE(view->isPageShown());
    ASSERT_TRUE(waitShown(*view));
    EXPECT_EQ(view->getModel(), nullptr);
    EXPECT_TRUE(view->isEmptyStateShown());
    EXPECT_EQ(view->getPageText(), "");
    EXPECT_TRUE(view->getRefreshButton().isVisible());
    EXPECT_TRUE(view->isTimerRunning()); // keeps looking for a page
    saveRendering(*view, "results_favourites_empty_reload_failed");

    // The empty-state picture and texts are painted where they were.
    const auto failedPicture = view->createComponentSnapshot(view->getLocalBounds());
    // The strip where the empty-state title is expected. In the 414 by 586 view, a 350 by 150 box
    // centred gives x 32 to 382 and y 218. Moving it down 52 gives 270, and the first 18 rows are
    // kept, so rows 270 to 287.
    const auto title =
        view->getLocalBounds().withSizeKeepingCentre(350, 150).translated(0, 52).withHeight(18);
    // Counts the pixels in the strip that differ from its top-left pixel, as a measure of how much
    // text is inked there.
    auto inked = [&](const juce::Image& image)
    {
        int count = 0;
        for (int y = title.getY(); y < title.getBottom(); ++y)
            for (int x = title.getX(); x < title.getRight(); ++x)
                count += image.getPixelAt(x, y) != image.getPixelAt(title.getX(), title.getY()) ? 1 : 0;
        return count;
    };
    // At least 50 differing pixels means the title was painted at all.
    EXPECT_GT(inked(emptyPicture), 50);
    // After the failed reload, the ink count must stay within a tenth of the original, so the same
    // text is drawn in the same place.
    EXPECT_NEAR(inked(failedPicture), inked(emptyPicture), inked(emptyPicture) / 10);
    failLoads = false;
}

TEST_F(PagedFixture, TogglingFiltersWithoutATagStoresTheChoiceOnly)
{
    // A small list with no tag selected: switching filters on should only store the choice.
    total = 3;
    auto view = build<DragOutResultsView>();
    ASSERT_TRUE(waitShown(*view));
    const int before = queries.size();
    view->getFilterToggle().setToggleState(true, juce::dontSendNotification);
    view->buttonClicked(&view->getFilterToggle());
    EXPECT_TRUE(context->dragHistory.getUseFilters());
    EXPECT_TRUE(view->isPageShown());
    // No new query was recorded, so no reload happened.
    EXPECT_EQ(queries.size(), before);
}

TEST_F(PagedFixture, TheFavouritesPageRendersItsRows)
{
    // Two loops fill the first row with loopJson's 120 bpm and key Am.
    total = 2;
    auto view = build<FavouritesResultsView>();
    ASSERT_TRUE(waitShown(*view));
    auto* row = view->getRowComponent(0);
    ASSERT_NE(row, nullptr);
    EXPECT_EQ(row->getTempoKeyLabel(), "120 bpm - Am");
    saveRendering(*view, "results_favourites");
}

namespace
{
/** Row components the list still holds that do not belong to its current model: their model and
    matches may already be freed. */
int staleRows(PaginatedFilterableResultsView& view)
{
    int count = 0;
    // Walks every descendant rather than only direct children, because the list box holds its rows
    // inside nested components.
    std::function<void(juce::Component&)> walk = [&](juce::Component& parent)
    {
        for (auto* child : parent.getChildren())
        {
            // A row whose model differs from the view's current one counts as stale. When the
            // view's model is null, only rows still holding an old model count.
            if (auto* row = dynamic_cast<ResultRowComponent*>(child))
                count += row->getModel() != view.getModel() ? 1 : 0;
            walk(*child);
        }
    };
    walk(view.getListBox());
    return count;
}
} // namespace

TEST_F(PagedFixture, ALoadWithoutRowsDropsTheRowsOfTheReplacedPage)
{
    // A failed reload (controls over an empty list) and a reload that finds the list emptied
    // (the empty state, list hidden) both leave the list without a model; a view too short to
    // show any row still holds row components.
    struct Case
    {
        const char* name;
        bool fail;
        int height;
    };
    // 586 is the height that build() gives each view. A height of 30 leaves no room for any row,
    // yet row components may still exist.
    for (const auto& c : {Case{"failed reload", true, 586}, Case{"emptied list", false, 586},
                          Case{"emptied list, no room for rows", false, 30}})
    {
        SCOPED_TRACE(c.name);
        total = 3;
        failLoads = false;
        auto view = build<FavouritesResultsView>();
        view->setSize(414, c.height);
        ASSERT_TRUE(waitShown(*view));
        // Three loops give a third row, so the page that is about to be replaced really has rows.
        ASSERT_NE(view->getRowComponent(2), nullptr);

        // Either a failing load or an empty list replaces the three-row page.
        failLoads = c.fail;
        total = 0;
        view->buttonClicked(&view->getRefreshButton());
        ASSERT_TRUE(waitShown(*view));
        EXPECT_EQ(view->getModel(), nullptr);
        EXPECT_EQ(staleRows(*view), 0);

        // A later page takes over a clean list.
        failLoads = false;
        total = 2;
        // The full height is restored so the next page can build its rows.
        view->setSize(414, 586);
        view->buttonClicked(&view->getRefreshButton());
        ASSERT_TRUE(waitShown(*view));
        ASSERT_NE(view->getRowComponent(1), nullptr);
        // The new row must point at the page that replaced the old one, not at the freed one.
        EXPECT_EQ(view->getRowComponent(1)->getModel(), view->getModel());
        EXPECT_EQ(staleRows(*view), 0);
    }
}

// ---------------------------------------------------------------------------------------------
// Filter panel

namespace
{
// Two sections for the filter panel: Mood with three tags and Style with two.
FilterCriteria criteria()
{
    FilterCriteria c;
    c.criteria.push_back({"Mood", juce::StringArray("Dark", "Bright", "Calm")});
    c.criteria.push_back({"Style", juce::StringArray("House", "Techno")});
    return c;
}
} // namespace

TEST_F(ResultViewFixture, TheFilterPanelShowsSectionsAndEnablesApplyOnlyForAChange)
{
    context->filterState.setCriteria(criteria());
    auto view = build<FilterView>();
    auto& content = view->getContent();
    ASSERT_EQ(content.getSections().size(), 2u);
    EXPECT_EQ(content.getSections()[0]->getDisplayName(), "Mood");
    // The second section is shown under the name "Genre", not its key "Style".
    EXPECT_EQ(content.getSections()[1]->getDisplayName(), "Genre");
    // A section with one more tag is 38 taller here: 146 against 108.
    EXPECT_EQ(content.getSections()[0]->getSectionHeight(), 146); // three tags
    EXPECT_EQ(content.getSections()[1]->getSectionHeight(), 108); // two
    // The panel's 62 plus both sections gives a content height of 316.
    EXPECT_EQ(content.getContentHeight(), 62 + 146 + 108);
    EXPECT_FALSE(view->getApplyButton().isEnabled());

    auto* dark = content.getSections()[0]->getTagButton("Dark");
    // Clicking Dark twice brings the selection back to the stored one, so Apply is enabled only
    // while the selection differs from it.
    dark->onClick();
    EXPECT_TRUE(view->getApplyButton().isEnabled());
    dark->onClick();
    EXPECT_FALSE(view->getApplyButton().isEnabled());

    // Mode 1 is the stored match mode, so picking 3 enables Apply and returning to 1 disables it
    // again.
    content.buttonClicked(&content.getModeButton(3));
    EXPECT_TRUE(view->getApplyButton().isEnabled());
    content.buttonClicked(&content.getModeButton(1));
    EXPECT_FALSE(view->getApplyButton().isEnabled());

    auto& section = *content.getSections()[1];
    // Closing the Genre section shrinks it to 57, and the content to 62 + 146 + 57 = 265.
    section.buttonClicked(&section.getOpenClose());
    EXPECT_FALSE(section.isOpen());
    EXPECT_EQ(section.getSectionHeight(), 57);
    EXPECT_EQ(content.getHeight(), 62 + 146 + 57);
    saveRendering(*view, "results_filter_panel");
}

TEST_F(ResultViewFixture, ApplyingFiltersRefetchesOnceAndLeaves)
{
    context->filterState.setCriteria(criteria());
    auto view = build<FilterView>();
    auto& content = view->getContent();
    content.getSections()[1]->getTagButton("Techno")->onClick();
    content.buttonClicked(&content.getModeButton(2));

    // The second Apply and the Reset All click come before the view switch and add no further
    // resend.
    view->buttonClicked(&view->getApplyButton());
    view->buttonClicked(&view->getApplyButton()); // a second click before the switch: nothing
    view->buttonClicked(&view->getResetAllButton());
    EXPECT_EQ(core.resends, 1);
    const auto applied = context->filterState.getSelection();
    EXPECT_EQ(applied.matchMode, 2);
    EXPECT_TRUE(context->filterState.hasSelectedTag());
    // The view switch is posted, so the message loop is pumped until the window records it.
    // deliver() then drains anything else that was posted.
    ASSERT_TRUE(pumpUntil([&] { return !window.views.empty(); }));
    deliver();
    EXPECT_EQ(window.views, std::vector<int>{1});
}

TEST_F(ResultViewFixture, ResetAllRestoresTheDefaultAndReturnsToFavouritesWhenTheyFilter)
{
    context->filterState.setCriteria(criteria());
    FilterSelection chosen = context->filterState.makeDefaultSelection();
    // The stored selection uses mode 3 and the tag Calm, which differs from the default.
    chosen.matchMode = 3;
    chosen.sections[0].values.add("Calm");
    context->filterState.setSelection(chosen);
    context->favourites.setUseFilters(true);
    // The window reports view 5 as the previous view, the place Reset All should return to.
    window.previousView = 5;
    // With no recording file, Reset All asks for no resend.
    core.recordingFile = false;

    auto view = build<FilterView>();
    // Nothing has changed yet against the stored selection, so Apply starts disabled.
    EXPECT_FALSE(view->getApplyButton().isEnabled());
    view->buttonClicked(&view->getResetAllButton());
    EXPECT_EQ(core.resends, 0); // no recording to send again
    const auto applied = context->filterState.getSelection();
    EXPECT_EQ(applied.matchMode, 1);
    EXPECT_FALSE(context->filterState.hasSelectedTag());
    ASSERT_TRUE(pumpUntil([&] { return !window.views.empty(); }));
    // Because favourites use filters, Reset All returns to the previous view, 5.
    EXPECT_EQ(window.views.back(), 5);
    context->favourites.setUseFilters(false);
}

TEST_F(ResultViewFixture, BackGoesToTheMatchesOnlyWhileThereAreResults)
{
    auto view = build<FilterView>();
    // With matcherState 2, Back asks for view 3. With 0, it asks for view 1. Neither case resends.
    core.matcherState = 2;
    view->buttonClicked(&view->getBackButton());
    core.matcherState = 0;
    view->buttonClicked(&view->getBackButton());
    ASSERT_TRUE(pumpUntil([&] { return window.views.size() == 2; }));
    EXPECT_EQ(window.views, (std::vector<int>{3, 1}));
    EXPECT_EQ(core.resends, 0);
}

// ---------------------------------------------------------------------------------------------
// The main window builds these views through the factory; rendered images

TEST_F(ResultViewFixture, TheMainWindowShowsTheResultViewsAndTheyRender)
{
    // The test window is detached while a real QloMainUI hosts the views, and is attached again at
    // the end.
    context->uiAccess.setMainUI(nullptr);
    context->filterState.setCriteria(criteria());
    // Three matches, each in a different row state: transposed by 3, owned, and buy pending.
    core.page = makePage(3);
    core.page->matches[0]->semitones = 3.0;
    core.page->matches[1]->owned = 1;
    core.page->matches[2]->buyPending = true;
    {
        // A synthetic waveform, 278 by 50, with bars every 3 px whose half-height cycles with x %
        // 23. At x = 21 the bar runs from row 4 for 43 rows, and at x = 0 it is a single row at
        // 25.
        auto image = juce::Image(juce::Image::ARGB, 278, 50, true);
        juce::Graphics g(image);
        g.setColour(juce::Colours::white);
        for (int x = 0; x < 278; x += 3)
            g.fillRect(x, 25 - (x % 23), 2, 2 * (x % 23) + 1);
        for (auto& match : core.page->matches)
        {
            match->waveformImage = image;
            match->graphState = 2;
        }
    }
    TovralinUserData user;
    user.isGuest = false;
    tls::uitest::logInWithoutNetwork(context->userControl, user);

    QloMainUI mainUI(context->viewContext, host());
    mainUI.setView(QloMainUIInterface::MatchesResultsView);
    auto* matches = dynamic_cast<MatchesResultsView*>(mainUI.getView());
    ASSERT_NE(matches, nullptr);
    ASSERT_NE(matches->getRowComponent(0), nullptr);
    // The first row is drawn as playing at 40 percent before its snapshot is taken.
    matches->getRowComponent(0)->setPlayState(qlo::UiPlayState::playing);
    matches->getRowComponent(0)->setPlaybackProgress(0.4f);
    tls::uitest::savePng(mainUI.createComponentSnapshot(mainUI.getLocalBounds()), "results_matches");

    mainUI.setView(QloMainUIInterface::FilterView);
    EXPECT_NE(dynamic_cast<FilterView*>(mainUI.getView()), nullptr);
    tls::uitest::savePng(mainUI.createComponentSnapshot(mainUI.getLocalBounds()), "results_filter_view");
    // The favourites and drag-out views are captured before any list answers, hence the "loading"
    // file names.
    mainUI.setView(QloMainUIInterface::FavouritesResultsView);
    EXPECT_NE(dynamic_cast<FavouritesResultsView*>(mainUI.getView()), nullptr);
    tls::uitest::savePng(mainUI.createComponentSnapshot(mainUI.getLocalBounds()),
                         "results_favourites_loading");
    mainUI.setView(QloMainUIInterface::DragOutResultsView);
    EXPECT_NE(dynamic_cast<DragOutResultsView*>(mainUI.getView()), nullptr);
    tls::uitest::savePng(mainUI.createComponentSnapshot(mainUI.getLocalBounds()),
                         "results_drag_history_loading");
    context->uiAccess.setMainUI(&window);
}

// ---------------------------------------------------------------------------------------------
// A real external drag under a display

namespace
{
// A bare virtual display without a window manager does not know "WM_PROTOCOLS" and the like
// yet, and JUCE only looks them up: each window it makes then fails with BadAtom. They are
// interned here before JUCE connects; the connection stays open so the server keeps them.
struct InternWindowManagerAtoms
{
    InternWindowManagerAtoms()
    {
#if JUCE_LINUX
        // Without DISPLAY there is no X server to prepare, so nothing is done.
        if (std::getenv("DISPLAY") == nullptr)
            return;
        // libX11 is loaded at run time, so the test binary needs no link against it.
        void* lib = dlopen("libX11.so.6", RTLD_NOW | RTLD_LOCAL);
        if (lib == nullptr)
            return;
        using OpenDisplay = void* (*)(const char*);
        using InternAtom = unsigned long (*)(void*, const char*, int);
        auto openDisplay = reinterpret_cast<OpenDisplay>(dlsym(lib, "XOpenDisplay"));
        auto internAtom = reinterpret_cast<InternAtom>(dlsym(lib, "XInternAtom"));
        if (openDisplay == nullptr || internAtom == nullptr)
            return;
        // The last argument, 0, asks the server to create each atom if it does not exist yet.
        if (void* display = openDisplay(nullptr))
            for (const char* name :
                 {"WM_PROTOCOLS", "WM_TAKE_FOCUS", "WM_DELETE_WINDOW", "_NET_WM_PING", "WM_CHANGE_STATE",
                  "WM_STATE", "_NET_WM_WINDOW_TYPE", "_NET_WM_STATE", "_NET_WM_STATE_HIDDEN"})
                internAtom(display, name, 0);
#endif
    }
};
// A namespace-scope object, constructed during static initialisation before the tests run.
const InternWindowManagerAtoms internWindowManagerAtoms;
} // namespace

TEST_F(ResultViewFixture, DisplayDragOutStartsAnExternalFileDrag)
{
    // The drag needs a real display, so the test is skipped without one.
    if (juce::Desktop::getInstance().getDisplays().displays.isEmpty() || std::getenv("DISPLAY") == nullptr)
        GTEST_SKIP() << "no display";
    setAccount(false, SubscriptionStatus::active, 0);
    core.page = makePage(1);
    core.page->matches[0]->owned = 1;
    const auto wav =
        juce::File::getSpecialLocation(juce::File::tempDirectory).getChildFile("tls-drag-test.wav");
    // Any non-empty file will do. With fileExists set, prepareDragFile calls back at once with
    // this path.
    ASSERT_TRUE(wav.replaceWithText("RIFF"));
    core.dragPath = wav.getFullPathName();
    core.fileExists = true;

    // The window needs a peer on the desktop so that mouse events can be fed through it.
    window.addToDesktop(0);
    window.setVisible(true);
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);
    ASSERT_NE(row, nullptr);
    auto* peer = window.getPeer();
    ASSERT_NE(peer, nullptr);
    pumpUntil([] { return false; }, 300); // the window must be mapped before the pointer can be grabbed

    bool started = false;
    juce::String draggedPath;
    // Replaces the row's drag action so the test can record the path and whether the system drag
    // began.
    row->externalDrag = [&](const juce::String& path)
    {
        draggedPath = path;
        // What the row does by default; true once the system's drag has begun.
        started = juce::DragAndDropContainer::performExternalDragDropOfFiles(juce::StringArray(path), false,
                                                                             nullptr, nullptr);
    };

    // A press on the drag handle and a move: the row's own mouse handling starts the drag.
    auto& handle = row->getDragButton();
    // The handle's centre in window coordinates, because the peer takes window-relative positions.
    const auto at = window.getLocalPoint(&handle, handle.getLocalBounds().getCentre()).toFloat();
    const auto send = [&](juce::Point<float> p, juce::ModifierKeys mods)
    {
        peer->handleMouseEvent(juce::MouseInputSource::InputSourceType::mouse, p, mods,
                               juce::MouseInputSource::defaultPressure,
                               juce::MouseInputSource::defaultOrientation, juce::Time::currentTimeMillis());
    };
    const juce::ModifierKeys pressed(juce::ModifierKeys::leftButtonModifier);
    // A press followed by two 12 px moves with the button held, so the row's own mouse handling
    // starts the drag.
    send(at, pressed);
    send(at + juce::Point<float>(0.0f, 12.0f), pressed);
    send(at + juce::Point<float>(0.0f, 24.0f), pressed);
    EXPECT_EQ(draggedPath, wav.getFullPathName());
    EXPECT_TRUE(started);
    // The release carries no modifiers. The view is then destroyed before the window leaves the
    // desktop, and the file is deleted.
    send(at + juce::Point<float>(0.0f, 24.0f), {});
    deliver();
    view.reset();
    window.removeFromDesktop();
    wav.deleteFile();
}

// ---------------------------------------------------------------------------------------------
// What the row actions send to the service

TEST_F(PagedFixture, FavouritesAndDragOutsReachTheService)
{
    // One owned match shifted by 2.4 semitones. Its file already exists, so the drag-out
    // preparation finishes at once.
    core.page = std::make_shared<QloMatchData>();
    core.page->matches.push_back(makeMatch("fav-1", "C", 120.0));
    core.page->matches[0]->semitones = 2.4;
    core.page->matches[0]->owned = 1;
    core.fileExists = true;
    auto view = build<MatchesResultsView>();
    auto* row = view->getRowComponent(0);
    ASSERT_NE(row, nullptr);
    // A no-op drag, so beginDragOut triggers no system drag here.
    row->externalDrag = [](const juce::String&) {};

    // Returns the first recorded request with this method whose path ends in the given suffix.
    auto find = [&](const juce::String& method, const juce::String& path) -> std::optional<StandInRequest>
    {
        for (auto& request : standIn.getRequests())
            if (request.method == method && request.path.endsWith(path))
                return request;
        return std::nullopt;
    };
    row->buttonClicked(&row->getFavouriteButton());
    ASSERT_TRUE(pumpUntil([&] { return find("POST", "favourites").has_value(); }, 8000));
    auto added = *find("POST", "favourites");
    EXPECT_EQ(added.fields["loopId"], "fav-1");
    // The shift of 2.4 is sent as "2".
    EXPECT_EQ(added.fields["Shift"], "2");

    row->beginDragOut();
    ASSERT_TRUE(pumpUntil([&] { return find("POST", "dragOutHistory").has_value(); }, 8000));
    auto recorded = *find("POST", "dragOutHistory");
    EXPECT_EQ(recorded.fields["loopId"], "fav-1");
    EXPECT_EQ(recorded.fields["matchHistoryId"], "history-fav-1");
    // The bpm is the host tempo of 124 from FakeCore, not the match's 120. matchHistoryId comes
    // from makeMatch's "history-" prefix.
    EXPECT_EQ(recorded.fields["bpm"], "124");
    EXPECT_EQ(recorded.fields["shift"], "2");
}
