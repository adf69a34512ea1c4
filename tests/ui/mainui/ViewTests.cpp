// The login, recording, match-issue, settings and colour-picker views, driven by calls.
#include "MainUiTestSupport.h"

#include "QloColourSchemePicker.h"
#include "QloLoginView.h"
#include "QloRecordingViews.h"
#include "QloSettingsView.h"
#include "ServiceStandIn.h"

#include <stdexcept>

using namespace tls::mainuitest;

namespace
{
// Looks up the window's current view as ViewType with a dynamic_cast and throws if it is some
// other view, so a test that lands on an unexpected view fails with an exception rather than going
// on through a null reference.
template <typename ViewType> ViewType& viewOf(QloMainUI& w)
{
    auto* view = dynamic_cast<ViewType*>(w.getView());
    if (view == nullptr)
        throw std::runtime_error("unexpected view");
    return *view;
}

// The full account's credentials. The password test below checks that no log line contains this
// password, and that the "Begin new login" line does not contain this address.
const juce::String userEmail{"listener@example.com"};
const juce::String userPassword{"correct-horse-battery"};

class LoginFixture : public MainUiFixture
{
protected:
    void SetUp() override
    {
        MainUiFixture::SetUp();
        ASSERT_TRUE(standIn.start());
        standIn.addAccount({userEmail, userPassword});
        // The guest account's address and password match the user and pass keys that
        // pointAtStandIn writes into the settings.
        ServiceStandIn::Account guest;
        guest.email = "guest@example.com";
        guest.password = "guest-pass";
        guest.role = "guest";
        standIn.addAccount(guest);
        pointAtStandIn(*context);
        context->api.setBrowserLauncher(
            [this](const juce::URL& url)
            {
                recordApiPage(url);
                if (completeSocialAs.isNotEmpty())
                {
                    const auto parts = juce::StringArray::fromTokens(url.toString(false), "/", "");
                    standIn.completeSocialLogin(parts[parts.size() - 2], completeSocialAs);
                }
                return true;
            });
    }

    void TearDown() override
    {
        MainUiFixture::TearDown();
        standIn.stop();
    }

    void pointAtStandIn(QloViewLayers& c)
    {
        c.settings.setEnvironment(1);
        c.settings.properties.setValue(QloSettings::Keys::apiBase, standIn.getApiBase());
        c.settings.properties.setValue(QloSettings::Keys::webBase, standIn.getWebBase());
        // The stored user and pass keys name the guest account added in SetUp.
        c.settings.properties.setValue(QloSettings::Keys::user, "guest@example.com");
        c.settings.properties.setValue(QloSettings::Keys::pass, "guest-pass");
    }

    // Opens the window while logged out, so the login form is its first view. It waits until the
    // form reports the logged-out state before handing it back. The first check is non-fatal, but
    // viewOf throws if the view is anything else.
    QloLoginView& openLoginForm()
    {
        auto& w = openWindow();
        EXPECT_EQ(w.getCurrentViewId(), QloMainUIInterface::QloLoginView);
        auto& login = viewOf<QloLoginView>(w);
        EXPECT_TRUE(pumpUntil([&] { return login.getLastState() == QloUserControl::loggedOut; }));
        return login;
    }

    ServiceStandIn standIn;
    juce::String completeSocialAs;
};
} // namespace

// ---------------------------------------------------------------------------------------------
// Login view

TEST_F(LoginFixture, PasswordLoginReachesTheRecordingViewAndNeverLogsThePassword)
{
    // The email field shows on the idle form, and Cancel is only for a pending social login.
    auto& login = openLoginForm();
    EXPECT_TRUE(login.getEmailEditor().isVisible());
    EXPECT_FALSE(login.getCancelButton().isVisible());
    // The fields' inner editors draw in the look-and-feel's text-editor colours.
    for (auto* field : {&login.getEmailEditor(), &login.getPasswordEditor()})
        for (const auto id : {juce::TextEditor::backgroundColourId, juce::TextEditor::textColourId,
                              juce::TextEditor::outlineColourId, juce::TextEditor::focusedOutlineColourId})
            EXPECT_FALSE(field->getEditor().isColourSpecified(id)) << id;

    // The text goes into each field's inner editor, and buttonClicked is called directly, so no
    // mouse or display is needed.
    login.getEmailEditor().getEditor().setText(userEmail);
    login.getPasswordEditor().getEditor().setText(userPassword);
    login.buttonClicked(&login.getLoginButton());
    EXPECT_FALSE(login.getEmailEditor().isVisible()); // "Logging in"
    EXPECT_FALSE(login.getCancelButton().isVisible());
    ASSERT_TRUE(waitForView(QloMainUIInterface::RecordingView, 10000));
    EXPECT_TRUE(context->userControl.isLoggedIn());
    EXPECT_FALSE(context->userData.get().isGuest);
    // Scans every log line. The password must never appear, and the line that starts a login must
    // not name the user either.
    EXPECT_TRUE(log.contains("Begin new login"));
    for (const auto& line : log.getLines())
    {
        EXPECT_FALSE(line.contains(userPassword)) << line;
        if (line.startsWith("Begin new login"))
            EXPECT_FALSE(line.contains(userEmail)) << line;
    }
}

TEST_F(LoginFixture, AWrongPasswordReturnsToTheFormWithTheUserControlsNotice)
{
    auto& login = openLoginForm();
    login.getEmailEditor().getEditor().setText(userEmail);
    login.getPasswordEditor().getEditor().setText("wrong");
    login.buttonClicked(&login.getLoginButton());
    EXPECT_FALSE(login.getLoginButton().isVisible());
    ASSERT_TRUE(pumpUntil([&] { return login.getLoginButton().isVisible(); }, 10000));
    EXPECT_EQ(login.getLastState(), QloUserControl::loggedOut);
    // On failure the whole log is printed, to show why no banner arrived within 5 s.
    ASSERT_TRUE(pumpUntil([&] { return window->getBanner() != nullptr; }, 5000))
        << log.getLines().joinIntoString("\n");
    EXPECT_EQ(window->getCurrentViewId(), QloMainUIInterface::QloLoginView);
    EXPECT_TRUE(login.getLoginButton().isVisible());
}

// With a password left blank, no login starts: the state stays logged out, the log has no "Begin
// new login", and the form stays usable.
TEST_F(LoginFixture, BlankFieldsOnlyMarkTheMissingInput)
{
    auto& login = openLoginForm();
    // The password field's tinted drawable must exist before the blank submit.
    const auto normal = login.getPasswordEditor().getTintedDrawable();
    ASSERT_NE(normal, nullptr);
    login.getEmailEditor().getEditor().setText(userEmail);
    login.buttonClicked(&login.getLoginButton());
    EXPECT_EQ(context->userControl.getLoginState(), QloUserControl::loggedOut);
    EXPECT_FALSE(log.contains("Begin new login"));
    EXPECT_TRUE(login.getLoginButton().isVisible());
}

TEST_F(LoginFixture, GuestLoginFromTheForm)
{
    auto& login = openLoginForm();
    // Nothing is typed: the guest button alone must reach the recording view, with the user data
    // marked as a guest.
    login.buttonClicked(&login.getGuestButton());
    ASSERT_TRUE(waitForView(QloMainUIInterface::RecordingView, 10000));
    EXPECT_TRUE(context->userData.get().isGuest);
    EXPECT_TRUE(log.contains("Begin guest login"));
}

TEST_F(LoginFixture, SocialLoginShowsCancelAndCancelBringsTheFormBack)
{
    auto& login = openLoginForm();
    // Starts a social login. Exactly one page opens through the launcher, the view holds a
    // canceller, and Cancel replaces the login button.
    login.buttonClicked(&login.getGoogleButton());
    ASSERT_TRUE(pumpUntil([&] { return openedApiPages().size() == 1; }));
    EXPECT_TRUE(login.hasSocialCanceller());
    EXPECT_TRUE(login.getCancelButton().isVisible());
    EXPECT_FALSE(login.getLoginButton().isVisible());

    // Cancel runs through the button's onClick. The form must come back with no canceller left and
    // no change of view.
    login.getCancelButton().onClick();
    ASSERT_TRUE(pumpUntil([&] { return login.getLoginButton().isVisible(); }, 10000));
    EXPECT_EQ(login.getLastState(), QloUserControl::loggedOut);
    EXPECT_TRUE(login.getLoginButton().isVisible());
    EXPECT_FALSE(login.getCancelButton().isVisible());
    EXPECT_FALSE(login.hasSocialCanceller());
    EXPECT_EQ(window->getCurrentViewId(), QloMainUIInterface::QloLoginView);

    // A second start, finished in the browser, logs in.
    completeSocialAs = userEmail;
    login.buttonClicked(&login.getFacebookButton());
    ASSERT_TRUE(waitForView(QloMainUIInterface::RecordingView, 15000));
    EXPECT_TRUE(context->userControl.isLoggedIn());
}

TEST_F(LoginFixture, CachedRefreshTokenLogsInWithoutAClick)
{
    {
        // The form reference lives only inside this block, because window.reset() below deletes
        // the view it refers to.
        auto& login = openLoginForm();
        login.getEmailEditor().getEditor().setText(userEmail);
        login.getPasswordEditor().getEditor().setText(userPassword);
        login.buttonClicked(&login.getLoginButton());
        ASSERT_TRUE(waitForView(QloMainUIInterface::RecordingView, 10000));
    }
    // Closing the first window leaves its logged-in state and stored credentials behind for the
    // second instance.
    window.reset();

    // A second instance reads the same credential cache.
    QloViewLayers second;
    pointAtStandIn(second);
    // A second main UI, built directly over the second layers. It must start on the login form and
    // then reach the recording view on its own, with no button pressed.
    QloMainUI w(second.viewContext, host());
    EXPECT_EQ(w.getCurrentViewId(), QloMainUIInterface::QloLoginView);
    ASSERT_TRUE(pumpUntil([&] { return w.getCurrentViewId() == QloMainUIInterface::RecordingView; }, 10000));
    EXPECT_TRUE(second.userControl.isLoggedIn());
}

TEST_F(LoginFixture, SettingsLinkOpensSettingsWhileLoggedOutAndPageLinksOpenTheBrowser)
{
    auto& login = openLoginForm();
    // Both links go through the replaced launcher: the first recorded page ends in "register" and
    // the second in "forgot_password". Settings then opens even though no one is logged in.
    login.getCreateUserButton().onClick();
    login.getForgotButton().onClick();
    const auto pages = openedApiPages();
    ASSERT_EQ(pages.size(), 2);
    EXPECT_TRUE(pages[0].endsWith("register"));
    EXPECT_TRUE(pages[1].endsWith("forgot_password"));
    login.buttonClicked(&login.getSettingsButton());
    ASSERT_TRUE(waitForView(QloMainUIInterface::SettingsView));
}

TEST_F(MainUiFixture, GuestTipFollowsTheMouseAndRelayoutKeepsOneWatcher)
{
    auto& w = openWindow();
    auto& login = viewOf<QloLoginView>(w);
    auto& guest = login.getGuestButton();
    // Laying out twice must still leave one watcher on the guest button, so a single enter and
    // exit toggle the tip on and then off.
    login.resized();
    login.resized();
    auto* watcher = login.getGuestTipWatcher();
    ASSERT_NE(watcher, nullptr);
    watcher->mouseEnter(mouseEventOn(guest, {}));
    EXPECT_TRUE(login.isGuestTipShown());
    watcher->mouseExit(mouseEventOn(guest, {}));
    EXPECT_FALSE(login.isGuestTipShown());
    // Fixed geometry in the 414 px wide window. The guest button is centred: 132 + 150 + 132 =
    // 414.
    EXPECT_EQ(login.getGuestTipRect(), juce::Rectangle<float>(51.0f, 518.0f, 312.0f, 76.0f));
    EXPECT_EQ(guest.getBounds(), juce::Rectangle<int>(132, 602, 150, 24));
}

// ---------------------------------------------------------------------------------------------
// Recording view

TEST_F(MainUiFixture, RecordingViewArmsFollowsTheTakeAndCancels)
{
    // Idle is button state 1 with no timer running. A click arms the core once and starts a 41 ms
    // timer. Once applied, the state becomes 2 and the prompt shows.
    logIn(false);
    auto& w = openWindow();
    auto& rec = viewOf<RecordingView>(w);
    EXPECT_EQ(rec.getRecordButton().getState(), 1);
    EXPECT_FALSE(rec.isTimerRunning());
    EXPECT_EQ(rec.getRecordButton().getBounds(), juce::Rectangle<int>(122, 208, 170, 170));

    rec.buttonClicked(&rec.getRecordButton());
    EXPECT_EQ(core.arms, 1);
    EXPECT_EQ(rec.getTimerInterval(), 41);
    rec.applyState();
    EXPECT_EQ(rec.getRecordButton().getState(), 2);
    EXPECT_TRUE(rec.getPromptLabel().isVisible());

    // Recorder state 3 means recording. The first meter entry is the take's progress, so 0.5 of
    // the take gives an end angle of 0.5 × 2π = π.
    core.recorderState = 3;
    core.meters = {0.5f, 0.2f, 0.3f, 0.4f, 0.5f};
    rec.applyState();
    EXPECT_EQ(rec.getRecordButton().getState(), 3);
    EXPECT_FALSE(rec.getPromptLabel().isVisible());
    EXPECT_EQ(rec.getDisplayMode(), 1);
    EXPECT_NEAR(rec.getEndAngle(), juce::MathConstants<float>::pi, 1e-5f);
    EXPECT_FALSE(rec.isShowingNoAudio());

    // A second click while recording cancels the take: the core counts one cancel and moves to
    // state 4. The view drops back to display mode 0 with a 250 ms timer.
    rec.buttonClicked(&rec.getRecordButton());
    EXPECT_EQ(core.cancels, 1);
    EXPECT_EQ(core.recorderState, 4);
    rec.applyState();
    EXPECT_EQ(rec.getDisplayMode(), 0);
    EXPECT_EQ(rec.getTimerInterval(), 250);
}

TEST_F(MainUiFixture, SilenceForAQuarterOfTheTakeShowsNoAudio)
{
    logIn(false);
    core.recorderState = 3;
    auto& w = openWindow();
    auto& rec = viewOf<RecordingView>(w);
    struct Case
    {
        float progress, peak;
        bool noAudio;
    };
    // The first meter is progress and the second is peak. At 0.2 of the take, silence is not
    // flagged yet, but from 0.25 on it is. A peak of 0.0039 still counts as silence, while 0.004
    // does not.
    for (const auto& c : {Case{0.2f, 0.0f, false}, Case{0.25f, 0.001f, true}, Case{0.6f, 0.0039f, true},
                          Case{0.6f, 0.004f, false}})
    {
        core.meters = {c.progress, c.peak, 0.0f, 0.0f, 0.0f};
        rec.applyState();
        EXPECT_EQ(rec.isShowingNoAudio(), c.noAudio) << c.progress << " " << c.peak;
    }
}

TEST_F(MainUiFixture, MatchingSpinsThenResultsSwitchOnlyWhenTheViewSawTheMatch)
{
    logIn(false);
    // Results from before the view existed. After a 50 ms pump the window must still be on the
    // recording view, because this view never saw a match run.
    core.matcherState = 2; // results from before the view existed
    auto& w = openWindow();
    w.setView(QloMainUIInterface::RecordingView);
    auto& rec = viewOf<RecordingView>(w);
    EXPECT_EQ(rec.getRecordButton().getState(), 1);
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(w.getCurrentViewId(), QloMainUIInterface::RecordingView);

    // Matcher state 1 shows the spinner: button state 4 in display mode 2. Each applyState
    // advances the start angle.
    core.matcherState = 1;
    rec.applyState();
    EXPECT_EQ(rec.getRecordButton().getState(), 4);
    EXPECT_EQ(rec.getDisplayMode(), 2);
    const float before = rec.getStartAngle();
    rec.applyState();
    EXPECT_GT(rec.getStartAngle(), before);

    // Once this view has seen the match run, results switch the window to the matches view.
    core.matcherState = 2;
    rec.applyState();
    ASSERT_TRUE(waitForView(QloMainUIInterface::MatchesResultsView));
}

// A fast service: the take's match starts and ends between two polls of the view.
TEST_F(MainUiFixture, ResultsOfATakeArmedHereSwitchEvenWhenTheMatchWasNeverSeenRunning)
{
    logIn(false);
    auto& w = openWindow();
    w.setView(QloMainUIInterface::RecordingView);
    auto& rec = viewOf<RecordingView>(w);
    rec.buttonClicked(&rec.getRecordButton());
    ASSERT_EQ(core.arms, 1);
    core.recorderState = 4; // the take ended; the matcher went from idle to results unseen
    // A take that ended (recorder state 4) does not by itself leave the view. The results that
    // follow it do, even though matcher state 1 was never seen.
    rec.applyState();
    EXPECT_EQ(w.getCurrentViewId(), QloMainUIInterface::RecordingView);

    core.matcherState = 2;
    rec.applyState();
    ASSERT_TRUE(waitForView(QloMainUIInterface::MatchesResultsView));
}

TEST_F(MainUiFixture, MatcherIssueLeadsToTheIssueViewOrTheLoginWhenLoggedOut)
{
    logIn(false);
    auto& w = openWindow();
    // Matcher state 3 leads to the issue view while logged in, and to the login form once the user
    // is logged out.
    core.matcherState = 3;
    viewOf<RecordingView>(w).applyState();
    ASSERT_TRUE(waitForView(QloMainUIInterface::MatchIssueView));

    w.setView(QloMainUIInterface::RecordingView);
    context->userControl.logoutUser();
    viewOf<RecordingView>(w).applyState();
    ASSERT_TRUE(waitForView(QloMainUIInterface::QloLoginView));
}

TEST_F(MainUiFixture, LeavingTheRecordingViewAbandonsTheTake)
{
    logIn(false);
    auto& w = openWindow();
    // Recorder state 2 is an armed take. Switching to another view cancels it exactly once.
    core.recorderState = 2;
    w.setView(QloMainUIInterface::SettingsView);
    EXPECT_EQ(core.cancels, 1);
}

TEST_F(MainUiFixture, IssueViewRetriesOrResets)
{
    logIn(false);
    // Matcher state 3 at open puts the window straight onto the issue view.
    core.matcherState = 3;
    auto& w = openWindow();
    ASSERT_EQ(w.getCurrentViewId(), QloMainUIInterface::MatchIssueView);
    {
        auto& issue = viewOf<MatchIssueView>(w);
        EXPECT_EQ(issue.getTitle(), "Something Went Wrong...");
        EXPECT_EQ(issue.getRetryButton().getBounds(), juce::Rectangle<int>(132, 519, 150, 42));
        // A retryable issue: the button retries once, hides itself, and sends the window back to
        // recording.
        issue.buttonClicked(&issue.getRetryButton());
        EXPECT_EQ(core.retries, 1);
        EXPECT_FALSE(issue.getRetryButton().isVisible());
    }
    ASSERT_TRUE(waitForView(QloMainUIInterface::RecordingView));
    EXPECT_EQ(viewOf<RecordingView>(w).getRecordButton().getState(), 4); // the spinner of the retry

    // When the issue cannot be retried and is rate-limited, the title changes and the same button
    // resets the core instead. The retry count stays at 1 and the recording view comes back idle.
    core.matcherState = 3;
    core.retryable = false;
    core.rateLimited = true;
    w.setView(QloMainUIInterface::MatchIssueView);
    auto& issue = viewOf<MatchIssueView>(w);
    EXPECT_EQ(issue.getTitle(), "Rate limit...");
    issue.buttonClicked(&issue.getRetryButton());
    EXPECT_EQ(core.resets, 1);
    EXPECT_EQ(core.retries, 1);
    ASSERT_TRUE(waitForView(QloMainUIInterface::RecordingView));
    EXPECT_EQ(viewOf<RecordingView>(w).getRecordButton().getState(), 1);
}

// ---------------------------------------------------------------------------------------------
// Settings view

TEST_F(MainUiFixture, SettingsRowsShowDefaultsAndWriteTheirKeys)
{
    logIn(false);
    auto& w = openWindow();
    w.setView(QloMainUIInterface::SettingsView);
    auto& settings = viewOf<SettingsView>(w);
    auto& content = settings.getContent();
    // Six rows, in this key order. Each row writes its own key into the settings properties as
    // soon as it changes.
    ASSERT_EQ(content.getNumRows(), 6);
    auto& props = context->settings.properties;

    juce::StringArray keys;
    for (int i = 0; i < content.getNumRows(); ++i)
        keys.add(content.getRow(i).getKey());
    EXPECT_EQ(keys.joinIntoString(","),
              "barsToMatch,playVolume,syncToMatchPoint,normaliseMatches,shiftDown,shiftUp");

    // The bars row shows "4" as on. One click stores "8".
    auto& bars = dynamic_cast<QloTwoWaySetting&>(content.getRow(0));
    EXPECT_TRUE(bars.getButton().getToggleState()); // "4"
    bars.getButton().onClick();
    EXPECT_EQ(props.getValue("barsToMatch"), "8");

    auto& sync = dynamic_cast<QloTwoWaySetting&>(content.getRow(2));
    EXPECT_FALSE(sync.getButton().getToggleState()); // "Rec point"
    sync.getButton().onClick();
    EXPECT_EQ(props.getValue("syncToMatchPoint"), "0");

    auto& normalise = dynamic_cast<QloToggleSetting&>(content.getRow(3));
    // A missing normaliseMatches key reads as true. One click stores false.
    EXPECT_TRUE(normalise.getButton().getToggleState()); // as playback reads a missing key
    normalise.getButton().onClick();
    EXPECT_FALSE(props.getBoolValue("normaliseMatches", true));

    struct SliderCase
    {
        int row;
        double initial, minimum, maximum, newValue;
    };
    // For each case: row, start value, minimum, maximum and new value. Playback volume starts at
    // -6 in [-32, 0]. The down shift starts at its minimum of -5 in [-5, 0], and the up shift at
    // its maximum of 6 in [0, 6].
    for (const auto& c :
         {SliderCase{1, -6, -32, 0, -12}, SliderCase{4, -5, -5, 0, -2}, SliderCase{5, 6, 0, 6, 3}})
    {
        auto& row = dynamic_cast<QloNumericSliderSetting&>(content.getRow(c.row));
        auto& slider = row.getSlider();
        EXPECT_EQ(slider.getValue(), c.initial) << row.getKey();
        EXPECT_EQ(slider.getMinimum(), c.minimum);
        EXPECT_EQ(slider.getMaximum(), c.maximum);
        // A synchronous notification makes the row write its key before setValue returns, so the
        // stored value can be checked straight away.
        slider.setValue(c.newValue, juce::sendNotificationSync);
        EXPECT_EQ(props.getDoubleValue(row.getKey()), c.newValue) << row.getKey();
    }
}

TEST_F(MainUiFixture, SettingsLayoutAndHiddenPickerGesture)
{
    logIn(false);
    auto& w = openWindow();
    w.setView(QloMainUIInterface::SettingsView);
    auto& settings = viewOf<SettingsView>(w);
    // Vertical stack: title at 27–45, divider at 77, viewport at 78–629 (551 px), divider at 629,
    // and bottom bar at 630–656.
    ASSERT_EQ(settings.getBounds(), juce::Rectangle<int>(0, 0, 414, 656));
    EXPECT_EQ(settings.getTitleRect(), juce::Rectangle<float>(0, 27, 414, 18));
    EXPECT_EQ(settings.getTopDivider(), juce::Rectangle<float>(0, 77, 414, 1));
    EXPECT_EQ(settings.getViewport().getBounds(), juce::Rectangle<int>(30, 78, 384, 551));
    EXPECT_EQ(settings.getBottomDivider(), juce::Rectangle<float>(0, 629, 414, 1));
    EXPECT_EQ(settings.getBottomBar(), juce::Rectangle<float>(0, 630, 414, 26));
    EXPECT_EQ(settings.getLogFolderLink().getBounds(), juce::Rectangle<int>(30, 636, 120, 14));
    EXPECT_EQ(settings.getVersionTextRect(), juce::Rectangle<int>(194, 636, 170, 14));
    // The content is 696 px tall, more than the viewport's 551, so the rows scroll.
    EXPECT_EQ(settings.getContent().getHeight(), 696);
    EXPECT_EQ(settings.getContent().getRow(0).getWidth(), 354);

    // The log link reveals the log file through the platform layer, with no file manager involved.
    settings.getLogFolderLink().onClick();
    ASSERT_EQ(platform.revealed.size(), 1);
    EXPECT_TRUE(platform.revealed[0].endsWith("TovralinLoopScout/Tovralin.log"));

    // A point inside the title rect, which spans y 27 to 45.
    const auto inTitle = juce::Point<float>(200.0f, 35.0f);
    settings.mouseDoubleClick(mouseEventOn(settings, inTitle, {}, 2));
    // Neither a plain double-click on the title nor a shift double-click below it opens anything.
    // After a 50 ms pump the view is still settings.
    settings.mouseDoubleClick(mouseEventOn(settings, {200.0f, 300.0f}, juce::ModifierKeys::shiftModifier, 2));
    pumpUntil([] { return false; }, 50);
    EXPECT_EQ(w.getCurrentViewId(), QloMainUIInterface::SettingsView);
    // An alt double-click on the title opens the colour-scheme picker.
    settings.mouseDoubleClick(mouseEventOn(settings, inTitle, juce::ModifierKeys::altModifier, 2));
    ASSERT_TRUE(waitForView(QloMainUIInterface::ColourSchemePicker));
}

TEST_F(MainUiFixture, SettingsVersionAreaOpensTheUpgradePageOnlyWhileMarked)
{
    logIn(false);
    auto& w = openWindow();
    w.setView(QloMainUIInterface::SettingsView);
    auto& settings = viewOf<SettingsView>(w);
    const auto onVersion = settings.getVersionHighlightRect().getCentre();
    // One highlight width to the left of the version area's centre.
    const auto beside = onVersion.translated(-settings.getVersionHighlightRect().getWidth(), 0.0f);

    // Until an upgrade is marked, a press on the version opens nothing. Once marked, only a press
    // inside the area opens the normalised update page.
    settings.mouseDown(mouseEventOn(settings, onVersion, {}, 1));
    EXPECT_TRUE(platform.opened.isEmpty()) << "no upgrade marked";

    settings.setUpgradeMarked(true);
    settings.mouseDown(mouseEventOn(settings, beside, {}, 1));
    EXPECT_TRUE(platform.opened.isEmpty()) << "outside the version area";
    settings.mouseDown(mouseEventOn(settings, onVersion, {}, 1));
    ASSERT_EQ(platform.opened.size(), 1);
    EXPECT_EQ(platform.opened[0], normaliseUpdateUrl(QloConstants::updatePageAddress));
}

// ---------------------------------------------------------------------------------------------
// Colour-scheme picker

TEST_F(MainUiFixture, PickerShowsStoredColoursAndRefusesNonHexText)
{
    // A stored "#00ff00" accent is shown as the eight-digit "FF00FF00". The first two editors show
    // FF361F44 and FF102832.
    logIn(false);
    context->settings.properties.setValue("colourAccent", "#00ff00");
    auto& w = openWindow();
    w.setView(QloMainUIInterface::ColourSchemePicker);
    auto& picker = viewOf<ColourSchemePicker>(w);
    EXPECT_EQ(picker.getEditor(0).getText(), "FF361F44");
    EXPECT_EQ(picker.getEditor(1).getText(), "FF102832");
    EXPECT_EQ(picker.getEditor(2).getText(), "FF00FF00");

    auto& editor = picker.getEditor(1);
    editor.setText("", false);
    // Non-hex characters are dropped and the text stops at eight digits: "12xz34ABcdEF99" leaves
    // 1,2,3,4,A,B,c,d, and the trailing "EF99" is cut off.
    editor.insertTextAtCaret("12xz34ABcdEF99");
    EXPECT_EQ(editor.getText(), "1234ABcd");

    EXPECT_EQ(picker.getBackButton().getBounds(), juce::Rectangle<int>(28, 27, 29, 28));
    // Server button 3 sits above button 0, 150 px higher.
    EXPECT_EQ(picker.getServerButton(3).getBounds(), juce::Rectangle<int>(108, 86, 197, 30));
    EXPECT_EQ(picker.getServerButton(0).getBounds(), juce::Rectangle<int>(108, 236, 197, 30));
    EXPECT_EQ(picker.getEditor(0).getBounds(), juce::Rectangle<int>(220, 316, 184, 60));
    EXPECT_EQ(picker.getApplyButton().getBounds(), juce::Rectangle<int>(108, 605, 197, 42));
}

TEST_F(MainUiFixture, PickerPreviewsThenAppliesAndAnEditReturnsToPreview)
{
    logIn(false);
    auto& w = openWindow();
    w.setView(QloMainUIInterface::ColourSchemePicker);
    auto& picker = viewOf<ColourSchemePicker>(w);
    auto& apply = picker.getApplyButton();

    // The first apply press only previews: the button goes to state 1 and the scheme manager
    // targets white, but nothing is stored.
    picker.getEditor(0).setText("FFFFFFFF", false);
    picker.buttonClicked(&apply);
    EXPECT_EQ(apply.getState(), 1);
    EXPECT_EQ(w.getSchemeManager().getTargetColours().bg1, juce::Colour(0xffffffff));
    EXPECT_EQ(context->settings.properties.getValue("colourBg1", "unset"), "unset");

    // An edit with a change notification takes the button back to state 0, so the next press
    // previews again rather than storing.
    picker.getEditor(2).setText("FF0070F0", true);
    EXPECT_TRUE(pumpUntil([&] { return apply.getState() == 0; }));
    picker.buttonClicked(&apply); // previews the edit
    EXPECT_EQ(apply.getState(), 1);
    EXPECT_EQ(context->settings.properties.getValue("colourBg1", "unset"), "unset");

    // A press on a previewed, unedited scheme stores both colours and returns the window to the
    // recording view.
    picker.buttonClicked(&apply);
    EXPECT_EQ(context->settings.properties.getValue("colourBg1"), "FFFFFFFF");
    EXPECT_EQ(context->settings.properties.getValue("colourAccent"), "FF0070F0");
    ASSERT_TRUE(waitForView(QloMainUIInterface::RecordingView));
}

TEST_F(MainUiFixture, PickerBackUndoesThePreview)
{
    logIn(false);
    auto& w = openWindow();
    w.setView(QloMainUIInterface::ColourSchemePicker);
    auto& picker = viewOf<ColourSchemePicker>(w);
    // A preview followed by Back. The wait lasts until the transition has finished, no target is
    // queued, and the window is on the recording view.
    picker.getEditor(0).setText("FF000000", false);
    picker.buttonClicked(&picker.getApplyButton());
    picker.buttonClicked(&picker.getBackButton());
    // The queued target is the stored colours again.
    ASSERT_TRUE(pumpUntil(
        [&]
        {
            return w.getSchemeManager().getProgress() >= 1.0f && !w.getSchemeManager().hasPendingTarget() &&
                   w.getCurrentViewId() == QloMainUIInterface::RecordingView;
        },
        8000));
    // The current background is the stored colour again, and nothing was written for it.
    EXPECT_EQ(w.getSchemeManager().getCurrentColours().bg1, QloSettings::parseColour("FF361F44"));
    EXPECT_EQ(context->settings.properties.getValue("colourBg1", "unset"), "unset");
}

TEST_F(MainUiFixture, ServerSwitchLogsOutBeforeTheEnvironmentChanges)
{
    logIn(false);
    context->credentialCache.store({"refresh-token", "someone@example.com"});
    // The button of the current environment is disabled. Here button i selects environment i + 1:
    // with environment 4, button 3 is off, and button 1 selects environment 2.
    context->settings.setEnvironment(4);
    auto& w = openWindow();
    w.setView(QloMainUIInterface::ColourSchemePicker);
    auto& picker = viewOf<ColourSchemePicker>(w);
    EXPECT_FALSE(picker.getServerButton(3).isEnabled());
    EXPECT_TRUE(picker.getServerButton(1).isEnabled());

    // The switch logs out, clears the cached refresh token, stores environment 2 with the
    // "staging" override, and sends the window to the login form.
    picker.buttonClicked(&picker.getServerButton(1));
    EXPECT_FALSE(context->userControl.isLoggedIn());
    EXPECT_TRUE(context->credentialCache.getCredentials().refreshToken.isEmpty());
    EXPECT_EQ(context->settings.getEnvironment(), 2);
    EXPECT_EQ(context->settings.properties.getValue("platformOverride"), "staging");
    EXPECT_FALSE(picker.getServerButton(1).isEnabled());
    EXPECT_TRUE(picker.getServerButton(3).isEnabled());
    ASSERT_TRUE(waitForView(QloMainUIInterface::QloLoginView));

    // A newly built picker reads the new environment and keeps its button disabled.
    w.setView(QloMainUIInterface::ColourSchemePicker);
    EXPECT_FALSE(viewOf<ColourSchemePicker>(w).getServerButton(1).isEnabled());
}

TEST_F(MainUiFixture, LoginViewLeavesForRecordingFromItsOwnTimerWithoutTouchingItselfAfterwards)
{
    logIn(false);
    auto& w = openWindow();
    w.setView(QloMainUIInterface::QloLoginView);
    // SafePointer turns null when the view is deleted, which shows that the timer callback removed
    // its own view.
    juce::Component::SafePointer<juce::Component> login(w.getView());
    // While logged in, the login view's own timer switches to the recording view. That switch
    // deletes the view inside this call, so the callback must not use its members after the
    // switch.
    dynamic_cast<QloLoginView&>(*w.getView()).timerCallback(); // deletes the view
    EXPECT_EQ(login.getComponent(), nullptr);
    EXPECT_EQ(w.getCurrentViewId(), QloMainUIInterface::RecordingView);
    // The panel change is logged as view id 9 to view id 1.
    EXPECT_TRUE(log.contains("UI Panel change - old:9 new:1"));
}
