/*
 * Tests QloEditor against its 414x736 design size, checking the aspect-ratio constrainer, the
 * uniform top-left scaling of the main UI and the static fittedSize helper. It also tests the
 * context.uiAccess bridge that attaches the main window, queues banners and switches views, and
 * QloPluginCoreAccess driving the real recorder and matcher states. Each test builds its own
 * processor or context, so no state carries over between tests.
 */
#include "QloEditor.h"
#include "QloPluginContext.h"
#include "QloProcessor.h"
#include "TestHelpers.h"

#include <gtest/gtest.h>

using tls::test::CapturingLogger;
using tls::test::pumpUntil;

namespace
{
// Reads the transform's x scale; the tests treat it as the one uniform scale factor.
float mainUIScale(QloEditor& editor)
{
    return editor.getMainUI().getTransform().mat00;
}
} // namespace

TEST(QloEditor, OpensAtTheDesignSizeWithTheMainWindowUnscaled)
{
    QloProcessor processor;
    QloEditor editor(processor, processor.getContext());
    EXPECT_EQ(editor.getWidth(), 414);
    EXPECT_EQ(editor.getHeight(), 736);
    EXPECT_EQ(editor.getMainUI().getBounds(), juce::Rectangle<int>(0, 0, 414, 736));
    EXPECT_FLOAT_EQ(mainUIScale(editor), 1.0f);
    EXPECT_TRUE(editor.getMainUI().isVisible());
    // Two children: the main UI, and a 16x16 component pinned to the bottom-right corner.
    EXPECT_EQ(editor.getNumChildComponents(), 2);
    EXPECT_EQ(editor.getChildComponent(1)->getBounds(), juce::Rectangle<int>(398, 720, 16, 16));
}

TEST(QloEditor, ResizingKeepsTheAspectRatioWithinHalfAndTwiceTheDesignSize)
{
    QloProcessor processor;
    QloEditor editor(processor, processor.getContext());
    auto& constrainer = editor.getSizeConstrainer();
    // 414 / 736 = 0.5625, width over height.
    EXPECT_DOUBLE_EQ(constrainer.getFixedAspectRatio(), 0.5625);

    struct Case
    {
        juce::Rectangle<int> requested;
        int expectedWidth, expectedHeight;
    };
    // Dragging the corner: the height follows the width along the design's ratio.
    const Case cases[] = {
        {{0, 0, 621, 900}, 621, 1104}, {{0, 0, 100, 100}, 207, 368},   {{0, 0, 5000, 5000}, 828, 1472},
        {{0, 0, 414, 10}, 414, 736},   {{0, 0, 828, 1472}, 828, 1472}, {{0, 0, 360, 100}, 360, 640},
    };
    // The height follows the width: 621 gives 621 / 0.5625 = 1104. Requests of 100 and 5000 are
    // clamped to half (207x368) and twice (828x1472) the design size; 360 is above the minimum and
    // gives 640.
    for (const auto& c : cases)
    {
        auto bounds = c.requested;
        // The flags say only the bottom and right edges are stretched, as when dragging the
        // corner.
        constrainer.checkBounds(bounds, editor.getBounds(), {}, false, false, true, true);
        EXPECT_EQ(bounds.getWidth(), c.expectedWidth) << c.requested.toString();
        EXPECT_EQ(bounds.getHeight(), c.expectedHeight) << c.requested.toString();
    }
}

TEST(QloEditor, ScalesTheMainWindowUniformlyFromTheTopLeft)
{
    QloProcessor processor;
    QloEditor editor(processor, processor.getContext());
    // The 414x1000 case shows that extra height alone does not raise the scale above 1.
    const std::tuple<int, int, float> sizes[] = {
        {828, 1472, 2.0f}, {621, 1104, 1.5f}, {207, 368, 0.5f}, {414, 1000, 1.0f}};
    for (const auto& [w, h, scale] : sizes)
    {
        editor.setSize(w, h);
        EXPECT_FLOAT_EQ(mainUIScale(editor), scale) << w << "x" << h;
        EXPECT_FLOAT_EQ(editor.getMainUI().getTransform().getTranslationX(), 0.0f);
        // The corner component follows the bottom-right edge at every size.
        EXPECT_EQ(editor.getChildComponent(1)->getBounds(), juce::Rectangle<int>(w - 16, h - 16, 16, 16));
    }
}

TEST(QloEditor, FitsOntoTheScreenOnlyWhenItsBottomIsCutOff)
{
    // Top at 400, user area ending at 1040: 640 of 736 design pixels fit.
    EXPECT_EQ(QloEditor::fittedSize({0, 400, 414, 736}, {0, 0, 1920, 1040}, 736.0f),
              juce::Point<int>(360, 640));
    // Already fits.
    EXPECT_FALSE(QloEditor::fittedSize({0, 100, 414, 736}, {0, 0, 1920, 1040}, 736.0f).has_value());
    // Never below half the design size, even when the top is off the user area.
    EXPECT_EQ(QloEditor::fittedSize({0, 1000, 414, 736}, {0, 0, 1920, 1040}, 736.0f),
              juce::Point<int>(207, 368));
    // Even with the top below the user area entirely, the result clamps at half size. For
    // comparison, the first case scales 414 by 640/736, giving 360.
    EXPECT_EQ(QloEditor::fittedSize({0, 1200, 414, 736}, {0, 0, 1920, 1040}, 736.0f),
              juce::Point<int>(207, 368));
    // A host scale of 2 doubles the design area on screen: 1000 of 1472 pixels fit.
    EXPECT_EQ(QloEditor::fittedSize({0, 0, 828, 1472}, {0, 0, 1920, 1000}, 1472.0f),
              juce::Point<int>(281, 500));
}

TEST(QloEditor, MainWindowAttachesToTheBridgeAndDropsDuplicateBanners)
{
    QloProcessor processor; // installs the shared log first
    CapturingLogger logger;
    auto& context = processor.getContext();
    // Posted before any editor exists; it must appear once the window attaches.
    context.uiAccess.postNotification({"waiting before the editor", 1, {}, {}});
    {
        QloEditor editor(processor, context);
        auto* window = dynamic_cast<QloMainUI*>(context.uiAccess.getMainUI());
        ASSERT_NE(window, nullptr);
        ASSERT_EQ(window, &editor.getMainUI());
        ASSERT_TRUE(pumpUntil([&] { return window->getBanner() != nullptr; }));
        EXPECT_EQ(window->getBanner()->getData().message, "waiting before the editor");

        const QloNotificationData error{"Login failed", 0, {}, {}};
        const QloNotificationData info{"Saved", 1, "Open", "cart"};
        // Later copies of the queued error and info are dropped, not just adjacent ones. "saved"
        // differs in case, so it is kept. Re-posting the banner currently shown is dropped as
        // well, leaving 3 queued.
        for (const auto& n :
             {error, error, info, error, info, QloNotificationData{"saved", 1, "Open", "cart"}})
            context.uiAccess.postNotification(n);
        context.uiAccess.postNotification({"waiting before the editor", 1, {}, {}}); // equal to the one shown
        ASSERT_TRUE(pumpUntil([&] { return window->getNotificationQueue().size() == 3; }));
        // Pumps a little longer to confirm that nothing more is queued late.
        pumpUntil([] { return false; }, 30);
        EXPECT_EQ(window->getNotificationQueue().size(), 3u);

        std::vector<QloNotificationData> shown;
        for (int i = 0; i < 3; ++i)
        {
            const auto current = window->getBanner()->getData();
            // Dismissing brings up the next queued banner; the wait ends when the banner's data
            // changes.
            window->dismissBanner();
            ASSERT_TRUE(pumpUntil(
                [&]
                { return window->getBanner() != nullptr && !(window->getBanner()->getData() == current); }));
            shown.push_back(window->getBanner()->getData());
        }
        EXPECT_EQ(shown[0], error);
        EXPECT_EQ(shown[1], info);
        EXPECT_EQ(shown[2].message, "saved");

        context.uiAccess.showView(QloMainUIInterface::SettingsView, true);
        ASSERT_TRUE(
            pumpUntil([&] { return window->getCurrentViewId() == QloMainUIInterface::SettingsView; }));
        EXPECT_TRUE(logger.contains("UI Panel change - old:9 new:7"));
        EXPECT_EQ(context.uiAccess.getPreviousViewId(), QloMainUIInterface::QloLoginView);
    }
    // Once the editor is destroyed, the bridge must no longer hold its window.
    EXPECT_EQ(context.uiAccess.getMainUI(), nullptr);
}

// The editor's adapter over the real recorder and matcher.
TEST(QloEditor, PluginCoreAccessArmsAndCancelsTheRealRecorder)
{
    tls::test::clearUserFolders();
    CapturingLogger log;
    // Built without a processor, so the meters have nothing to read.
    QloPluginContext context(nullptr);
    QloPluginCoreAccess access(context, nullptr);
    context.recorder.setState(QloRecorder::ready);
    context.matcher.setState(QloMatcher::resultsReady);
    access.armRecording();
    EXPECT_EQ(access.getRecorderState(), QloRecorderState::armed);
    // Arming resets the matcher from resultsReady to idle.
    EXPECT_EQ(access.getMatcherState(), QloMatcherState::idle);
    access.cancelRecording();
    EXPECT_EQ(access.getRecorderState(), QloRecorderState::stopRequested);
    EXPECT_TRUE(context.recorder.isUnusable());

    context.recorder.setState(QloRecorder::ready);
    context.matcher.setState(QloMatcher::matching);
    // Arming is refused while the matcher is matching, so the recorder stays ready.
    access.armRecording(); // refused while matching
    EXPECT_EQ(access.getRecorderState(), QloRecorderState::ready);
    EXPECT_TRUE(log.contains("QloRecorder::waitForInput() called whilst matching still underway"));

    const auto meters = access.readMeters(); // no processor: silence
    EXPECT_EQ(meters.progress, 0.0f);
    access.stopPlayback();
    EXPECT_TRUE(log.contains("* Playback stop requested"));
}
