// The banner: one at a time, exact duplicates dropped, the button rules, the countdown and fade,
// and where its action button leads.
#include "MainUiTestSupport.h"

#include "QloNotification.h"

#include <thread>

using namespace tls::mainuitest;

TEST_F(MainUiFixture, BurstFromManyThreadsShowsOneAtATimeInOrderWithoutDuplicates)
{
    logIn(false);
    auto& w = openWindow();

    // Four threads post the same ten records (each thread in order): ten distinct banners.
    std::vector<std::thread> senders;
    // Four threads post the same ten records through the bridge, 40 posts in all; records equal to
    // the shown or a queued one are dropped, leaving one shown and nine waiting.
    for (int t = 0; t < 4; ++t)
        senders.emplace_back(
            [this]
            {
                for (int i = 0; i < 10; ++i)
                    context->uiAccess.postNotification({"Notice " + juce::String(i), 0, {}, {}});
            });
    for (auto& s : senders)
        s.join();

    // The posts reach the window on the message thread, so the test pumps until one banner shows
    // and nine wait.
    ASSERT_TRUE(pumpUntil([&] { return w.getBanner() != nullptr && w.getNotificationQueue().size() == 9; }));
    juce::StringArray seen{w.getBanner()->getData().message};
    for (const auto& queued : w.getNotificationQueue())
        seen.add(queued.message);
    // Sorted because the threads interleave; only the set of ten messages is fixed here.
    seen.sort(true);
    juce::StringArray expected;
    for (int i = 0; i < 10; ++i)
        expected.add("Notice " + juce::String(i));
    EXPECT_EQ(seen, expected);

    // Each one is shown alone, in the order they were queued, until all are gone.
    juce::StringArray order;
    while (w.getBanner() != nullptr)
    {
        order.add(w.getBanner()->getData().message);
        // dismissBanner starts the fade and timerCallback advances it by hand; the inner loop ends
        // when the next record replaces the shown one or after 14 ticks.
        w.dismissBanner();
        for (int tick = 0; tick < 14 && w.getBanner() != nullptr &&
                           w.getBanner()->getData().message == order.strings.getLast();
             ++tick)
            w.timerCallback();
    }
    // Each of the ten shows exactly once, since no duplicate survived the burst.
    EXPECT_EQ(order.size(), 10);
    EXPECT_EQ(order[0], "Notice 0"); // the first thread's first record arrives first of all
}

TEST_F(MainUiFixture, DuplicatesOfTheShownOrAQueuedRecordAreDroppedAndShowAgainLater)
{
    logIn(false);
    auto& w = openWindow();
    // bOtherCase differs from b only in the message's letter case.
    const QloNotificationData a{"Login failed", 0, {}, {}};
    const QloNotificationData b{"Saved", 1, "Open", "cart"};
    const QloNotificationData bOtherCase{"saved", 1, "Open", "cart"};
    // The first a shows and the first b queues; the second a and the second b match the shown and
    // the queued record and are dropped; bOtherCase queues, since the match is case-sensitive; the
    // last a is dropped as it is still shown.
    for (const auto& n : {a, a, b, b, bOtherCase, a})
        w.showNotification(n);
    EXPECT_EQ(w.getBanner()->getData(), a);
    ASSERT_EQ(w.getNotificationQueue().size(), 2u);
    EXPECT_EQ(w.getNotificationQueue()[0], b);
    EXPECT_EQ(w.getNotificationQueue()[1], bOtherCase);

    // Three dismiss-and-fade rounds clear a, b and bOtherCase in turn.
    for (int round = 0; round < 3; ++round)
    {
        w.dismissBanner();
        for (int tick = 0; tick < 14; ++tick)
            w.timerCallback();
    }
    EXPECT_EQ(w.getBanner(), nullptr);
    // With a neither shown nor queued, the same record is accepted again.
    w.showNotification(a);
    ASSERT_NE(w.getBanner(), nullptr);
    EXPECT_EQ(w.getBanner()->getData(), a);
}

TEST_F(MainUiFixture, BannersWaitingBehindTheShownOneAppearInTheNextWindow)
{
    logIn(false);
    const QloNotificationData shown{"Copied", 1, {}, {}};
    const QloNotificationData error{"Purchase failed. Card declined", 0, {}, {}};
    const QloNotificationData offer{"Free account required", 1, "Sign Up", "register"};
    const QloNotificationData later{"Posted while closed", 1, {}, {}};
    {
        auto& w = openWindow();
        // The first post shows at once and the other two wait; all arrive through the message
        // loop.
        for (const auto& n : {shown, error, offer})
            context->uiAccess.postNotification(n);
        ASSERT_TRUE(pumpUntil([&] { return w.getNotificationQueue().size() == 2; }));
        ASSERT_EQ(w.getBanner()->getData(), shown);
    }
    // The host closes the editor before the user has seen the two waiting banners.
    window.reset();
    // A record posted while no window is open is kept and lands after the two left waiting.
    context->uiAccess.postNotification(later);

    auto& w = openWindow();
    ASSERT_TRUE(pumpUntil([&] { return w.getBanner() != nullptr; }));
    // The new window starts with the first waiting record; the one already shown is not shown
    // again.
    EXPECT_EQ(w.getBanner()->getData(), error);
    juce::StringArray order{w.getBanner()->getData().message};
    for (const auto& queued : w.getNotificationQueue())
        order.add(queued.message);
    EXPECT_EQ(order, juce::StringArray(error.message, offer.message, later.message));
    ASSERT_EQ(w.getNotificationQueue().size(), 2u);
    EXPECT_EQ(w.getNotificationQueue()[0], offer);
}

TEST_F(MainUiFixture, ButtonRulesFollowKindAndButtonText)
{
    logIn(false);
    auto& w = openWindow();
    struct Case
    {
        // action and dismiss say which buttons are visible; counting says whether the countdown
        // timer runs, starting at 10 rather than 1.
        QloNotificationData data;
        bool action, dismiss, counting;
    };
    // Kind 0 always gets a DISMISS button; button text adds the action button, labelled in
    // capitals; only kind 1 without text counts down and shows no buttons.
    const Case cases[] = {
        {{"Error", 0, {}, {}}, false, true, false},
        {{"Offer", 1, "sign up", "register"}, true, true, false},
        {{"Error with link", 0, "Help", "help"}, true, true, false},
        {{"Info", 1, {}, {}}, false, false, true},
    };
    for (const auto& c : cases)
    {
        SCOPED_TRACE(c.data.message);
        w.showNotification(c.data);
        auto* banner = w.getBanner();
        ASSERT_NE(banner, nullptr);
        EXPECT_EQ(banner->getName(), "Qlo Notification Header");
        EXPECT_EQ(banner->getBounds(), juce::Rectangle<int>(0, 0, 414, 70));
        EXPECT_EQ(banner->getActionButton().isVisible(), c.action);
        EXPECT_EQ(banner->getDismissButton().isVisible(), c.dismiss);
        EXPECT_EQ(w.isTimerRunning(), c.counting);
        EXPECT_FLOAT_EQ(w.getBannerCountdown(), c.counting ? 10.0f : 1.0f);
        if (c.action)
        {
            EXPECT_EQ(banner->getActionButton().getLabel(), c.data.buttonText.toUpperCase());
            // With an action button the text keeps a 15-high line at y 12, the action button sits
            // at (75, 42) and DISMISS 10 pixels to its right.
            EXPECT_EQ(banner->getTextArea(), juce::Rectangle<int>(75, 12, 334, 15));
            EXPECT_EQ(banner->getActionButton().getX(), 75);
            EXPECT_EQ(banner->getActionButton().getY(), 42);
            EXPECT_EQ(banner->getDismissButton().getX(), banner->getActionButton().getRight() + 10);
        }
        else if (!c.dismiss)
        {
            // Without any button the text takes the 60-high area from y 5.
            EXPECT_EQ(banner->getTextArea(), juce::Rectangle<int>(75, 5, 334, 60));
        }

        // A click on the banner fades it only when it has no "DISMISS" button.
        juce::MouseEvent click(juce::Desktop::getInstance().getMainMouseSource(), {}, {},
                               juce::MouseInputSource::invalidPressure, 0.0f, 0.0f, 0.0f, 0.0f, banner,
                               banner, juce::Time::getCurrentTime(), {}, juce::Time::getCurrentTime(), 1,
                               false);
        // Stopping the timer first lets the click alone decide whether it runs; a banner without
        // DISMISS restarts it with the countdown at or below 1.
        w.stopTimer();
        banner->mouseDown(click);
        EXPECT_EQ(w.isTimerRunning(), !c.dismiss);
        if (!c.dismiss)
            EXPECT_LE(w.getBannerCountdown(), 1.0f);

        w.dismissBanner();
        // The loop stops at 14 ticks or as soon as the fade that dismissBanner started removes the
        // banner, so each row ends with none.
        for (int tick = 0; tick < 14 && w.getBanner() != nullptr; ++tick)
            w.timerCallback();
        ASSERT_EQ(w.getBanner(), nullptr);
    }
}

TEST_F(MainUiFixture, BannerWithoutButtonsStaysOpaqueThenFadesAndGoes)
{
    logIn(false);
    auto& w = openWindow();
    w.showNotification({"Copied", 1, {}, {}});
    auto* banner = w.getBanner();
    // With timerCallback driven by hand, 107 ticks leave a banner without buttons fully opaque,
    // and the next 6 bring it into the fade.
    for (int tick = 0; tick < 107; ++tick)
        w.timerCallback();
    EXPECT_EQ(w.getBanner(), banner);
    EXPECT_FLOAT_EQ(banner->getAlpha(), 1.0f);
    for (int tick = 0; tick < 6; ++tick)
        w.timerCallback();
    ASSERT_EQ(w.getBanner(), banner);
    EXPECT_GT(banner->getAlpha(), 0.0f);
    EXPECT_LT(banner->getAlpha(), 1.0f);
    int more = 0;
    // The fade takes at least six more ticks, the timer stops once the banner is gone, and the cap
    // of 10 ends the loop if the banner never goes.
    while (w.getBanner() != nullptr && more < 10)
    {
        w.timerCallback();
        ++more;
    }
    EXPECT_EQ(w.getBanner(), nullptr);
    EXPECT_GE(more, 6);
    EXPECT_FALSE(w.isTimerRunning());
}

TEST_F(MainUiFixture, BannerHidesByItselfOnTheMessageLoop)
{
    logIn(false);
    auto& w = openWindow();
    context->uiAccess.postNotification({"Gone soon", 1, {}, {}});
    ASSERT_TRUE(pumpUntil([&] { return w.getBanner() != nullptr; }));
    const auto shownAt = juce::Time::getMillisecondCounter();
    // Here the real timer runs, so the banner goes by itself; 10 s bounds the wait.
    ASSERT_TRUE(pumpUntil([&] { return w.getBanner() == nullptr; }, 10000));
    // About 4.9 s of 41 ms ticks; a loaded machine only makes it later.
    EXPECT_GE(juce::Time::getMillisecondCounter() - shownAt, 4000u);
}

TEST_F(MainUiFixture, ActionAddressesOpenAsGivenOnlyForHttp)
{
    // The expected addresses are built on the web base of environment 4.
    context->settings.setEnvironment(4);
    const auto webBase = context->settings.getWebUrl("");
    struct Case
    {
        juce::String actionUrl, expected;
    };
    // Only an address beginning with http or https, in any letter case, opens as given; a relative
    // path or any other scheme is appended to the web base.
    const Case cases[] = {
        {"register", webBase + "register"},
        {"https://example.com/Page", "https://example.com/Page"},
        {"HTTP://example.com/x", "HTTP://example.com/x"},
        {"javascript:alert(1)", webBase + "javascript:alert(1)"},
        {"file:///etc/passwd", webBase + "file:///etc/passwd"},
    };
    for (const auto& c : cases)
        EXPECT_EQ(QloNotification::resolveActionUrl(c.actionUrl, context->settings), c.expected)
            << c.actionUrl;

    logIn(false);
    auto& w = openWindow();
    w.showNotification({"Offer", 1, "Sign Up", "register?ref=OFFER-SECRET"});
    // A click opens the resolved address through the platform, recorded after the pump, and leaves
    // the banner in place.
    w.getBanner()->getActionButton().triggerClick();
    pumpUntil([&] { return platform.opened.size() == 1; }, 1000);
    ASSERT_EQ(platform.opened.size(), 1);
    EXPECT_EQ(platform.opened[0], webBase + "register?ref=OFFER-SECRET");
    EXPECT_NE(w.getBanner(), nullptr); // the banner stays

    // The log shows the address without its query, where a link may carry a credential.
    platform.browserAccepts = false;
    // When the browser refuses, openActionUrl logs the failure with the address cut before its
    // query.
    w.getBanner()->openActionUrl();
    EXPECT_TRUE(log.contains("Could not open Notification actionUrl: " + webBase + "register"));
    EXPECT_FALSE(log.contains("OFFER-SECRET"));
}
