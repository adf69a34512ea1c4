// The user menu as a real popup menu (shown inside the main window, its parent component): needs
// a display (run under xvfb-run), skips itself without one.
#include "MainUiTestSupport.h"

using namespace tls::mainuitest;

namespace
{
bool haveDisplay()
{
    if (juce::SystemStats::getEnvironmentVariable("DISPLAY", {}).isEmpty())
        return false;
    return juce::Desktop::getInstance().getDisplays().getPrimaryDisplay() != nullptr;
}
} // namespace

TEST_F(MainUiFixture, DisplayUserMenuPopsUpAndDismissingChangesNothing)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display";
    logIn(false);
    auto& w = openWindow();
    w.setVisible(true);

    const int childrenBefore = w.getNumChildComponents();
    w.getUserButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return w.getUserButton().getLastMenu() != nullptr; }));
    EXPECT_EQ(w.getUserButton().getLastMenu()->getNumItems(), 5);
    // The popup is a child of the main window (its parent component).
    ASSERT_TRUE(pumpUntil([&] { return w.getNumChildComponents() == childrenBefore + 1; }));

    juce::PopupMenu::dismissAllActiveMenus();
    ASSERT_TRUE(pumpUntil([&] { return w.getNumChildComponents() == childrenBefore; }));
    pumpUntil([] { return false; }, 200);
    EXPECT_EQ(w.getCurrentViewId(), QloMainUIInterface::RecordingView);
    EXPECT_TRUE(context->userControl.isLoggedIn());
}

TEST_F(MainUiFixture, DisplayClosingTheWindowWithAnOpenMenuIsSafe)
{
    if (!haveDisplay())
        GTEST_SKIP() << "no display";
    logIn(true);
    auto& w = openWindow();
    w.setVisible(true);
    w.getUserButton().triggerClick();
    ASSERT_TRUE(pumpUntil([&] { return w.getUserButton().getLastMenu() != nullptr; }));
    EXPECT_EQ(w.getUserButton().getLastMenu()->getNumItems(), 2);
    pumpUntil([] { return false; }, 100);
    window.reset(); // closes every popup first
    pumpUntil([] { return false; }, 100);
    EXPECT_EQ(context->uiAccess.getMainUI(), nullptr);
}
