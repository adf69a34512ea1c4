// The main window: first view, view switching and its log lines, what shows around each view,
// the bottom menu's decisions and the environment watermark.
#include "MainUiTestSupport.h"

using namespace tls::mainuitest;

TEST_F(MainUiFixture, FirstViewFollowsAccountMatcherAndRecorder)
{
    // One row per case: matcher and recorder are the fake core's numeric states, and expected is
    // the view the window must open on, for example 9, the login view, when logged out.
    struct Case
    {
        bool loggedIn;
        int matcher, recorder, expected;
        bool guest = false;
    };
    const Case cases[] = {
        {false, 2, 1, 9},      // logged out wins over everything
        {true, 1, 1, 1},       // matching
        {true, 0, 2, 1},       // armed
        {true, 3, 3, 1},       // recording wins over an issue
        {true, 3, 1, 2},       // issue
        {true, 2, 1, 3},       // results
        {true, 0, 1, 1},       // idle
        {true, 2, 1, 3, true}, // a guest is logged in as well
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(testing::Message() << c.loggedIn << " " << c.matcher << " " << c.recorder);
        // TearDown then SetUp gives each row fresh models and no window, so a login from an
        // earlier row cannot leak into a logged-out row; TearDown drops the window before the
        // context it was built over.
        TearDown();
        SetUp();
        if (c.loggedIn)
            logIn(c.guest);
        // The states are set before openWindow because the constructor picks the first view from
        // them and logs them recorder first, as in "UI ctor states: 1 : 2" for the first row.
        core.matcherState = c.matcher;
        core.recorderState = c.recorder;
        auto& w = openWindow();
        EXPECT_EQ(w.getCurrentViewId(), static_cast<QloMainUIInterface::ViewId>(c.expected));
        // The bridge must point at the window just built, not at one from an earlier row.
        EXPECT_EQ(context->uiAccess.getMainUI(), &w);
        EXPECT_TRUE(
            log.contains("UI ctor states: " + juce::String(c.recorder) + " : " + juce::String(c.matcher)));
    }
}

TEST_F(MainUiFixture, SetViewSwitchesLogsAndKeepsTheSameViewWhenAskedAgain)
{
    logIn(false);
    auto& w = openWindow();
    ASSERT_EQ(w.getCurrentViewId(), QloMainUIInterface::RecordingView);
    // Kept to show that asking again for the current view reuses the same component.
    auto* first = w.getView();

    w.setView(QloMainUIInterface::RecordingView);
    EXPECT_EQ(w.getView(), first); // not rebuilt
    // The first and last index of "new:1" are equal only when that text occurs at most once, so
    // the repeated request logged no second panel change.
    EXPECT_EQ(log.getLines().joinIntoString("\n").indexOf("new:1"),
              log.getLines().joinIntoString("\n").lastIndexOf("new:1"));

    w.setView(QloMainUIInterface::SettingsView);
    // The log reads "old:<id> new:<id>", here recording view 1 to settings view 7; both the window
    // and the bridge then report 1 as the previous view.
    EXPECT_TRUE(log.contains("UI Panel change - old:1 new:7"));
    EXPECT_EQ(w.getPreviousViewId(), QloMainUIInterface::RecordingView);
    EXPECT_EQ(context->uiAccess.getPreviousViewId(), QloMainUIInterface::RecordingView);

    // Requests from other threads arrive through the bridge, posted to the message thread.
    std::thread([this] { context->uiAccess.showView(QloMainUIInterface::ColourSchemePicker, true); }).join();
    // showView from another thread only posts the switch, so the view changes once the message
    // loop runs, and settings becomes the previous view.
    ASSERT_TRUE(waitForView(QloMainUIInterface::ColourSchemePicker));
    EXPECT_TRUE(log.contains("UI Panel change - old:7 new:8"));
    EXPECT_EQ(w.getPreviousViewId(), QloMainUIInterface::SettingsView);
}

TEST_F(MainUiFixture, EachViewIdGetsItsFrameAndMenuSelection)
{
    logIn(false);
    auto& w = openWindow();
    // selected names the one highlighted menu button; viewTop and viewHeight are the view's bounds
    // in a 414-wide window whose menu spans y 656 to 736.
    struct Case
    {
        int id;
        bool logo, menu, userButton;
        int selected; // 0 none, 1 Start, 2 Matches, 3 Filter, 4 Favourites
        int viewTop, viewHeight;
    };
    // With logo and menu the view sits at y 70, 586 high (70 + 586 = 656, the menu top); without
    // the menu it runs to 736 (70 + 666); view 7 starts at 0 above the menu, and view 4 fills all
    // 736.
    const Case cases[] = {
        {2, true, true, true, 2, 70, 586},   {3, true, true, true, 2, 70, 586},
        {4, false, false, false, 3, 0, 736}, {5, true, true, true, 4, 70, 586},
        {6, true, true, true, 0, 70, 586},   {7, false, true, true, 0, 0, 656},
        {8, true, false, true, 0, 70, 666},  {9, true, false, false, 0, 70, 666},
        {1, true, true, true, 1, 70, 586},
    };
    // The last row returns to view 1, so the menu is visible when its own bounds are checked after
    // the loop.
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.id);
        w.setView(static_cast<QloMainUIInterface::ViewId>(c.id));
        ASSERT_NE(w.getView(), nullptr);
        EXPECT_EQ(w.getLogo()->isVisible(), c.logo);
        EXPECT_EQ(w.getMenu().isVisible(), c.menu);
        EXPECT_EQ(w.getUserButton().isVisible(), c.userButton);
        EXPECT_EQ(w.getView()->getBounds(), juce::Rectangle<int>(0, c.viewTop, 414, c.viewHeight));
        auto& m = w.getMenu();
        // At most one of the four buttons is selected, and none when selected is 0.
        EXPECT_EQ(m.getStart().isSelected(), c.selected == 1);
        EXPECT_EQ(m.getMatches().isSelected(), c.selected == 2);
        EXPECT_EQ(m.getFilter().isSelected(), c.selected == 3);
        EXPECT_EQ(m.getFavourites().isSelected(), c.selected == 4);
    }
    EXPECT_EQ(w.getMenu().getBounds(), juce::Rectangle<int>(0, 656, 414, 80));
    EXPECT_EQ(w.getUserButton().getBounds(), juce::Rectangle<int>(360, 28, 24, 24));
    EXPECT_EQ(w.getMenu().getFilter().getBounds(), juce::Rectangle<int>(221, 0, 70, 70));
}

TEST_F(MainUiFixture, SettingsViewShowsTheMenuOnlyWhileLoggedIn)
{
    auto& w = openWindow();
    // Logged out, the window opens on login; switching to settings keeps the user button but hides
    // the menu.
    ASSERT_EQ(w.getCurrentViewId(), QloMainUIInterface::QloLoginView);
    w.setView(QloMainUIInterface::SettingsView);
    EXPECT_FALSE(w.getMenu().isVisible());
    EXPECT_TRUE(w.getUserButton().isVisible());
}

TEST_F(MainUiFixture, BannerAndUserButtonStayInFrontAfterASwitch)
{
    logIn(false);
    auto& w = openWindow();
    // A banner is shown first so the switch below has to keep it above the new view.
    w.showNotification({"Kept in front", 0, {}, {}});
    ASSERT_NE(w.getBanner(), nullptr);
    w.setView(QloMainUIInterface::MatchesResultsView);
    // The tooltip window may sit above them; the view must not.
    const int viewIndex = w.getIndexOfChildComponent(w.getView());
    // A higher child index paints in front, so the order must be view, then banner, then user
    // button.
    EXPECT_GT(w.getIndexOfChildComponent(w.getBanner()), viewIndex);
    EXPECT_GT(w.getIndexOfChildComponent(&w.getUserButton()), w.getIndexOfChildComponent(w.getBanner()));
}

TEST_F(MainUiFixture, FilterMarkFollowsTheAppliedSelection)
{
    logIn(false);
    auto& w = openWindow();
    // A fresh window with the default selection shows no filter mark.
    EXPECT_FALSE(w.getMenu().getFilter().isActive());
    auto selection = context->filterState.makeDefaultSelection();
    FilterCriterion mood;
    mood.name = "Mood";
    mood.values.add("Happy");
    // The added Mood criterion makes the selection differ from the default, and the mark is
    // checked after a view switch.
    selection.sections.push_back(mood);
    context->filterState.setSelection(selection);
    w.setView(QloMainUIInterface::FavouritesResultsView);
    EXPECT_TRUE(w.getMenu().getFilter().isActive());
}

TEST(QloMenuFilterButton, SetActiveBeforeLayoutLeavesTheMarkOff)
{
    tls::uitest::Scheme scheme;
    QloMenuFilterButton button(scheme, "Filter");
    // Without bounds, setActive reports true yet isActive stays false; only after a 70 by 70
    // layout does the same call turn the mark on.
    EXPECT_TRUE(button.setActive(true));
    EXPECT_FALSE(button.isActive());
    button.setBounds(0, 0, 70, 70);
    button.setActive(true);
    EXPECT_TRUE(button.isActive());
}

// ---------------------------------------------------------------------------------------------
// Menu decisions

TEST_F(MainUiFixture, AnyMenuButtonWhileLoggedOutShowsTheLogin)
{
    auto& w = openWindow();
    w.setView(QloMainUIInterface::SettingsView);
    // Logged out, a menu button leads to login even from settings, and playback is not stopped.
    w.buttonClicked(&w.getMenu().getStart());
    EXPECT_EQ(w.getCurrentViewId(), QloMainUIInterface::QloLoginView);
    EXPECT_EQ(core.stops, 0);
}

TEST_F(MainUiFixture, MenuButtonsFollowTheMatcherState)
{
    logIn(false);
    auto& w = openWindow();
    auto& m = w.getMenu();
    // Each row clicks a button from startView with a given matcher state and expects the resulting
    // view and how many matcher resets and playback stops it caused.
    struct Case
    {
        const char* name;
        juce::Button* button;
        int matcher, startView, expectedView, resets, stops;
    };
    // Start resets the matcher only on an issue (3) and goes to recording view 1; Matches goes to
    // results view 3 only with results (2), otherwise to 1; Filter and Favourites are refused
    // while matching (1), staying on settings with no stop.
    const Case cases[] = {
        {"Start on issue", &m.getStart(), 3, 7, 1, 1, 1},
        {"Start", &m.getStart(), 2, 7, 1, 0, 1},
        {"Matches with results", &m.getMatches(), 2, 1, 3, 0, 1},
        {"Matches while matching", &m.getMatches(), 1, 7, 1, 0, 1},
        {"Matches on issue", &m.getMatches(), 3, 7, 1, 0, 1},
        {"Filter while matching", &m.getFilter(), 1, 7, 7, 0, 0},
        {"Filter", &m.getFilter(), 2, 7, 4, 0, 1},
        {"Favourites while matching", &m.getFavourites(), 1, 7, 7, 0, 0},
        {"Favourites", &m.getFavourites(), 0, 7, 5, 0, 1},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.name);
        w.setView(static_cast<QloMainUIInterface::ViewId>(c.startView));
        // The state is set after the switch so only the click sees it, and the counters are zeroed
        // because the same window and core serve every row.
        core.matcherState = c.matcher;
        core.resets = core.stops = 0;
        w.buttonClicked(c.button);
        EXPECT_EQ(w.getCurrentViewId(), static_cast<QloMainUIInterface::ViewId>(c.expectedView));
        EXPECT_EQ(core.resets, c.resets);
        EXPECT_EQ(core.stops, c.stops);
    }
}

TEST_F(MainUiFixture, MatchesWithoutARecordingPostsTheHowToBanner)
{
    logIn(false);
    auto& w = openWindow();
    w.setView(QloMainUIInterface::SettingsView);
    core.matcherState = 0;
    // With an idle matcher (0), Matches goes to the recording view and the how-to banner arrives
    // through the message loop, hence the pump below.
    w.buttonClicked(&w.getMenu().getMatches());
    EXPECT_EQ(w.getCurrentViewId(), QloMainUIInterface::RecordingView);
    ASSERT_TRUE(pumpUntil([&] { return w.getBanner() != nullptr; }));
    const auto& data = w.getBanner()->getData();
    EXPECT_EQ(data.message, "You need to record some audio to get matches");
    EXPECT_EQ(data.kind, 1);
    EXPECT_EQ(data.buttonText, "SHOW ME");
    EXPECT_TRUE(data.actionUrl.endsWith("#how-it-works"));
}

TEST_F(MainUiFixture, FavouritesForAGuestPostsTheSignUpBannerAndStays)
{
    logIn(true);
    auto& w = openWindow();
    w.setView(QloMainUIInterface::MatchesResultsView);
    // A guest asking for favourites stays on the current view, nothing is stopped, and a sign-up
    // banner with the relative action "register" is posted.
    w.buttonClicked(&w.getMenu().getFavourites());
    EXPECT_EQ(w.getCurrentViewId(), QloMainUIInterface::MatchesResultsView);
    EXPECT_EQ(core.stops, 0);
    ASSERT_TRUE(pumpUntil([&] { return w.getBanner() != nullptr; }));
    EXPECT_EQ(w.getBanner()->getData(),
              (QloNotificationData{"Free account required to store favourites", 1, "Sign Up", "register"}));
}

// ---------------------------------------------------------------------------------------------
// User menu

TEST(QloUserMenuButton, GuestAndUserMenusHoldTheirItemsInOrder)
{
    // menuItems is static, so the lists are checked without a window: two items for a guest, five
    // for a user, the last of them without an icon.
    const auto guest = QloUserMenuButton::menuItems(true);
    ASSERT_EQ(guest.size(), 2u);
    EXPECT_EQ(guest[0].text, "Settings");
    EXPECT_EQ(guest[1].text, "Login");
    const auto user = QloUserMenuButton::menuItems(false);
    juce::StringArray texts;
    for (const auto& item : user)
        texts.add(item.text + (item.hasIcon ? "" : " (no icon)"));
    EXPECT_EQ(texts.joinIntoString(","), "Profile,Sounds,Settings,Logout,Drag-out History (no icon)");
    // Only the ends are checked: 4 for Profile and 8 for Drag-out History.
    EXPECT_EQ(user[0].id, 4);
    EXPECT_EQ(user[4].id, 8);
}

TEST_F(MainUiFixture, UserMenuItemsNavigateWhenIdleAndLogoutAlwaysWorks)
{
    logIn(false);
    auto& w = openWindow();
    auto& button = w.getUserButton();

    // While matching (1), settings and drag-out history are ignored and choice 0 does nothing; the
    // short pump gives any posted switch time to appear before checking that none did.
    core.matcherState = 1;
    button.handleMenuChoice(QloUserMenuButton::settingsItem);
    button.handleMenuChoice(QloUserMenuButton::dragOutHistoryItem);
    button.handleMenuChoice(0);
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(w.getCurrentViewId(), QloMainUIInterface::RecordingView);
    EXPECT_EQ(core.stops, 0);

    core.matcherState = 2;
    // With results (2), drag-out history switches through the message loop and stops playback
    // once.
    button.handleMenuChoice(QloUserMenuButton::dragOutHistoryItem);
    ASSERT_TRUE(waitForView(QloMainUIInterface::DragOutResultsView));
    EXPECT_EQ(core.stops, 1);

    // Profile and Sounds open pages through the api's browser launcher, which the fixture records
    // in order.
    button.handleMenuChoice(QloUserMenuButton::profileItem);
    button.handleMenuChoice(QloUserMenuButton::soundsItem);
    const auto pages = openedApiPages();
    EXPECT_EQ(pages.size(), 2);
    EXPECT_TRUE(pages[0].endsWith("user_profile"));
    EXPECT_TRUE(pages[1].endsWith("sounds"));

    core.matcherState = 1;
    // Logout works even while matching: the fake matcher returns to 0, the user is logged out and
    // the login view follows through the message loop.
    button.handleMenuChoice(QloUserMenuButton::logoutItem);
    EXPECT_FALSE(context->userControl.isLoggedIn());
    EXPECT_EQ(core.matcherState, 0);
    EXPECT_TRUE(log.contains("logoutUser"));
    ASSERT_TRUE(waitForView(QloMainUIInterface::QloLoginView));
}

TEST_F(MainUiFixture, UserButtonWhileLoggedOutLogsOutAgain)
{
    auto& w = openWindow();
    w.setView(QloMainUIInterface::SettingsView);
    auto selection = context->filterState.makeDefaultSelection();
    FilterCriterion mood;
    mood.name = "Mood";
    mood.values.add("Dark");
    selection.sections.push_back(mood);
    // A non-default selection is set so the test can see the logout clear it.
    context->filterState.setSelection(selection);

    // Clicking the user button while logged out takes the logout path instead of opening a menu:
    // the selection is cleared, login shows and no menu is remembered.
    w.getUserButton().triggerClick();
    ASSERT_TRUE(waitForView(QloMainUIInterface::QloLoginView));
    EXPECT_FALSE(context->filterState.hasSelectedTag());
    EXPECT_EQ(w.getUserButton().getLastMenu(), nullptr);
}

// ---------------------------------------------------------------------------------------------
// Environment watermark

TEST_F(MainUiFixture, WatermarkShowsOnlyOnRecordingAndLoginOutsideProduction)
{
    tls::uitest::DefaultLookAndFeel lnf;
    auto& w = openWindow();
    // The watermark strip is 414 by 70 at y 86, and pixels are compared only inside it.
    const auto area = w.getEnvironmentTextArea().toNearestInt();
    EXPECT_EQ(area, juce::Rectangle<int>(0, 86, 414, 70));

    auto snapshotOfArea = [&] { return w.createComponentSnapshot(area, true, 1.0f); };
    // Both images are snapshots of the same area, so they share a size and can be compared pixel
    // by pixel.
    auto differs = [](const juce::Image& a, const juce::Image& b)
    {
        for (int y = 0; y < a.getHeight(); ++y)
            for (int x = 0; x < a.getWidth(); ++x)
                if (a.getPixelAt(x, y) != b.getPixelAt(x, y))
                    return true;
        return false;
    };

    context->settings.setEnvironment(4);
    const auto production = snapshotOfArea();
    // On the login view, where this logged-out window opened, environments 4 and 2 must draw the
    // strip differently.
    context->settings.setEnvironment(2);
    const auto staging = snapshotOfArea();
    EXPECT_TRUE(differs(production, staging));

    logIn(false);
    w.setView(QloMainUIInterface::SettingsView); // settings: no watermark even in staging
    const auto settingsStaging = snapshotOfArea();
    context->settings.setEnvironment(4);
    // On settings, switching to environment 4 must leave the strip unchanged.
    EXPECT_FALSE(differs(settingsStaging, snapshotOfArea()));
}
