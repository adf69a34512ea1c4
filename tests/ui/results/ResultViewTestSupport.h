#pragma once
// The result views' tests: the layers below the views (no processor), a core stand-in that records previews,
// purchases and drag preparations, and a bare main window that records view switches and
// notifications (and parents the transpose menu).
#include "QloMatchData.h"
#include "QloRenderPlan.h"
#include "QloResultViews.h"
#include "QloUiHost.h"
#include "TestHelpers.h"
#include "UiTestSupport.h"
#include "QloViewLayers.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

namespace tls::resultstest
{
using tls::test::pumpUntil;

struct PreviewRequest
{
    juce::String loopId;
    int semitones = 0;
};

struct FakeCore : QloCoreAccess
{
    // The states as numbers, so that tables of cases read as the logs do.
    QloMatcherState getMatcherState() const override { return static_cast<QloMatcherState>(matcherState); }
    void resetMatcher() override {}
    void retryMatch() override {}
    juce::String getIssueMessage() const override { return {}; }
    bool isIssueRetryable() const override { return false; }
    bool isIssueRateLimited() const override { return false; }
    QloRecorderState getRecorderState() const override { return QloRecorderState::ready; }
    void armRecording() override {}
    void cancelRecording() override {}
    QloMeterReading readMeters() override { return {}; }

    // The preview behaves like QloPlayback: the replaced callback hears 0 at once.
    void stopPlayback() override
    {
        ++stops;
        if (auto previous = std::exchange(playState, {}))
            previous(qlo::UiPlayState::stopped);
    }
    // Records the shift the plug-in would render, as QloPlayback does.
    void requestPlayback(const QloMatch& match, std::function<void(qlo::UiPlayState)> state,
                         std::function<void(float)> progressFn) override
    {
        if (auto previous = std::exchange(playState, {}))
            previous(qlo::UiPlayState::stopped);
        playState = std::move(state);
        progress = std::move(progressFn);
        requests.push_back(
            {match.loopId, static_cast<int>(qlo::renderPlan(match, hostTempo, true).semitones)});
    }
    /** What the preview thread would report next. */
    void report(qlo::UiPlayState state)
    {
        if (playState)
            playState(state);
    }
    std::shared_ptr<QloMatchData> getMatcherPage() const override { return page; }
    void resendWithCurrentFilters() override { ++resends; }
    bool hasRecordingFile() const override { return recordingFile; }
    void setResumeFraction(float f) override { resume = f; }
    double getHostTempo() const override { return hostTempo; }
    QloAsyncTaskHandle prepareDragFile(const QloMatch& match, double tempo,
                                       std::function<void(juce::String, bool)> done) override
    {
        ++preparations;
        preparedLoop = match.loopId;
        preparedTempo = tempo;
        if (fileExists)
        {
            done(dragPath, true);
            return {};
        }
        dragDone = std::move(done);
        QloAsyncTaskHandle handle;
        handle.name = "Stretch " + match.loopId;
        handle.job = reinterpret_cast<juce::ThreadPoolJob*>(&dragJobToken); // compared only, never followed
        return handle;
    }
    QloAsyncTaskHandle buy(const juce::String& loopId, juce::int32 cost,
                           std::function<void(bool, juce::String)> done) override
    {
        bought.push_back(loopId);
        lastCost = cost;
        buyDone = std::move(done);
        return {};
    }

    int matcherState = 2;
    std::shared_ptr<QloMatchData> page;
    int stops = 0, resends = 0, preparations = 0;
    bool recordingFile = true;
    float resume = -1.0f;
    double hostTempo = 124.0;
    bool fileExists = false;
    juce::String dragPath{"/tmp/loop.wav"};
    juce::String preparedLoop;
    double preparedTempo = 0.0;
    int dragJobToken = 0;
    std::function<void(juce::String, bool)> dragDone;
    std::vector<juce::String> bought;
    juce::int32 lastCost = 0;
    std::function<void(bool, juce::String)> buyDone;
    std::function<void(qlo::UiPlayState)> playState;
    std::function<void(float)> progress;
    std::vector<PreviewRequest> requests;
};

struct FakePlatform : QloPlatform
{
    bool openUrl(const juce::URL&) override { return true; }
    void revealFile(const juce::File&) override {}
    void showMessageBox(const juce::String&, const juce::String&) override {}
};

/** The main window as the views see it: a component that records what it is asked. */
struct TestWindow : juce::Component, QloMainUIInterface
{
    TestWindow() { setSize(414, 736); }
    void showNotification(QloNotificationData n) override { notices.push_back(std::move(n)); }
    // Views as the numbers the logs show.
    void setView(ViewId viewId) override { views.push_back(static_cast<int>(viewId)); }
    ViewId getPreviousViewId() const override { return static_cast<ViewId>(previousView); }
    void transitionToSettingsColours() override {}
    void transitionToColours(const QloSchemeColours&) override {}

    std::vector<QloNotificationData> notices;
    std::vector<int> views;
    int previousView = 0;
};

inline std::unique_ptr<QloMatch> makeMatch(const juce::String& id, const juce::String& key, double bpm,
                                           double shift = 0.0)
{
    auto match =
        std::make_unique<QloMatch>("history-" + id, 0.1, "https://audio/" + id, "Title " + id, key, id, "",
                                   8.0, bpm, std::vector<float>{}, 0, false, 0, shift, true, 1);
    match->semitones = shift;
    return match;
}

class ResultViewFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        tls::test::clearUserFolders();
        context = std::make_unique<QloViewLayers>();
        context->uiAccess.setMainUI(&window);
    }

    void TearDown() override
    {
        context->uiAccess.setMainUI(nullptr);
        context->async.shutdown();
        context.reset();
    }

    QloUiHost host() { return {core, platform, &factory}; }

    void setAccount(bool guest, SubscriptionStatus subscription, int points)
    {
        TovralinUserData user;
        user.isGuest = guest;
        user.subscription = subscription;
        user.availablePoints = points;
        user.valid = true;
        context->userData.set(user);
    }

    /** A page of `count` matches in key C at 120 bpm, ids "loop-0" on. */
    std::shared_ptr<QloMatchData> makePage(int count)
    {
        auto page = std::make_shared<QloMatchData>();
        for (int i = 0; i < count; ++i)
            page->matches.push_back(makeMatch("loop-" + juce::String(i), "C", 120.0));
        return page;
    }

    /** Lays the view out at the main window's view size and lets the list build its rows. */
    template <typename View> std::unique_ptr<View> build()
    {
        auto view = std::make_unique<View>(context->viewContext, palette, host());
        view->setBounds(0, 70, 414, 586);
        window.addAndMakeVisible(*view);
        return view;
    }

    int countNotices(const juce::String& message)
    {
        int n = 0;
        for (auto& notice : window.notices)
            n += notice.message == message ? 1 : 0;
        return n;
    }

    /** Saves the view as a PNG artefact, drawn over the scheme's background as the window shows it. */
    void saveRendering(juce::Component& view, const juce::String& name)
    {
        juce::Image image(juce::Image::ARGB, view.getWidth(), view.getHeight(), true);
        {
            juce::Graphics g(image);
            g.fillAll(palette.getBg1());
            g.drawImageAt(view.createComponentSnapshot(view.getLocalBounds()), 0, 0);
        }
        tls::uitest::savePng(image, name);
    }

    /** Delivers what is posted to the window. */
    void deliver()
    {
        pumpUntil([] { return false; }, 50);
    }

    tls::uitest::DefaultLookAndFeel lookAndFeel;
    tls::uitest::Scheme palette;
    FakeCore core;
    FakePlatform platform;
    QloResultViews factory;
    TestWindow window;
    std::unique_ptr<QloViewLayers> context;
};
} // namespace tls::resultstest
