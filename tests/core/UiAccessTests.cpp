/*
 * Tests the bridge that carries notifications, view switches, logouts and colour transitions from
 * any thread to the main window, and also tests the SVG and font helpers. RecordingMainUI stands
 * in for the window: it logs every call and latches a flag if any call arrives off the message
 * thread. Notifications posted with no window attached are held and delivered in posting order
 * once a window is attached. View switches and logouts need a window at the moment they run, and
 * nothing posted runs after the bridge is destroyed.
 */
#include "QloSettings.h"
#include "QloUiAccess.h"
#include "QloUiUtilities.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

#include <thread>

using tls::test::pumpUntil;

namespace
{
// Records what reaches the main-window interface, and checks it arrives on the message thread.
struct RecordingMainUI : QloMainUIInterface
{
    void showNotification(QloNotificationData notification) override
    {
        // Latches: once any call arrives off the message thread the flag stays true, so a single
        // stray delivery among hundreds still fails the test.
        offThread = offThread || !juce::MessageManager::getInstance()->isThisTheMessageThread();
        shown.push_back(std::move(notification));
    }
    // Views as numbers: the ordering test below tags switches with numbers beyond the views.
    void setView(ViewId view) override
    {
        offThread = offThread || !juce::MessageManager::getInstance()->isThisTheMessageThread();
        const int viewId = static_cast<int>(view);
        // Only a real change shifts current into previous, so repeating the same view leaves
        // getPreviousViewId unchanged.
        if (viewId != current)
        {
            previous = current;
            current = viewId;
        }
        views.push_back(viewId);
    }
    ViewId getPreviousViewId() const override { return static_cast<ViewId>(previous); }
    void transitionToSettingsColours() override { ++settingsTransitions; }
    void transitionToColours(const QloSchemeColours& colours) override { lastColours = colours.accent; }

    std::vector<QloNotificationData> shown;
    std::vector<int> views;
    int current = 0, previous = 0, settingsTransitions = 0;
    juce::Colour lastColours;
    bool offThread = false;
};

QloNotificationData note(const juce::String& text)
{
    // Only the text varies between notes; the other three fields are fixed, so the text alone
    // tells notifications apart.
    return {text, 1, {}, {}};
}

void settle()
{
    // The condition never holds, so this pumps the message loop for the whole timeout of 30,
    // giving queued callbacks a chance to run before the test checks that nothing arrived.
    pumpUntil([] { return false; }, 30);
}
} // namespace

TEST(QloNotificationData, EqualOnlyWhenAllFourFieldsMatchExactly)
{
    const QloNotificationData base{"Could not load favourites", 1, "", ""};
    EXPECT_EQ(base, (QloNotificationData{"Could not load favourites", 1, "", ""}));
    // Only the case of the first letter differs, so message comparison must be case-sensitive.
    EXPECT_NE(base, (QloNotificationData{"could not load favourites", 1, "", ""}));
    EXPECT_NE(base, (QloNotificationData{"Could not load favourites", 0, "", ""}));
    EXPECT_NE(base, (QloNotificationData{"Could not load favourites", 1, "Retry", ""}));
    EXPECT_NE(base, (QloNotificationData{"Could not load favourites", 1, "", "cart"}));
}

TEST(QloUiAccess, NotificationsFromManyThreadsWaitForAWindowAndArriveInPostingOrder)
{
    QloUiAccess access;
    constexpr int numThreads = 6, perThread = 40;
    std::vector<std::thread> posters;
    for (int t = 0; t < numThreads; ++t)
        posters.emplace_back(
            [&access, t]
            {
                for (int i = 0; i < perThread; ++i)
                    access.postNotification(note(juce::String(t) + ":" + juce::String(i)));
            });
    for (auto& poster : posters)
        poster.join();
    settle(); // no window: nothing is delivered, nothing is lost

    RecordingMainUI window;
    access.setMainUI(&window);
    // All 240 posts (6 threads by 40) must have been kept while no window was attached.
    ASSERT_TRUE(pumpUntil([&] { return window.shown.size() == numThreads * perThread; }));

    std::vector<int> next(numThreads, 0);
    for (const auto& shown : window.shown)
    {
        const int t = shown.message.upToFirstOccurrenceOf(":", false, false).getIntValue();
        const int i = shown.message.fromFirstOccurrenceOf(":", false, false).getIntValue();
        // Threads interleave freely, but each thread's indices must arrive as 0, 1, 2 and so on.
        // For example, a "2:5" must be the sixth message seen from thread 2.
        EXPECT_EQ(i, next[static_cast<size_t>(t)]++) << "out of order from thread " << t;
    }
    EXPECT_FALSE(window.offThread);
    access.setMainUI(nullptr);
}

TEST(QloUiAccess, PostsWhileAttachedArriveAndOthersWaitForTheNextWindow)
{
    QloUiAccess access;
    RecordingMainUI first;
    access.setMainUI(&first);
    // Posting from another thread while a window is attached reaches that window without needing a
    // reattach.
    std::thread([&] { access.postNotification(note("live")); }).join();
    ASSERT_TRUE(pumpUntil([&] { return first.shown.size() == 1; }));

    access.setMainUI(nullptr);
    std::thread(
        [&]
        {
            for (auto text : {"one", "two", "three"})
                access.postNotification(note(text));
        })
        .join();
    settle();
    // Posts made after detaching must not reach the old window, even though it is still alive.
    EXPECT_EQ(first.shown.size(), 1u);

    RecordingMainUI second;
    access.setMainUI(&second);
    ASSERT_TRUE(pumpUntil([&] { return second.shown.size() == 3; }));
    EXPECT_EQ(second.shown[0].message, "one");
    EXPECT_EQ(second.shown[2].message, "three");
    access.setMainUI(nullptr);
}

TEST(QloUiAccess, ViewSwitchesFromManyThreadsArriveOnTheMessageThreadInOrder)
{
    QloUiAccess access;
    RecordingMainUI window;
    access.setMainUI(&window);

    constexpr int numThreads = 4, perThread = 25;
    std::vector<std::thread> workers;
    for (int t = 0; t < numThreads; ++t)
        workers.emplace_back(
            [&access, t]
            {
                for (int i = 0; i < perThread; ++i)
                    access.showView(static_cast<QloMainUIInterface::ViewId>(100 * (t + 1) + i), true);
            });
    for (auto& worker : workers)
        worker.join();
    ASSERT_TRUE(pumpUntil([&] { return window.views.size() == numThreads * perThread; }));

    std::vector<int> last(numThreads, -1);
    for (int view : window.views)
    {
        // Decodes the tag. For example, 203 gives t = 2 - 1 = 1 and i = 3. Each thread's i must
        // strictly increase.
        const int t = view / 100 - 1, i = view % 100;
        EXPECT_GT(i, last[static_cast<size_t>(t)]);
        last[static_cast<size_t>(t)] = i;
    }
    EXPECT_FALSE(window.offThread);
    access.setMainUI(nullptr);
}

TEST(QloUiAccess, ViewSwitchesAndLogoutNeedAWindowWhenTheyRun)
{
    QloUiAccess access;
    // With no window attached, the previous view is noView.
    EXPECT_EQ(access.getPreviousViewId(), QloMainUIInterface::noView);

    // With no window, a logout does nothing, now or later.
    access.userLoggedOut();
    RecordingMainUI window;
    access.setMainUI(&window);
    settle();
    EXPECT_TRUE(window.views.empty());

    // A switch posted just before the editor closes is dropped.
    access.showView(QloMainUIInterface::MatchesResultsView, true);
    // Detaching before the loop is pumped drops the queued switch, even though the same window is
    // attached again later.
    access.setMainUI(nullptr);
    settle();
    EXPECT_TRUE(window.views.empty());

    // With a window, a logout leads to the login view on the message thread.
    access.setMainUI(&window);
    access.showView(QloMainUIInterface::MatchesResultsView, false);
    access.userLoggedOut();
    // Passing false reaches the window at once, with no pumping; the logout's view arrives only
    // after the loop is pumped.
    EXPECT_EQ(window.views, std::vector<int>{3}); // MatchesResultsView
    ASSERT_TRUE(pumpUntil([&] { return window.views.size() == 2; }));
    EXPECT_EQ(window.views.back(), static_cast<int>(QloMainUIInterface::QloLoginView));
    // MatchesResultsView was current when the login view came in, so RecordingMainUI moved it into
    // previous.
    EXPECT_EQ(access.getPreviousViewId(), QloMainUIInterface::MatchesResultsView);

    // Colour transitions go to the attached window only.
    access.transitionToSettingsColours();
    access.transitionToColours({juce::Colours::black, juce::Colours::black, juce::Colours::red});
    EXPECT_EQ(window.settingsTransitions, 1);
    // Only the third colour, stored as accent, is recorded, so red here shows the accent reached
    // the window.
    EXPECT_EQ(window.lastColours, juce::Colours::red);
    access.setMainUI(nullptr);
    access.transitionToSettingsColours();
    // After detaching, the count stays at 1, so the transition went nowhere.
    EXPECT_EQ(window.settingsTransitions, 1);
}

TEST(QloUiAccess, NothingPostedRunsAfterTheBridgeIsGone)
{
    RecordingMainUI window;
    {
        QloUiAccess access;
        access.setMainUI(&window);
        access.showView(QloMainUIInterface::MatchIssueView, true);
        access.userLoggedOut();
        access.postNotification(note("late"));
    }
    settle();
    // Destroying the bridge must cancel its queued switch, logout and notification, even though
    // the window outlives it.
    EXPECT_TRUE(window.views.empty());
    EXPECT_TRUE(window.shown.empty());
}

TEST(QloUiUtilities, SvgIconsAndDrawables)
{
    const char* square = R"(<svg xmlns="http://www.w3.org/2000/svg" viewBox="0 0 10 20">)"
                         R"(<rect x="0" y="0" width="10" height="20" fill="#ff0000"/></svg>)";
    const auto icon = renderSvgIcon(square);
    EXPECT_EQ(icon.getWidth(), 48);
    EXPECT_EQ(icon.getHeight(), 48);
    // 10 x 20 scaled to fit and centred: 24 wide in the middle, transparent at the sides.
    EXPECT_EQ(icon.getPixelAt(24, 24).getRed(), 255);
    EXPECT_EQ(icon.getPixelAt(24, 24).getAlpha(), 255);
    EXPECT_EQ(icon.getPixelAt(4, 24).getAlpha(), 0);
    EXPECT_EQ(icon.getPixelAt(44, 24).getAlpha(), 0);

    EXPECT_NE(drawableFromSvg(square), nullptr);
    // A null pointer, a non-SVG root element and malformed text all give nullptr rather than an
    // empty drawable.
    EXPECT_EQ(drawableFromSvg(nullptr), nullptr);
    EXPECT_EQ(drawableFromSvg("<html><body/></html>"), nullptr);
    EXPECT_EQ(drawableFromSvg("not xml at all <"), nullptr);
    // A failed render still yields an image, left transparent at its centre.
    EXPECT_EQ(renderSvgIcon("not xml").getPixelAt(24, 24).getAlpha(), 0);
}

TEST(QloUiUtilities, UiFontUsesThePluginTypeface)
{
    const auto font = makeUiFont(17.0f, juce::Font::bold | juce::Font::italic);
    // The family name must match this exact string, not a system fallback.
    EXPECT_EQ(font.getTypefaceName(), "FIXED_PJSR");
    EXPECT_FLOAT_EQ(font.getHeight(), 17.0f);
    EXPECT_TRUE(font.isBold());
    EXPECT_TRUE(font.isItalic());
    EXPECT_FALSE(font.isUnderlined());
}
